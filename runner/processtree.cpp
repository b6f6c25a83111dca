#include "runner/processtree.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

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
#include <sys/prctl.h>
#include <sys/wait.h>
#include <vector>
#endif

namespace {
#ifdef Q_OS_WIN
// The exit code with which QProcess::kill() ends a process on Windows; QProcess reports a
// process that ended with it as crashed, as it does for kill().
const unsigned int KilledExitCode = 0xf291;
#endif

#ifdef Q_OS_LINUX
// One line of the process table.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    char state = 0;
    // Ended, not yet reaped (a zombie): it has closed its files and cannot start anything.
    bool ended() const { return state == 'Z' || state == 'X'; }
};

std::vector<ProcessEntry> processTable()
{
    std::vector<ProcessEntry> table;
    DIR *processes = opendir("/proc");
    if (!processes)
        return table;
    while (const dirent *entry = readdir(processes)) {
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
        ProcessEntry process;
        long parent = 0, group = 0, session = 0;
        if (!afterName ||
            std::sscanf(
                afterName + 1, " %c %ld %ld %ld", &process.state, &parent, &group, &session) != 4)
            continue;
        process.pid = pid_t(pid);
        process.parent = pid_t(parent);
        process.group = pid_t(group);
        process.session = pid_t(session);
        table.push_back(process);
    }
    closedir(processes);
    return table;
}

// The tool processes of this program that have been started and not yet reaped: they are
// this program's own children, not adopted ones.
QMutex s_toolsMutex;
QSet<ToolProcess *> s_tools;

QSet<pid_t> ownToolPids()
{
    QSet<pid_t> pids;
    const QMutexLocker locker(&s_toolsMutex);
    for (ToolProcess *tool : qAsConst(s_tools)) {
        if (tool->processId() > 0)
            pids.insert(pid_t(tool->processId()));
    }
    return pids;
}

// Whether process, a child of this program, was adopted: left behind by a tool whose
// descendant it was. The children the program starts itself share its process group and
// session, except its tools, which have groups of their own.
bool adopted(const ProcessEntry &process, const QSet<pid_t> &ownTools)
{
    return process.parent == getpid() && !ownTools.contains(process.pid) &&
        (process.group != getpgrp() || process.session != getsid(0));
}

// The processes to end with a tool: the tool (root, 0 once it has ended) with its
// descendants and every member of its process group (0: none) in this session, and every
// process adopted from any tool with its descendants. Running ones only.
QSet<pid_t> toolTree(const std::vector<ProcessEntry> &table, pid_t root, pid_t group)
{
    const QSet<pid_t> ownTools = ownToolPids();
    const pid_t session = getsid(0);
    QSet<pid_t> tree;
    for (const ProcessEntry &process : table) {
        if (process.pid == root || adopted(process, ownTools) ||
            (group > 0 && process.group == group && process.session == session))
            tree.insert(process.pid);
    }
    // Descendants, however deep: a process's parent may come after it in the table.
    for (bool grown = true; grown;) {
        grown = false;
        for (const ProcessEntry &process : table) {
            if (!tree.contains(process.pid) && tree.contains(process.parent)) {
                tree.insert(process.pid);
                grown = true;
            }
        }
    }
    for (const ProcessEntry &process : table) {
        if (process.ended())
            tree.remove(process.pid);
    }
    return tree;
}

// Reaps the adopted processes of table that have ended, so that a long shift piles up no
// zombies. Only adopted ones: the tools' own ends are QProcess's to collect.
void reapAdopted(const std::vector<ProcessEntry> &table)
{
    const QSet<pid_t> ownTools = ownToolPids();
    for (const ProcessEntry &process : table) {
        if (process.ended() && adopted(process, ownTools))
            ::waitpid(process.pid, nullptr, WNOHANG);
    }
}

// Ends the tree of a tool at once. Its processes are stopped first, round after round until
// no new one turns up, so that none can start another between the look and the kill; then
// all of them are killed. Returns the processes killed but the tool, whose end QProcess
// waits for.
QList<qint64> endToolTree(pid_t root, pid_t group)
{
    QSet<pid_t> stopped;
    for (int round = 0; round < 100; ++round) {
        const std::vector<ProcessEntry> table = processTable();
        if (round == 0)
            reapAdopted(table);
        QSet<pid_t> found = toolTree(table, root, group);
        found.subtract(stopped);
        if (found.isEmpty())
            break;
        for (pid_t pid : qAsConst(found)) {
            ::kill(pid, SIGSTOP);
            stopped.insert(pid);
        }
    }
    QList<qint64> killed;
    for (pid_t pid : qAsConst(stopped)) {
        ::kill(pid, SIGKILL);
        if (pid != root)
            killed << qint64(pid);
    }
    return killed;
}

// Collects the processes killed with tools once they have ended. Those the program adopted
// are its own children and would stay zombies until the next tool ends; nobody waits for
// them: the reaper looks now and then from the event loop of the program's main thread.
class LeftoverReaper : public QObject {
public:
    // How often the reaper looks, and for how long at most: a process that does not end
    // within that time after SIGKILL is stuck in the kernel and is reaped with the next tool.
    static const int LookMs = 20;
    static const int GiveUpMs = 30000;

    static void collect(const QList<qint64> &pids)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (pids.isEmpty() || !app || QThread::currentThread() != app->thread())
            return;
        static QPointer<LeftoverReaper> reaper;
        if (!reaper)
            reaper = new LeftoverReaper(app);
        reaper->m_pids += QSet<qint64>(pids.cbegin(), pids.cend());
        reaper->m_looks = GiveUpMs / LookMs;
        reaper->m_timer.start();
    }

private:
    explicit LeftoverReaper(QObject *parent)
        : QObject(parent)
    {
        m_timer.setInterval(LookMs);
        connect(&m_timer, &QTimer::timeout, this, &LeftoverReaper::look);
    }

    void look()
    {
        const std::vector<ProcessEntry> table = processTable();
        reapAdopted(table);
        QSet<qint64> running;
        for (const ProcessEntry &process : table) {
            if (!process.ended() && m_pids.contains(qint64(process.pid)))
                running.insert(qint64(process.pid));
        }
        m_pids = running;
        if (m_pids.isEmpty() || --m_looks <= 0) {
            m_pids.clear();
            m_timer.stop();
        }
    }

    QSet<qint64> m_pids;
    int m_looks = 0;
    QTimer m_timer;
};

// Orphans of the tools come to this program, not to the system's first process.
void becomeSubreaper()
{
    static const bool done = [] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
            qWarning().noquote() << "This program cannot adopt what its tools leave running:"
                                 << qt_error_string(errno);
        return true;
    }();
    Q_UNUSED(done);
}
#endif

#if defined(Q_OS_UNIX) && !defined(Q_OS_LINUX)
// Whether a process of this group still runs.
bool groupRunning(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno == EPERM;
}
#endif
} // namespace

ToolProcess::ToolProcess(QObject *parent)
    : QProcess(parent)
{
#ifdef Q_OS_LINUX
    becomeSubreaper();
    {
        const QMutexLocker locker(&s_toolsMutex);
        s_tools.insert(this);
    }
#endif
#ifndef Q_OS_WIN
    m_parentPid = ::getpid();
#endif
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
    // Nothing waits here for the descendants: they have been sent SIGKILL, and the reaper
    // collects them. (QProcess's own destructor waits for a tool that still runs; a tool's
    // owner hands it to reapTool() instead of destroying it running.)
    killTree();
    // The handlers of this class's own are not called from QProcess's destructor.
    disconnect(this, nullptr, this, nullptr);
#ifdef Q_OS_WIN
    if (m_job)
        winJobClose(m_job);
#endif
#ifdef Q_OS_LINUX
    const QMutexLocker locker(&s_toolsMutex);
    s_tools.remove(this);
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
#ifdef Q_OS_LINUX
        LeftoverReaper::collect(endToolTree(pid_t(processId()), pid_t(m_group)));
#else
        ::kill(-pid_t(m_group), SIGKILL);
#endif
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
#ifdef Q_OS_LINUX
    // The tool dies with the program that started it, even one killed outright, so that it
    // never goes on writing to a device that the next run takes. Sent when the thread that
    // started the tool ends: tools are started from the program's main thread. A program
    // that ended before this call is no longer the parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != pid_t(m_parentPid))
        ::raise(SIGKILL);
#endif
}

void ToolProcess::endLeftovers()
{
#ifdef Q_OS_WIN
    if (m_job)
        winJobTerminate(m_job, KilledExitCode);
#elif defined(Q_OS_LINUX)
    // Whatever is left has been adopted by this program, wherever it has moved to.
    const QList<qint64> leftovers = endToolTree(0, pid_t(m_group));
    if (!leftovers.isEmpty())
        qDebug().noquote() << "A tool left" << leftovers.size()
                           << "processes running; they have been ended";
    LeftoverReaper::collect(leftovers);
    m_group = 0;
#else
    if (m_group > 0 && groupRunning(pid_t(m_group)))
        ::kill(-pid_t(m_group), SIGKILL);
    // Once empty, the group's number may be reused: it is not signalled again.
    m_group = 0;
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
