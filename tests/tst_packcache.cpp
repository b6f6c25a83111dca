// The cache of unpacked packs on its own: lookup by the pack's content, its size limit with
// least recently used packs going first, packs in use kept, leftovers of interrupted runs.

#include "flash/packcache.h"
#include "support/packbuilder.h"

#include <QLockFile>
#include <QRandomGenerator>
#include <QtTest>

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

QTEST_GUILESS_MAIN(PackCacheTest)
#include "tst_packcache.moc"
