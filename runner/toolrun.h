#ifndef TOOLRUN_H
#define TOOLRUN_H

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// One run of a pack's tool: its process, the filter its output goes through and an
// optional time limit. The process's finished and errorOccurred signals fold into one
// result, reported once; a normal exit with code 0 is the only success.
class ToolRun : public QObject {
    Q_OBJECT

public:
    // How standard output and standard error are turned into text.
    enum class Filter {
        Flash, // tool and chip names removed
        Filesystem, // tool and chip names replaced by the maker's own
    };

    struct Result {
        enum Kind {
            Success, // normal exit, code 0
            Failed, // normal exit with another code
            Crashed, // ended by a signal or killed
            FailedToStart, // missing or not executable
            TimedOut, // still running at the time limit, then stopped
            Stopped, // stopped by its owner
        };
        Kind kind = Success;
        int exitCode = 0;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    };

    explicit ToolRun(Filter filter, QObject *parent = nullptr);
    ~ToolRun() override;

    // Starts program with arguments in read-write mode; nothing else is set. A positive
    // timeLimitMs stops a tool that runs longer.
    void start(const QString &program, const QStringList &arguments, int timeLimitMs = 0);
    // Stops the tool with its descendants, if it runs, without waiting for them to end. Its
    // result is reported as Stopped unless one was reported already.
    void stop();
    QProcess *process() const { return m_process; }

signals:
    void started();
    // One chunk of standard output or standard error, decoded and filtered.
    void output(const QString &text);
    // The same chunk of standard output before the filter, for what the filter removes.
    void rawOutput(const QString &text);
    void errorOutput(const QString &text);
    // A process error as it happens, before the result (which follows for every error).
    void processError(QProcess::ProcessError error);
    void finished(const ToolRun::Result &result);

private:
    QString filtered(const QString &text) const;
    void onError(QProcess::ProcessError error);
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void report(const Result &result);

    Filter m_filter;
    QProcess *m_process = nullptr;
    QTimer m_deadline;
    bool m_timedOut = false;
    bool m_stopping = false;
    bool m_ended = false;
};

Q_DECLARE_METATYPE(ToolRun::Result)

#endif // TOOLRUN_H
