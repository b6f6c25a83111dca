#ifndef JOBCONSOLE_H
#define JOBCONSOLE_H

class FlashJob;
class QPlainTextEdit;

// Applies a flash job's console operations to a pane, for as long as both live: the main
// window's Log pane and every station panel's transcript show a job the same way.
void showJobConsole(FlashJob *job, QPlainTextEdit *pane);

#endif // JOBCONSOLE_H
