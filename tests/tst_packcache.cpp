// The cache of unpacked packs on its own: lookup by the pack's content, its size limit with
// least recently used packs going first, packs in use kept, leftovers of interrupted runs;
// and the preparation of jobs' pack folders from it, many at once.

#include "flash/packcache.h"
#include "flash/packpreparation.h"
#include "support/packbuilder.h"

#include <QLockFile>
#include <QRandomGenerator>
#include <QtTest>

#include <future>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha256Of(const QByteArray &bytes)
{
    return QString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A pack whose unpacked files take about size bytes, unlike any other pack (seed).
bool writePack(const QString &path, int size, quint32 seed)
{
    QByteArray noise(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(noise.data()), size / 4);
    return PackBuilder::typicalPack()
        .setCompressed(false)
        .addFile("spiff/data.bin", noise)
        .write(path);
}

// The cache's entries: the packs' SHA-256, sorted.
QStringList entries(const QString &cacheFolder)
{
    QStringList names;
    for (const QString &name : QDir(cacheFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (name.size() == 64)
            names << name;
    }
    names.sort();
    return names;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class PackCacheTest : public QObject {
    Q_OBJECT

private slots:
    void hashFollowsContent();
    void leastRecentlyUsedGoFirst();
    void removesLeftovers();
    void preparedTogether();
};

// A pack replaced by another of the same size and modification time has the other's hash:
// nothing is answered from memory.
void PackCacheTest::hashFollowsContent()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/firmware.bin";
    const auto write = [&](const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write("first pack.");
    const QDateTime modified = QFileInfo(path).lastModified();
    QCOMPARE(packContentHash(path), sha256Of("first pack."));
    write("other pack!");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(QFileInfo(path).lastModified(), modified);

    QCOMPARE(packContentHash(path), sha256Of("other pack!"));
}

// Over its limit the cache lets the least recently used packs go, never one a job holds,
// and never the one just added.
void PackCacheTest::leastRecentlyUsedGoFirst()
{
    QTemporaryDir dir;
    const QString cache = dir.path() + "/packs";
    const int size = 100 * 1024;
    QStringList hashes;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir.path() + QString("/pack%1.bin").arg(i);
        QVERIFY(writePack(path, size, quint32(i + 1)));
        hashes << sha256Of(readAll(path));
    }
    const qint64 twoPacks = 2 * size + 8 * 1024;
    const auto use = [&](int i, qint64 limit) {
        UnpackFailure failure = UnpackFailure::Copy;
        const QString folder = cachedPack(dir.path() + QString("/pack%1.bin").arg(i), cache,
            &failure, DefaultPackSizeLimit, QString(), limit);
        QTest::qWait(20); // uses a moment apart
        return failure == UnpackFailure::None ? folder : QString();
    };

    QVERIFY(!use(0, twoPacks).isEmpty());
    QVERIFY(!use(1, twoPacks).isEmpty());
    QVERIFY(!use(0, twoPacks).isEmpty()); // pack 0 is used again: pack 1 is now the oldest
    const QString third = use(2, twoPacks);
    QVERIFY(!third.isEmpty());
    QCOMPARE(entries(cache), sorted({ hashes[0], hashes[2] }));

    // A pack a job holds stays, even when the cache is over its limit.
    const std::unique_ptr<QLockFile> held = holdCachedPack(third);
    QVERIFY(held);
    QVERIFY(!use(1, size + 8 * 1024).isEmpty());
    QCOMPARE(entries(cache), sorted({ hashes[1], hashes[2] }));
    QVERIFY(QFileInfo(third + "/spiff/data.bin").isFile());
}

// What interrupted runs left is removed when the cache is first used: half-unpacked packs
// whose program has gone and discarded entries; a pack being unpacked by a living program
// stays.
void PackCacheTest::removesLeftovers()
{
    QTemporaryDir dir;
    const QString cache = dir.path() + "/packs";
    for (const QString name : { "unpacking-killed", "unpacking-working", "discarded-old" }) {
        QVERIFY(QDir().mkpath(cache + "/" + name + "/pack/spiff"));
        QFile file(cache + "/" + name + "/pack/sketch.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }
    // A run that was killed left its lock behind: its process is gone.
    QFile stale(cache + "/unpacking-killed.lock");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("999999999\nzoradedor\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    QLockFile working(cache + "/unpacking-working.lock");
    QVERIFY(working.tryLock(0));

    const QString pack = dir.path() + "/pack.bin";
    QVERIFY(writePack(pack, 4096, 9));
    UnpackFailure failure = UnpackFailure::Copy;
    QVERIFY(!cachedPack(pack, cache, &failure).isEmpty());

    QStringList left = QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.removeAll(sha256Of(readAll(pack)));
    QCOMPARE(sorted(left), sorted({ "unpacking-working", "unpacking-working.lock" }));
}

// Jobs prepared at the same time (a station's Start all) each get the whole pack in a folder
// of their own, and name the same bytes. A pack replaced at the same path afterwards, with
// the same size and time, is told apart by the next job. No copy of the pack file is left.
void PackCacheTest::preparedTogether()
{
    QTemporaryDir dir;
    const QString packFile = dir.path() + "/firmware.bin";
    QVERIFY(writePack(packFile, 512 * 1024, 7));
    const QString firstHash = sha256Of(readAll(packFile));
    const auto preparation = [&](int job) {
        PackPreparation preparation;
        preparation.packFile = packFile;
        preparation.workFolder = dir.path() + QString("/station/%1/temp").arg(job);
        preparation.packCacheFolder = dir.path() + "/packs";
        return preparation;
    };

    const int jobs = 8;
    std::vector<std::future<PreparedPack>> running;
    for (int job = 0; job < jobs; ++job)
        running.push_back(
            std::async(std::launch::async, [&, job] { return preparePack(preparation(job)); }));
    QList<PreparedPack> prepared;
    for (std::future<PreparedPack> &job : running)
        prepared << job.get();
    for (int job = 0; job < jobs; ++job) {
        QCOMPARE(prepared[job].failure, UnpackFailure::None);
        QCOMPARE(prepared[job].hash, firstHash);
        const QString folder = preparation(job).workFolder;
        QCOMPARE(readAll(folder + "/pack/spiff/data.bin").size(), 512 * 1024);
        QCOMPARE(
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{ "pack" });
    }
    QCOMPARE(entries(dir.path() + "/packs").size(), 1);

    const QDateTime modified = QFileInfo(packFile).lastModified();
    QVERIFY(writePack(packFile, 512 * 1024, 8));
    QFile file(packFile);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    const PreparedPack next = preparePack(preparation(0));
    QCOMPARE(next.failure, UnpackFailure::None);
    QCOMPARE(next.hash, sha256Of(readAll(packFile)));
    QVERIFY(next.hash != firstHash);
    QVERIFY(readAll(preparation(0).workFolder + "/pack/spiff/data.bin") !=
        readAll(preparation(1).workFolder + "/pack/spiff/data.bin"));
}

QTEST_GUILESS_MAIN(PackCacheTest)
#include "tst_packcache.moc"
