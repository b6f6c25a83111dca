#include "runner/toolrun.h"

#include "runner/outputfilters.h"
#include "runner/processtree.h"

ToolRun::ToolRun(Filter filter, QObject *parent)
    : QObject(parent)
    , m_filter(filter)
{
    qRegisterMetaType<ToolRun::Result>();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        killTool(m_process);
    });
}

ToolRun::~ToolRun()
{
    // No tool goes on writing to a device after its run has gone; nobody waits for it to
    // end either.
    if (m_process) {
        m_process->disconnect(this);
        killTool(m_process);
        reapTool(m_process);
    }
}

void ToolRun::start(const QString &program, const QStringList &arguments, int timeLimitMs)
{
    m_process = new ToolProcess(this);
    connect(m_process, &QProcess::started, this, &ToolRun::started);
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        const QString text = decodeChunk(m_process->readAllStandardOutput());
        emit rawOutput(text);
        emit output(filtered(text));
    });
    connect(m_process, &QProcess::readyReadStandardError, this,
        [this] { emit errorOutput(filtered(decodeChunk(m_process->readAllStandardError()))); });
    connect(m_process, &QProcess::errorOccurred, this, &ToolRun::onError);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &ToolRun::onFinished);
    if (timeLimitMs > 0)
        m_deadline.start(timeLimitMs);
    m_process->start(program, arguments, QIODevice::ReadWrite);
}

void ToolRun::stop()
{
    if (m_ended || !m_process)
        return;
    m_stopping = true;
    killTool(m_process);
    // The tool is ending; its end is not waited for, and nothing of it is reported.
    m_process->disconnect(this);
    report({ Result::Stopped, -1, QProcess::CrashExit });
}

QString ToolRun::filtered(const QString &text) const
{
    return m_filter == Filter::Flash ? filterFlashOutput(text) : rebrandFilesystemOutput(text);
}

void ToolRun::onError(QProcess::ProcessError error)
{
    if (m_ended)
        return;
    if (!m_stopping && !m_timedOut)
        emit processError(error);
    if (error == QProcess::FailedToStart) {
        // No finished signal follows a tool that never started.
        report({ Result::FailedToStart, -1, QProcess::CrashExit });
        return;
    }
    // Other errors than a crash leave the tool running; it is stopped, and its finished
    // signal ends the run.
    if (error != QProcess::Crashed)
        killTool(m_process);
}

void ToolRun::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (m_ended)
        return;
    Result result{ Result::Success, exitCode, exitStatus };
    if (m_timedOut)
        result.kind = Result::TimedOut;
    else if (m_stopping)
        result.kind = Result::Stopped;
    else if (exitStatus != QProcess::NormalExit)
        result.kind = Result::Crashed;
    else if (exitCode != 0)
        result.kind = Result::Failed;
    report(result);
}

void ToolRun::report(const Result &result)
{
    m_ended = true;
    m_deadline.stop();
    emit finished(result);
}
