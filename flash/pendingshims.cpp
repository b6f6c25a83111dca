/*
 * Gives the default pack size limit, a failure-reporting unpackPack that forwards to the
 * two-argument form and reports Extract when it fails, and kestoConfProblems.
 */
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
