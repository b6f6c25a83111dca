#include "flash/interruptwatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_WIN

#include <QMetaObject>

#include <atomic>
#include <windows.h>

namespace {
std::function<void(const QString &)> *s_callback = nullptr;
std::atomic<bool> s_watching{ false };

void deliver(const QString &name)
{
    if (s_callback && *s_callback)
        (*s_callback)(name);
}

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    QString name;
    switch (type) {
    case CTRL_C_EVENT:
        name = QStringLiteral("Ctrl+C");
        break;
    case CTRL_BREAK_EVENT:
        name = QStringLiteral("Ctrl+Break");
        break;
    case CTRL_CLOSE_EVENT:
        name = QStringLiteral("console closed");
        break;
    default:
        return FALSE;
    }
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !s_watching)
        return FALSE;
    QMetaObject::invokeMethod(
        app, [name] { deliver(name); }, Qt::QueuedConnection);
    // The process ends as soon as the handler of a close event returns: the job is given
    // a few seconds to stop its tool and write its record.
    if (type == CTRL_CLOSE_EVENT) {
        for (int waited = 0; waited < 4500 && s_watching; waited += 50)
            Sleep(50);
    }
    return TRUE;
}
} // namespace

InterruptWatcher::InterruptWatcher(std::function<void(const QString &)> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    s_callback = &m_onInterrupt;
    s_watching = true;
    // A program started in a process group of its own (as a script runner may start it)
    // inherits Ctrl+C switched off; it is switched on again, so that Ctrl+C stops the job
    // rather than leaving the tool writing while the script goes on.
    SetConsoleCtrlHandler(nullptr, FALSE);
    m_active = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

InterruptWatcher::~InterruptWatcher()
{
    if (m_active)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    s_watching = false;
    s_callback = nullptr;
}

#else // Unix

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int s_pipe[2] = { -1, -1 };
const int Watched[] = { SIGINT, SIGTERM, SIGHUP };
struct sigaction s_previous[3];

// Only async-signal-safe calls here: the byte carries the signal's number.
void onSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::write(s_pipe[1], &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

bool setFlags(int fd)
{
    const int fdFlags = ::fcntl(fd, F_GETFD);
    const int statusFlags = ::fcntl(fd, F_GETFL);
    // Not inherited by the tools the program starts; never blocking the handler.
    return fdFlags >= 0 && statusFlags >= 0 && ::fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) == 0 &&
        ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0;
}

QString signalName(int number)
{
    switch (number) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    }
    return QStringLiteral("signal %1").arg(number);
}
} // namespace

InterruptWatcher::InterruptWatcher(std::function<void(const QString &)> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    if (s_pipe[0] >= 0 || ::pipe(s_pipe) != 0)
        return;
    if (!setFlags(s_pipe[0]) || !setFlags(s_pipe[1])) {
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readPipe(); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(Watched[i], &action, &s_previous[i]);
    m_active = true;
}

InterruptWatcher::~InterruptWatcher()
{
    if (!m_active)
        return;
    for (int i = 0; i < 3; ++i)
        sigaction(Watched[i], &s_previous[i], nullptr);
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void InterruptWatcher::readPipe()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(s_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (m_onInterrupt)
                m_onInterrupt(signalName(bytes[i]));
        }
    }
}

#endif
