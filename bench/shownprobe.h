#ifndef SHOWNPROBE_H
#define SHOWNPROBE_H

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <time.h>

// The monotonic clock in nanoseconds, the same clock in every process of the machine.
inline long long monotonicNowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000 + now.tv_nsec;
}

// Prints "MARK <step> <ns>" on standard output: the end of a start-up step.
inline void markStep(const char *step)
{
    std::printf("MARK %s %lld\n", step, monotonicNowNs());
}

// Watches a shown widget's window for its first expose event, the window system telling
// that the window is on screen. The widgets paint while that event is handled; right
// after it, the probe prints the monotonic clock ("SHOWN <ns>") on standard output and
// ends the event loop. The steps marked before are printed with it. A window that is not exposed
// within ten seconds ends the program with exit code 3.
class ShownProbe : public QObject {
public:
    explicit ShownProbe(QWidget *window)
    {
        window->windowHandle()->installEventFilter(this);
        QTimer::singleShot(10000, [] {
            std::fprintf(stderr, "the window was not exposed\n");
            std::exit(3);
        });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !m_seen) {
            m_seen = true;
            // Runs once the expose event has been handled, widgets painted.
            QTimer::singleShot(0, [] {
                std::printf("SHOWN %lld\n", monotonicNowNs());
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

#endif // SHOWNPROBE_H
