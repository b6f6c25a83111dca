#ifndef PROCESSTREE_H
#define PROCESSTREE_H

#include <QProcess>

// A pack tool's process. On Unix the tool starts in a process group of its own; on Windows it
// is created suspended, put in a job object that kills its members when closed, and only then
// let run, so that no process it starts can be outside the job.
// killTree() ends the tool with every descendant; the destructor does so too if it still runs.
//
// On Linux a descendant may leave the tool's group and even its session (a double fork and
// setsid(), as a daemon does). So the program makes itself a child subreaper: whatever a tool
// leaves behind when its parent ends is adopted by the program instead of the system's first
// process, and ending a tool ends every process the program has adopted from tools, with its
// descendants, however it got there. The tool itself dies with the program (a parent-death
// signal), also when the program is killed outright.
//
// A flash tool may do its work in a child process (a one-file bundled build runs a launcher and
// a child); QProcess::kill() ends the launcher only, and the child goes on writing to the
// device. So descendants never outlive the tool here: when the tool ends, whatever it left
// running in its group (its job object on Windows) is ended too. Handlers of its own started
// and finished signals, connected in the constructor, see to that; a disconnect() of all its
// signals removes them too: do that only right before stopTool() or destroying it, which end
// the descendants anyway.
class ToolProcess : public QProcess {
    Q_OBJECT

public:
    explicit ToolProcess(QObject *parent = nullptr);
    ~ToolProcess() override;

    // Ends the tool and every descendant at once. While the tool runs, its finished signal
    // follows as for kill(). After the tool has ended, ends what it may have left behind.
    void killTree();

protected:
    // Unix: runs in the new process before the tool's program starts.
    void setupChildProcess() override;

private:
    friend void stopTool(QProcess *process);

    // Ends what the tool left behind once it has ended.
    void endLeftovers();
    // Whether a descendant killed by killTree() may still be ending.
    bool descendantsEnding() const;

#ifdef Q_OS_WIN
    // The job object (a HANDLE), from the tool's first start to the destructor.
    void *m_job = nullptr;
    // The PROCESS_INFORMATION of the tool's last start, which QProcess fills and keeps.
    const void *m_started = nullptr;
#else
#ifdef Q_OS_LINUX
    // Processes stopped and killed with the tool, to wait for their end.
    QList<qint64> m_killedProcesses;
#endif
    // This program's process id when the tool was made: the tool's parent.
    qint64 m_parentPid = 0;
    // The tool's process group, from its start until it has been killed or found empty. Its
    // number is the tool's process id, which is not reused while the group has members; a
    // group that has emptied is not signalled again.
    qint64 m_group = 0;
    // The group last killed, to wait for its members to end.
    qint64 m_killedGroup = 0;
#endif
};

// Stops a tool that still runs, with all its descendants when it is a ToolProcess, and waits
// (at most a short bounded time, 5 s) for it to end, so that it writes no more to the device. Its
// signals are delivered during the wait. Does nothing for a null or ended process (but ends,
// and waits for, what an ended ToolProcess may have left behind).
void stopTool(QProcess *process);

#endif // PROCESSTREE_H
