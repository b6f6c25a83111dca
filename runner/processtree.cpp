#include "runner/processtree.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

#ifdef Q_OS_WIN
#include "runner/winjobobject.h"

#include <windows.h>
#else
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#endif

namespace {
// How long stopTool waits at most for a tool and its descendants to end, and how often it
// looks whether descendants have ended.
const int StopWaitMs = 5000;
const int PollMs = 5;

#ifdef Q_OS_WIN
// The exit code with which QProcess::kill() ends a process on Windows; QProcess reports a
// process that ended with it as crashed, as it does for kill().
const unsigned int KilledExitCode = 0xf291;
#endif

#ifdef Q_OS_UNIX
// Whether a process of this group, in this program's session, still runs. A process that
// has ended but has not yet been reaped (a zombie) has closed its files and counts as ended:
// an orphaned descendant is reaped by the system's first process, which can take seconds.
// Processes of other sessions never belong to a tool's group: a group number found there
// has been reused.
bool groupRunning(pid_t group)
{
    if (::kill(-group, 0) != 0 && errno != EPERM)
        return false; // no process in the group at all
#ifdef Q_OS_LINUX
    DIR *processes = opendir("/proc");
    if (!processes)
        return true;
    const long session = long(getsid(0));
    bool running = false;
    while (!running) {
        const dirent *entry = readdir(processes);
        if (!entry)
            break;
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        FILE *file = std::fopen(path, "re");
        if (!file)
            continue; // ended meanwhile
        char stat[512];
        const size_t size = std::fread(stat, 1, sizeof stat - 1, file);
        std::fclose(file);
        stat[size] = '\0';
        // "pid (name) state parent group session ...": the name may hold any character.
        const char *afterName = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0, memberOf = 0, sessionOf = 0;
        if (afterName &&
            std::sscanf(afterName + 1, " %c %ld %ld %ld", &state, &parent, &memberOf, &sessionOf) ==
                4)
            running = memberOf == group && sessionOf == session && state != 'Z' && state != 'X';
    }
    closedir(processes);
    return running;
#else
    return true;
#endif
}
#endif
} // namespace

ToolProcess::ToolProcess(QObject *parent)
    : QProcess(parent)
{
#ifdef Q_OS_WIN
    // Created suspended: it runs once it is in the job, so every process it starts is too.
    setCreateProcessArgumentsModifier([this](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_SUSPENDED;
        m_started = args->processInformation;
    });
#endif
    // Connected first, so that these run before any handler connected later.
    connect(this, &QProcess::started, this, [this] {
#ifdef Q_OS_WIN
        // QProcess emits started from start() itself, right after the tool was created.
        if (!m_job)
            m_job = winJobCreate();
        if (!m_job || !winJobAssign(m_job, static_cast<unsigned long>(processId())))
            qWarning().noquote() << "The tool process" << processId()
                                 << "is not in a job object: stopping it will not stop the "
                                    "processes it starts";
        winResumeStarted(m_started);
#else
        m_group = processId();
#endif
    });
    connect(this, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        [this] { endLeftovers(); });
}

ToolProcess::~ToolProcess()
{
    stopTool(this);
#ifdef Q_OS_WIN
    if (m_job)
        winJobClose(m_job);
#endif
}

void ToolProcess::killTree()
{
#ifdef Q_OS_WIN
    if (m_job)
        winJobTerminate(m_job, KilledExitCode);
#else
    if (state() != NotRunning && processId() > 0) {
        // The group is the tool's process id; while the tool has not been reaped, that number
        // is not reused. The tool makes the group itself before its program starts; made here
        // too, in case it has not got that far yet (once its program runs, this call fails and
        // changes nothing).
        m_group = processId();
        ::setpgid(pid_t(m_group), pid_t(m_group));
        ::kill(-pid_t(m_group), SIGKILL);
        m_killedGroup = m_group;
        m_group = 0;
    } else {
        endLeftovers();
    }
#endif
    if (state() != NotRunning)
        kill();
}

void ToolProcess::setupChildProcess()
{
#ifdef Q_OS_UNIX
    ::setpgid(0, 0);
#endif
}

void ToolProcess::endLeftovers()
{
#ifdef Q_OS_WIN
    if (m_job)
        winJobTerminate(m_job, KilledExitCode);
#else
    if (m_group > 0 && groupRunning(pid_t(m_group))) {
        ::kill(-pid_t(m_group), SIGKILL);
        m_killedGroup = m_group;
    }
    // Once empty, the group's number may be reused: it is not signalled again.
    m_group = 0;
#endif
}

bool ToolProcess::descendantsEnding() const
{
#ifdef Q_OS_WIN
    return m_job && winJobActiveProcesses(m_job) > 0;
#else
    return m_killedGroup > 0 && groupRunning(pid_t(m_killedGroup));
#endif
}

void stopTool(QProcess *process)
{
    if (!process)
        return;
    auto *tool = qobject_cast<ToolProcess *>(process);
    if (!tool && process->state() == QProcess::NotRunning)
        return;

    const QDeadlineTimer deadline(StopWaitMs);
    if (tool)
        tool->killTree();
    else
        process->kill();
    if (process->state() != QProcess::NotRunning)
        process->waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())));
    // The tool's descendants have been killed with it; they end in a moment, and release the
    // device when they do.
    while (tool && tool->descendantsEnding() && !deadline.hasExpired())
        QThread::msleep(PollMs);
#ifndef Q_OS_WIN
    if (tool)
        tool->m_killedGroup = 0;
#endif
}

void killTool(QProcess *process)
{
    auto *tool = qobject_cast<ToolProcess *>(process);
    if (!tool) {
        if (process && process->state() != QProcess::NotRunning)
            process->kill();
        return;
    }
    tool->killTree();
#ifndef Q_OS_WIN
    // The descendants have been sent SIGKILL; nothing waits for them to end.
    tool->m_killedGroup = 0;
#endif
}

void reapTool(QProcess *process)
{
    if (!process)
        return;
    process->disconnect();
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
        process, &QObject::deleteLater);
}
