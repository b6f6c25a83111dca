#ifndef INTERRUPTWATCHER_H
#define INTERRUPTWATCHER_H

#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// Turns the interrupts a command-line program receives into calls on its event loop: on
// Unix SIGINT (Ctrl+C), SIGTERM and SIGHUP, on Windows the console's Ctrl+C, Ctrl+Break and
// close events. The signal handler itself only writes one byte to a pipe; the call happens
// when the event loop reads it. While a watcher lives these interrupts no longer end the
// program; the previous handling comes back when it goes. One watcher at a time.
class InterruptWatcher {
public:
    // onInterrupt receives the interrupt's name ("SIGTERM", "Ctrl+C", ...).
    explicit InterruptWatcher(std::function<void(const QString &name)> onInterrupt);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher &) = delete;
    InterruptWatcher &operator=(const InterruptWatcher &) = delete;

    // False when the handlers could not be installed (the interrupts then end the program
    // as before).
    bool isActive() const { return m_active; }
    // Makes the calls for interrupts that have come but have not been handled yet, at once:
    // for a program whose event loop has been held up.
    void deliverPending();

private:
    std::function<void(const QString &)> m_onInterrupt;
    bool m_active = false;
#ifndef Q_OS_WIN
    void readPipe();
    std::unique_ptr<QSocketNotifier> m_notifier;
#endif
};

#endif // INTERRUPTWATCHER_H
