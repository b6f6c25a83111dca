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
// signals removes them too: do that only right before killTool() or destroying it, which end
// the descendants anyway.
//
// Nothing here waits for a killed process to end. The tool's own end is QProcess's to collect
// (reapTool() hands a tool that is ending to the event loop); the descendants it leaves to
// this program are collected by a reaper that looks from the event loop.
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
    // Ends what the tool left behind once it has ended.
    void endLeftovers();

#ifdef Q_OS_WIN
    // The job object (a HANDLE), from the tool's first start to the destructor.
    void *m_job = nullptr;
    // The PROCESS_INFORMATION of the tool's last start, which QProcess fills and keeps.
    const void *m_started = nullptr;
#else
    // This program's process id when the tool was made: the tool's parent.
    qint64 m_parentPid = 0;
    // The tool's process group, from its start until it has been killed or found empty. Its
    // number is the tool's process id, which is not reused while the group has members; a
    // group that has emptied is not signalled again.
    qint64 m_group = 0;
#endif
};

// Ends a tool that still runs, with all its descendants when it is a ToolProcess, and returns
// at once: nothing waits for them to end. Its finished signal follows as for kill(). Does
// nothing for a null or ended process, but ends what an ended ToolProcess left behind.
void killTool(QProcess *process);

// Takes over a tool's process that may still be ending: it is deleted once it has ended,
// collected from the event loop, so that nobody waits for it.
void reapTool(QProcess *process);

#endif // PROCESSTREE_H
