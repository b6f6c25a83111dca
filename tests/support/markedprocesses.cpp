/*
 * Tags started processes with a marker environment entry and finds them again on Linux by scanning
 * /proc. Children inherit the entry unless they replace their environment.
 */
#include "support/markedprocesses.h"

#include <QDir>
#include <QFile>

namespace {
const char *const MarkerVariable = "ZORADEDOR_TEST_MARKER";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void markEnvironment(QProcessEnvironment &environment, const QByteArray &marker)
{
    environment.insert(QString::fromLatin1(MarkerVariable), QString::fromLatin1(marker));
}

QStringList processesMarked(const QByteArray &marker)
{
    QStringList found;
#ifdef Q_OS_LINUX
    const QByteArray entry = MarkerVariable + QByteArray("=") + marker;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        // Only numeric folder names under /proc are processes.
        name.toLongLong(&isPid);
        // environ holds NUL-separated NAME=value entries, so an exact match ignores longer
        // markers. A process that cannot be read, or has exited, reads as empty and is skipped.
        if (isPid && readAll("/proc/" + name + "/environ").split('\0').contains(entry))
            found << name + " " +
                    QString::fromUtf8(readAll("/proc/" + name + "/cmdline")).replace('\0', ' ');
    }
#else
    Q_UNUSED(marker);
#endif
    return found;
}
