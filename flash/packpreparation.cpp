#include "flash/packpreparation.h"

#include "flash/packcache.h"
#include "flash/workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace {
QMutex registryMutex;
// One lock per work folder, made on first use and kept.
QHash<QString, std::shared_ptr<QMutex>> &folderLocks()
{
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    return locks;
}

std::shared_ptr<QMutex> folderLock(const QString &folder)
{
    QMutexLocker locker(&registryMutex);
    std::shared_ptr<QMutex> &lock = folderLocks()[QDir::cleanPath(folder)];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return lock;
}

// The cache is filled by one job at a time: the others then find the pack unpacked.
QMutex cacheMutex;
} // namespace

PreparedPack preparePack(const PackPreparation &preparation)
{
    const std::shared_ptr<QMutex> lock = folderLock(preparation.workFolder);
    QMutexLocker folder(lock.get());
    PreparedPack prepared;
    if (preparation.packCacheFolder.isEmpty()) {
        unpackPack(
            preparation.packFile, preparation.workFolder, &prepared.failure, preparation.sizeLimit);
        return prepared;
    }
    QDir().mkpath(preparation.workFolder);
    emptyFolder(preparation.workFolder);
    QString shared;
    {
        QMutexLocker cache(&cacheMutex);
        shared = cachedPack(preparation.packFile, preparation.packCacheFolder, &prepared.failure,
            preparation.sizeLimit);
        if (!shared.isEmpty())
            prepared.hash = packContentHash(preparation.packFile);
    }
    if (!shared.isEmpty() && !populatePackFolder(shared, preparation.workFolder))
        prepared.failure = UnpackFailure::Copy;
    return prepared;
}

void preparePackInBackground(const PackPreparation &preparation, QObject *receiver,
    std::function<void(const PreparedPack &)> done)
{
    // Made here, read on the GUI thread only: whether the receiver still wants the result.
    const auto alive = std::make_shared<QPointer<QObject>>(receiver);
    QThreadPool::globalInstance()->start([preparation, alive, done] {
        const PreparedPack prepared = preparePack(preparation);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, done, prepared] {
                if (*alive)
                    done(prepared);
            },
            Qt::QueuedConnection);
    });
}
