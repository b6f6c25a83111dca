#ifndef TOOLPROCESS_H
#define TOOLPROCESS_H

#include <QProcess>

// TEMPORARY until the process-tree runner lands.
class ToolProcess : public QProcess {
public:
    using QProcess::QProcess;
};

// Stops a tool that still runs and waits for it to end, so that it writes no more to the
// device. Its signals are delivered during the wait; disconnect first what must not hear
// them. Does nothing for a null or ended process.
void stopTool(QProcess *process);

#endif // TOOLPROCESS_H
