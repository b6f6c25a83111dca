#ifndef JOBCONSOLE_H
#define JOBCONSOLE_H

class FlashJob;
class QPlainTextEdit;
class QString;

// Applies a flash job's console operations to a pane, for as long as both live: the main
// window's Log pane and every station panel's transcript show a job the same way.
void showJobConsole(FlashJob *job, QPlainTextEdit *pane);

// What a PASS panel says under PASS for a job that succeeded: for generation 1 the serial
// number and the MAC addresses written; empty otherwise.
QString passDetails(const FlashJob &job);

#endif // JOBCONSOLE_H
