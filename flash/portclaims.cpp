#include "flash/portclaims.h"

#include <QHash>
#include <QObject>

namespace {
// Everything runs on the GUI thread: no lock is needed.
QHash<QString, QObject *> &claims()
{
    static QHash<QString, QObject *> table;
    return table;
}
} // namespace

bool claimPort(const QString &port, QObject *owner)
{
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
