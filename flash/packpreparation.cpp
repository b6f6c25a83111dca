#include "flash/packpreparation.h"

#include "flash/filecopy.h"
#include "flash/packcache.h"
#include "flash/workfolder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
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

class Workers : public QThreadPool {
public:
    explicit Workers(int count) { setMaxThreadCount(count); }
};

// The workers that prepare packs: more than the cores, as they mostly wait for the disk, for
// the cache, or for the copy of the pack they share.
QThreadPool &preparationPool()
{
    static Workers pool(qMax(8, QThread::idealThreadCount()));
    return pool;
}

// The worker that removes what earlier jobs left in their folders: one, running only when
// nothing else wants the processor, so that clearing up never delays a job's preparation.
QThreadPool &clearingPool()
{
    static Workers pool(1);
    return pool;
}

// A copy of a pack file with the SHA-256 of its bytes, shared by the jobs that prepare the
// same pack file at the same time (a station's Start all): the file is read once, and every
// one of them unpacks, and records the hash of, the same bytes. It lives while a job that
// uses it is being prepared; a job prepared after that copies the file anew, so a pack
// replaced at the same path is never taken for the one before.
struct PackSnapshot {
    ~PackSnapshot()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }

    QMutex making; // held while the copy is made
    bool made = false;
    QString path; // empty until the copy is made
    QByteArray sha256;
    CopyFailure failure = CopyFailure::None;
};

// The snapshot of packFile that jobs being prepared share; a new one when none is in use.
std::shared_ptr<PackSnapshot> sharedSnapshot(const QString &packFile)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<PackSnapshot>> snapshots;
    const QString key = QFileInfo(packFile).absoluteFilePath();
    QMutexLocker locker(&mutex);
    std::shared_ptr<PackSnapshot> snapshot = snapshots.value(key).lock();
    if (!snapshot) {
        snapshot = std::make_shared<PackSnapshot>();
        snapshots.insert(key, snapshot);
    }
    return snapshot;
}

// Makes the snapshot's copy in copyFolder unless another job has made it.
void makeSnapshot(PackSnapshot &snapshot, const QString &packFile, const QString &copyFolder)
{
    QMutexLocker making(&snapshot.making);
    if (snapshot.made)
        return;
    snapshot.made = true;
    const QString copy = copyFolder + QStringLiteral("/pack-") +
        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".zip");
    snapshot.failure = copyFileHashing(packFile, copy, &snapshot.sha256);
    if (snapshot.failure == CopyFailure::None)
        snapshot.path = copy;
    else
        QFile::remove(copy);
}

} // namespace

PreparedPack preparePack(const PackPreparation &preparation)
{
    const std::shared_ptr<QMutex> lock = folderLock(preparation.workFolder);
    QMutexLocker folder(lock.get());
    PreparedPack prepared;
    QByteArray sha256;
    if (preparation.packCacheFolder.isEmpty()) {
        if (unpackPack(preparation.packFile, preparation.workFolder, &prepared.failure,
                preparation.sizeLimit, &sha256))
            prepared.hash = QString::fromLatin1(sha256.toHex());
        return prepared;
    }
    QDir().mkpath(preparation.workFolder);
    // The last job's pack is put aside in one step; it is removed after this job has its own.
    emptyFolderQuickly(preparation.workFolder);

    // A copy of the pack first, the job's own or shared with the jobs prepared alongside: the
    // cache entry is looked up by the hash of these bytes, and unpacked from them when it is
    // not there.
    const std::shared_ptr<PackSnapshot> snapshot = sharedSnapshot(preparation.packFile);
    makeSnapshot(*snapshot, preparation.packFile, preparation.workFolder);
    if (snapshot->failure != CopyFailure::None) {
        qDebug().noquote() << "Pack copy failed:" << copyFailureText(snapshot->failure);
        prepared.failure = snapshot->failure == CopyFailure::DiskFull ? UnpackFailure::DiskFull
                                                                      : UnpackFailure::Copy;
        return prepared;
    }
    const QString copy = snapshot->path;
    const QString hash = QString::fromLatin1(snapshot->sha256.toHex());
    bool ready = false;
    for (int attempt = 0; attempt < 2 && !ready; ++attempt) {
        QString shared;
        {
            QMutexLocker cache(&cacheMutex);
            shared = cachedPack(copy, preparation.packCacheFolder, &prepared.failure,
                preparation.sizeLimit, hash, preparation.cacheLimit);
            if (!shared.isEmpty())
                prepared.hold = holdCachedPack(shared);
        }
        if (shared.isEmpty())
            break;
        QStringList mismatched;
        ready = populatePackFolder(shared, preparation.workFolder, &mismatched, &prepared.failure);
        if (ready || mismatched.isEmpty())
            break;
        // Changed on the disk since it was unpacked (by hand, a disk fault, a tool): never
        // used; unpacked again from the copy.
        prepared.hold.reset();
        {
            QMutexLocker cache(&cacheMutex);
            discardCachedPack(shared);
        }
        prepared.unpackedAgain << mismatched;
        if (attempt == 1)
            prepared.failure = UnpackFailure::Copy;
    }
    if (ready)
        prepared.hash = hash;
    else if (prepared.failure == UnpackFailure::None)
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
        // What the job's folder held before goes while the job goes on, when the processor
        // has nothing else to do. Put aside under names of their own, they need no lock.
        const QString workFolder = preparation.workFolder;
        clearingPool().start([workFolder] {
            QThread::currentThread()->setPriority(QThread::IdlePriority);
            removeDiscardedFolders(workFolder);
        });
    });
}
