#include "flash/packpreparation.h"

#include "flash/packcache.h"
#include "flash/workfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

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

// Where the last job's pack folder is put aside, to be removed once the new job has its own.
const QString DiscardedPrefix = QStringLiteral(".discarded-");

// The workers that prepare packs: more than the cores, as they mostly wait for the disk.
QThreadPool &preparationPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(qMax(4, QThread::idealThreadCount()));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

// Removes what earlier preparations of the folder put aside.
void removeDiscarded(const QString &workFolder)
{
    const QStringList discarded = QDir(workFolder)
                                      .entryList({ DiscardedPrefix + QLatin1Char('*') },
                                          QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : discarded)
        QDir(workFolder + QLatin1Char('/') + name).removeRecursively();
}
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
    // The last job's pack is put aside in one step; it is removed after this job has its own.
    const QString lastPack = preparation.workFolder + QStringLiteral("/pack");
    if (QFileInfo::exists(lastPack))
        QDir().rename(lastPack,
            preparation.workFolder + QLatin1Char('/') + DiscardedPrefix +
                QUuid::createUuid().toString(QUuid::WithoutBraces));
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
    preparationPool().start([preparation, alive, done] {
        const PreparedPack prepared = preparePack(preparation);
        // A program that is ending has no one left to tell.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [alive, done, prepared] {
                    if (*alive)
                        done(prepared);
                },
                Qt::QueuedConnection);
        // What the job's folder held before goes while the job goes on.
        const std::shared_ptr<QMutex> lock = folderLock(preparation.workFolder);
        QMutexLocker folder(lock.get());
        removeDiscarded(preparation.workFolder);
    });
}
