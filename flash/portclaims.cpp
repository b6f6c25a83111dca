#include "flash/portclaims.h"

#include <QFileInfo>
#include <QHash>
#include <QObject>

namespace {
// Everything runs on the GUI thread: no lock is needed.
QHash<QString, QObject *> &claims()
{
    static QHash<QString, QObject *> table;
    return table;
}

// One device under two names (a /dev/serial/by-path link and the node it points to) is
// one port.
QString deviceKey(const QString &port)
{
#ifndef Q_OS_WIN
    if (port.startsWith(QLatin1Char('/'))) {
        const QString device = QFileInfo(port).canonicalFilePath();
        if (!device.isEmpty())
            return device;
    }
#endif
    return port;
}
} // namespace

bool claimPort(const QString &name, QObject *owner)
{
    const QString port = deviceKey(name);
    QObject *holder = claims().value(port);
    if (holder && holder != owner)
        return false;
    if (!holder) {
        claims().insert(port, owner);
        QObject::connect(owner, &QObject::destroyed, [owner] { releasePort(owner); });
    }
    return true;
}

void releasePort(QObject *owner)
{
    for (auto it = claims().begin(); it != claims().end();) {
        if (it.value() == owner)
            it = claims().erase(it);
        else
            ++it;
    }
}
