#include "support/smallfilesystem.h"

#include <QFile>
#include <QProcess>
#include <QStorageInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Runs a system command; its error output when it fails.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return program + ": " + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return QString();
}

} // namespace

SmallFilesystem::SmallFilesystem(qint64 bytes)
{
#ifdef Q_OS_UNIX
    if (geteuid() != 0) {
        m_whyNot = "mounting a tmpfs needs root";
        return;
    }
    if (!m_dir.isValid()) {
        m_whyNot = "no temporary folder: " + m_dir.errorString();
        return;
    }
    m_whyNot = run("mount",
        { "-t", "tmpfs", "-o", QString("size=%1,mode=0755").arg(bytes), "tmpfs", m_dir.path() });
    m_mounted = m_whyNot.isEmpty();
#else
    Q_UNUSED(bytes);
    m_whyNot = "tmpfs exists on Unix systems only";
#endif
}

SmallFilesystem::~SmallFilesystem()
{
    // Lazily, should a file of the test still be open: the folder is removed either way.
    if (m_mounted && !run("umount", { m_dir.path() }).isEmpty())
        run("umount", { "-l", m_dir.path() });
}

bool SmallFilesystem::fill(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    // Whole blocks first, then single bytes into what is left of the last one.
    while (file.write(block) == block.size()) { }
    while (file.write("f", 1) == 1) { }
    file.close();
    return QStorageInfo(path).bytesAvailable() == 0;
}
