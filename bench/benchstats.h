#ifndef BENCHSTATS_H
#define BENCHSTATS_H

#include <QFile>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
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
inline const char *verdict(bool met)
{
    return met ? "PASS" : "MISS";
}

} // namespace Bench

#endif // BENCHSTATS_H
