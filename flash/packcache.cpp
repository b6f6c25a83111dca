#include "flash/packcache.h"

#include "flash/filedigest.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {
struct KnownHash {
    qint64 size;
    QDateTime modified;
    QString hash;
};

// Files a job writes: never shared with the cache. The filesystem image may be written by the
// image tool; the identity file is given the device's identity. The rest of the filesystem
// source is only read (by the image tool), and is linked like the images and tools.
bool ownCopyNeeded(const QString &relativePath)
{
    return relativePath == QLatin1String("spiffs.bin") ||
        (relativePath.startsWith(QLatin1String("spiff/")) &&
            relativePath.endsWith(QLatin1String("/static_config.json")));
}

bool placeFile(const QString &from, const QString &to, bool copy)
{
#ifndef Q_OS_WIN
    // A hard link costs nothing and the cache's file is never written through it: the
    // files a job changes are copies of their own.
    if (!copy &&
        ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
#endif
    Q_UNUSED(copy);
    if (!QFile::copy(from, to))
        return false;
    // The pack's tools stay runnable.
    return QFile::setPermissions(to, QFileInfo(from).permissions());
}
} // namespace

QString packContentHash(const QString &packFile)
{
    static QHash<QString, KnownHash> known;
    const QFileInfo info(packFile);
    const QString key = info.absoluteFilePath();
    const auto found = known.constFind(key);
    if (found != known.constEnd() && found->size == info.size() &&
        found->modified == info.lastModified())
        return found->hash;

    const QByteArray digest = fileSha256(packFile);
    if (digest.isEmpty())
        return QString();
    const QString hex = QString::fromLatin1(digest.toHex());
    known.insert(key, { info.size(), info.lastModified(), hex });
    return hex;
}

QString cachedPack(
    const QString &packFile, const QString &cacheFolder, UnpackFailure *failure, qint64 sizeLimit)
{
    if (failure)
        *failure = UnpackFailure::None;
    const QString hash = packContentHash(packFile);
    if (hash.isEmpty()) {
        if (failure)
            *failure = UnpackFailure::Copy;
        return QString();
    }
    const QString folder = cacheFolder + "/" + hash;
    // A folder is complete once it has been renamed into place.
    if (QFileInfo(folder + "/pack").isDir())
        return folder + "/pack";

    // Unpacked beside it under a name of its own, then renamed: a half-unpacked pack is
    // never taken for a whole one.
    const QString scratch =
        cacheFolder + "/unpacking-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(scratch);
    if (!unpackPack(packFile, scratch, failure, sizeLimit)) {
        QDir(scratch).removeRecursively();
        return QString();
    }
    QFile::remove(scratch + "/pack.zip");
    if (!QDir().rename(scratch, folder)) {
        QDir(scratch).removeRecursively();
        if (!QFileInfo(folder + "/pack").isDir()) {
            if (failure)
                *failure = UnpackFailure::Extract;
            return QString();
        }
    }
    return folder + "/pack";
}

bool populatePackFolder(const QString &unpackedFolder, const QString &workFolder)
{
    const QString target = workFolder + "/pack";
    QDir(target).removeRecursively();
    if (!QDir().mkpath(target))
        return false;
    const QDir source(unpackedFolder);
    QDirIterator it(unpackedFolder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = source.relativeFilePath(path);
        const QFileInfo info = it.fileInfo();
        if (info.isDir()) {
            if (!QDir().mkpath(target + "/" + relative))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(target + "/" + relative).absolutePath());
        if (!placeFile(path, target + "/" + relative, ownCopyNeeded(relative)))
            return false;
    }
    return true;
}
