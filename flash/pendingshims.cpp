#include "flash/pendingshims.h"
#include "flash/pack.h"
#include <QJsonArray>
qint64 packSizeLimit()
{
    return DefaultPackSizeLimit;
}
bool unpackPack(const QString &packFile, const QString &workFolder, UnpackFailure *failure, qint64)
{
    const bool ok = unpackPack(packFile, workFolder);
    if (failure)
        *failure = ok ? UnpackFailure::None : UnpackFailure::Extract;
    return ok;
}
QStringList kestoConfProblems(const QByteArray &)
{
    return {};
}
bool macAddressesOf(const QJsonObject &entry, QString *wifiMac, QString *ethMac)
{
    const QJsonArray macs = entry.value("mac_address").toArray();
    *wifiMac = macs.at(0).toString();
    *ethMac = macs.at(1).toString();
    return true;
}
