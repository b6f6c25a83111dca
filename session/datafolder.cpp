/*
 * Builds every path under one root, the account's standard folder when none is given, and maps
 * port names to lock file names.
 */
#include "session/datafolder.h"

#include "flash/commandlines.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

DataFolder::DataFolder(const QString &root)
    : m_root(root.isEmpty() ? standardRoot() : root)
{
}

QString DataFolder::standardRoot()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/ombrelKesto");
}

QString DataFolder::station(int panel) const
{
    return m_root + QStringLiteral("/station/") + QString::number(panel);
}

QString DataFolder::portLock(const QString &port) const
{
    QString device = cleanPortName(port);
#ifdef Q_OS_WIN
    device = device.toUpper();
#else
    // Only an existing path is resolved, so a link and its target share one lock; otherwise the
    // name stays as given.
    const QFileInfo info(device);
    if (info.exists())
        device = info.canonicalFilePath();
#endif
    // Percent-encoded with "+" for "%": a file name for every port name, and different
    // names stay different. Very long names are hashed.
    QByteArray name = QUrl::toPercentEncoding(device).replace('%', '+');
    // For example "/dev/ttyUSB0" becomes "+2Fdev+2FttyUSB0"; a name over 120 bytes becomes the 64
    // hex digits of its SHA-256.
    if (name.size() > 120)
        name = QCryptographicHash::hash(device.toUtf8(), QCryptographicHash::Sha256).toHex();
    return locks() + QStringLiteral("/port-") + QString::fromLatin1(name) + QStringLiteral(".lock");
}
