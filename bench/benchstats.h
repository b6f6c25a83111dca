#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <time.h>

// Small helpers shared by the benchmark programs.
namespace Bench {

// Offscreen unless a platform is chosen, and only warnings and errors of the program on
// standard error (not its debug lines, which would mix with the figures). Call before the
// application object is made.
inline void quietOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg &&
            !text.contains("does not support propagateSizeHints"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
}

inline double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double minimum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

inline double maximum(const QVector<double> &values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Monotonic clock in nanoseconds; the same clock in every process of the machine.
inline qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A "VmHWM:" or "VmRSS:" value of /proc/self/status, in bytes.
inline qint64 procStatusBytes(const char *key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// "PASS" or "MISS" for a figure against its target.
// Milliseconds on a running clock.
inline double msSince(const QElapsedTimer &clock)
{
    return clock.nsecsElapsed() / 1e6;
}

// The program's own processor time so far (user and system), in ms.
inline double ownCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Starts the peak resident size (VmHWM) over from the current size; false when the system
// does not allow it (the peak then counts from the program's start).
inline bool resetPeakMemory()
{
    QFile clearRefs("/proc/self/clear_refs");
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

inline const char *verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

} // namespace Bench

#endif // BENCHSTATS_H
