#ifndef FAKETOOL_H
#define FAKETOOL_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// A stand-in for a pack's tools: a bash script (on Windows, and wherever native is set, a
// small native program with its behaviour in a file beside it) that records every command line it
// is run with and behaves as told. The record and a run counter live in the fixture's own folder,
// so the script itself can be copied anywhere (into a pack, for instance) and still report to the
// same fixture.
//
// One run: record the arguments, print the standard output lines, print the standard
// error lines, wait for a file if asked to and print the lines that follow it, hang
// if asked to (until killed), leave a child running if asked to, then exit with the code
// of this run.
class FakeTool {
public:
    // stateFolder holds the record of runs and the counter; it must exist. Tools that
    // share a folder need names of their own (for instance the flash tool and the image tool).
    explicit FakeTool(const QString &stateFolder, const QString &name = "faketool");

    // Output of a run, one entry a line.
    QStringList output;
    QStringList errorOutput;
    // If set: after the lines above, wait until this file exists, then print outputAfterWait.
    QString waitForFile;
    QStringList outputAfterWait;
    // Sleep until killed once everything has been printed.
    bool hang = false;
    // Exit code of the first, second, ... run; the last one repeats. Instead of a code,
    // a run may hang until killed, wait until releasePath() exists and then exit 0, or
    // crash (killed by SIGKILL, so its exit code is 9).
    QList<int> exitCodes = { 0 };
    static constexpr int Hang = -1;
    static constexpr int Release = -2;
    static constexpr int Crash = -3;
    // If set: write this to the file named by the last argument, as an image tool does.
    QString writesLastArgument;
    // Every hang (hang, Hang) is done by a child process that the script starts and waits
    // for, without exec, as the launcher of a one-file bundled tool does; killing the script
    // alone leaves the child running. The child's process id is written to childPidPath().
    bool hangInChild = false;
    // The script leaves a child running (until killed) when it exits, its process id written
    // to childPidPath().
    bool leavesChild = false;
    // The child of hangInChild or leavesChild leaves the script's process group and session
    // as a daemon does: started through a double fork and setsid(), it is not the script's
    // child and its group and session are its own.
    bool detachesChild = false;

    // The tool is the native program (tests/faketool) with its behaviour in path + ".fake",
    // rather than a bash script. Always so on Windows.
#ifdef Q_OS_WIN
    bool native = true;
#else
    bool native = false;
#endif

    // Writes the tool as it is now configured to path (folders are created), executable.
    // Returns false when it could not be written.
    bool writeScript(const QString &path) const;
    // The files that make the tool when it is put into a pack as name: the script, or the
    // native program and its behaviour file.
    QMap<QString, QByteArray> packFiles(const QString &name) const;
    // The bash script, and the behaviour file of the native program.
    QByteArray script() const;
    QByteArray behaviourFile() const;
    // The native program's bytes; empty when it has not been built.
    static QByteArray nativeProgram();
    // The command lines of the runs so far, one list of arguments per run.
    QList<QStringList> runs() const;
    void clearRuns() const;

    QString logPath() const
    {
        return m_folder + "/" + m_name + "-runs.log";
    }
    QString counterPath() const
    {
        return m_folder + "/" + m_name + "-runs.count";
    }
    QString releasePath() const
    {
        return m_folder + "/" + m_name + "-release";
    }
    QString childPidPath() const
    {
        return m_folder + "/" + m_name + "-child.pid";
    }
    // The process id in childPidPath(), or 0 while none has been written.
    qint64 childPid() const;

    // Whether the process with this id runs. One that has ended but has not yet been reaped
    // by its parent (a zombie) counts as ended: it has closed its files. An orphan is reaped
    // by the system's first process, which may take seconds.
    static bool running(qint64 pid);

    // Output shaped like the flash tool's, with its tool and chip names in it.
    static QStringList esptoolOutput();

private:
    QString m_folder;
    QString m_name;
};

#endif // FAKETOOL_H
