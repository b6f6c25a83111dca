/*
 * Declares the unpack failure reasons, the default pack size limit of 1 GiB, and unpackPack and
 * kestoConfProblems, which pack checking and preparation call.
 */
#ifndef PENDINGSHIMS_H
#define PENDINGSHIMS_H
// TEMPORARY: stand-ins for functions being written elsewhere.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
enum class UnpackFailure { None, Copy, UnsafeEntry, TooLarge, NoSpace, Extract };
constexpr qint64 DefaultPackSizeLimit = qint64(1) << 30;
qint64 packSizeLimit();
bool unpackPack(
    const QString &packFile, const QString &workFolder, UnpackFailure *failure, qint64 sizeLimit);
QStringList kestoConfProblems(const QByteArray &kestoConf);
#endif
