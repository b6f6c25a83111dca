/*
 * Tests for pack handling: unpacking a ZIP pack into a work folder, reading and checking its
 * kesto.conf, the pack size limit, updating the device identity file, and emptying the temporary
 * folder. PackBuilder writes each archive, and WorkArea gives each test a fresh temporary root.
 * snapshot records a whole tree, so a test can assert that a refused or failed operation changed
 * nothing outside the expected places. Most slots are table-driven: a _data slot adds columns and
 * rows, and its test slot fetches them by name. Results are judged by their effect on disk as well
 * as by return values.
 */
#include "app/benchsettings.h"
#include "flash/pack.h"
#include "flash/packcheck.h"
#include "flash/workfolder.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/smallfilesystem.h"
#include "support/testenvironment.h"
#include "ui/settingskeys.h"

#include <QtTest>

// Registering PackBuilder with the meta-type system lets whole archives be passed as a data column
// in refusesPackOverSizeLimit.
Q_DECLARE_METATYPE(PackBuilder)

namespace {

// A temporary root holding the operator's pack file and the work folder "work".
struct WorkArea {
    // Only the work folder is created here; the pack folder below it is made by unpackPack or by
    // the test. dir is a member, so it already exists when this body runs, and the whole root is
    // deleted along with it.
    WorkArea() { QDir().mkpath(work()); }
    QString root() const { return dir.path(); }
    QString work() const { return root() + "/work"; }
    QString pack() const { return work() + "/pack"; }
    QString source() const { return root() + "/firmware.bin"; }

    QTemporaryDir dir;
};

// Parent folders are created first, so a test can write a deep path in one call. Returns false
// when the file cannot be opened or the write is short.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing or unreadable file reads as an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry below root, hidden ones included, with what it holds; links are not
// followed. Paths in skip (relative to root) are left out with everything below them.
QMap<QString, QByteArray> snapshot(const QString &root, const QStringList &skip = {})
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Keys are relative to root, so two snapshots can be compared, and skip entries name paths
        // the same way.
        const QString relative = QDir(root).relativeFilePath(it.next());
        // A skip entry matches the path itself or anything below it. Because of the added slash,
        // "work/pack" skips "work/pack/x" but not "work/pack.zip".
        const bool skipped = std::any_of(skip.cbegin(), skip.cend(),
            [&](const QString &s) { return relative == s || relative.startsWith(s + "/"); });
        if (skipped)
            continue;
        const QFileInfo info = it.fileInfo();
        // Links are checked before folders, because a link to a folder also reports isDir.
        // Recording the link target instead of the contents keeps the snapshot from reading
        // anything outside root.
        if (info.isSymLink())
            tree.insert(relative, "link to " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            tree.insert(relative, "folder");
        else
            tree.insert(relative, readFile(info.filePath()));
    }
    return tree;
}

// Plain files and links below a folder (none when it does not exist).
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Every entry that snapshot did not mark as "folder" is listed, which covers plain files and
    // links alike.
    const QMap<QString, QByteArray> tree = snapshot(folder);
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
        if (entry.value() != "folder")
            files << entry.key();
    return files;
}

// The order matches the expected columns: filesystem offset and size, boot_app0, bootloader,
// sketch, partitions.
QStringList fields(const PackConfig &c)
{
    return { c.spiff_offset, c.spiff_size, c.boot_app0_offset, c.bootloader_offset, c.sketch_offset,
        c.partitions_offset };
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

// The script prints "ran" followed by its arguments. Running it after unpacking shows that the
// entry came out as a file that can be started and that receives its arguments.
const QByteArray toolScript = PackBuilder::shellScript("echo \"ran $*\"\n");

} // namespace

class PackTest : public QObject {
    Q_OBJECT

private slots:
    void readsPackConfig_data();
    void readsPackConfig();
    void unpacksTypicalPack();
    void refusesUnsafePack_data();
    void refusesUnsafePack();
    void badPackLeavesNothingOfEarlierPack_data();
    void badPackLeavesNothingOfEarlierPack();
    void refusesPackOverSizeLimit_data();
    void refusesPackOverSizeLimit();
    void refusesPackLargerThanFreeSpace_data();
    void refusesPackLargerThanFreeSpace();
    void checkAddsDeclaredSizesSafely();
    void readsPackSizeLimit_data();
    void readsPackSizeLimit();
    void tellsConfigNumbers_data();
    void tellsConfigNumbers();
    void findsKestoConfProblems_data();
    void findsKestoConfProblems();
    void packedToolsRun_data();
    void packedToolsRun();
    void updatesIdentity_data();
    void updatesIdentity();
    void identityUpdateFails_data();
    void identityUpdateFails();
    void identityFileFollowsFilesystem_data();
    void identityFileFollowsFilesystem();
    void deleteDirFilesEmptiesFolder_data();
    void deleteDirFilesEmptiesFolder();
    void deleteDirFilesWithoutFolder_data();
    void deleteDirFilesWithoutFolder();
};

void PackTest::readsPackConfig_data()
{
    QTest::addColumn<QByteArray>("conf"); // written as kesto.conf unless null
    QTest::addColumn<bool>("found");
    // spiff_offset, spiff_size, boot_app0, bootloader, sketch, partitions
    QTest::addColumn<QStringList>("expected");

    // The typical conf fills all six fields.
    const QJsonObject typical = PackBuilder::typicalKestoConf();
    QTest::newRow("typical") << json(typical) << true
                             << QStringList{ "0x290000", "1441792", "0xe000", "0x1000", "0x10000",
                                    "0x8000" };

    QJsonObject both = typical;
    QJsonObject partitions = both["partitions"].toObject();
    partitions["bootloader_qio_80m.bin"] = "0x2000";
    both["partitions"] = partitions;
    QTest::newRow("80 MHz key wins over 40 MHz key")
        << json(both) << true
        << QStringList{ "0x290000", "1441792", "0xe000", "0x2000", "0x10000", "0x8000" };

    // There is no qio_80m key here. The lookup tries dio_80m before both 40 MHz keys, so 0x4000 is
    // taken even though dio_40m comes first in the object. Every other field is empty, yet a
    // config is still returned.
    const QJsonObject laterKeys{ { "partitions",
        QJsonObject{ { "bootloader_dio_40m.bin", "0x1000" }, { "bootloader_qio_40m.bin", "0x3000" },
            { "bootloader_dio_80m.bin", "0x4000" } } } };
    QTest::newRow("bootloader keys in their order")
        << json(laterKeys) << true << QStringList{ "", "", "", "0x4000", "", "" };

    // The lookup stops at the first bootloader key present even when that key holds a number. The
    // bootloader field then stays empty, and the later dio_40m string is not used.
    const QJsonObject firstKeyNumber{ { "partitions",
        QJsonObject{
            { "bootloader_qio_80m.bin", 4096 }, { "bootloader_dio_40m.bin", "0x1000" } } } };
    QTest::newRow("first bootloader key holds a number")
        << json(firstKeyNumber) << true << QStringList{ "", "", "", "", "", "" };

    QJsonObject numbers = typical;
    // Values given as JSON numbers are not converted: spiff_size and the sketch offset read as
    // empty, while the string fields survive.
    numbers["spiff_size"] = 1441792;
    partitions = numbers["partitions"].toObject();
    partitions["sketch.bin"] = 65536;
    numbers["partitions"] = partitions;
    QTest::newRow("numbers instead of strings")
        << json(numbers) << true << QStringList{ "0x290000", "", "0xe000", "0x1000", "", "0x8000" };

    QJsonObject noPartitions = typical;
    noPartitions.remove("partitions");
    QTest::newRow("no partitions")
        << json(noPartitions) << true << QStringList{ "0x290000", "1441792", "", "", "", "" };

    QJsonObject partitionsText = typical;
    partitionsText["partitions"] = "0x1000";
    QTest::newRow("partitions not an object")
        << json(partitionsText) << true << QStringList{ "0x290000", "1441792", "", "", "", "" };

    // A conf that fails to parse, is not an object, or is empty still yields a config, only with
    // every field empty. Only a missing file yields none.
    QTest::newRow("does not parse") << QByteArray("{ \"spiff.bin\": \"0x290000\", ") << true
                                    << QStringList{ "", "", "", "", "", "" };
    QTest::newRow("top level is an array") << QByteArray("[ { \"spiff.bin\": \"0x290000\" } ]")
                                           << true << QStringList{ "", "", "", "", "", "" };
    QTest::newRow("empty file") << QByteArray("") << true << QStringList{ "", "", "", "", "", "" };
    // A default-constructed array is null, so no file is written for this row. The empty-file row
    // above uses a non-null empty array instead.
    QTest::newRow("missing") << QByteArray() << false << QStringList();
}

void PackTest::readsPackConfig()
{
    QFETCH(QByteArray, conf);
    QFETCH(bool, found);
    QFETCH(QStringList, expected);

    WorkArea area;
    QDir().mkpath(area.pack());
    if (!conf.isNull())
        QVERIFY(writeFile(area.pack() + "/kesto.conf", conf));

    // readPackConfig takes the work folder and reads pack/kesto.conf below it.
    const std::optional<PackConfig> config = readPackConfig(area.work());
    QCOMPARE(config.has_value(), found);
    if (config)
        QCOMPARE(fields(*config), expected);
}

void PackTest::unpacksTypicalPack()
{
    WorkArea area;
    // The typical pack holds the files checked below plus a kesto.conf.
    QVERIFY(PackBuilder::typicalPack().write(area.source()));

    QVERIFY(unpackPack(area.source(), area.work()));

    // The source archive is kept byte for byte as work/pack.zip, next to the extracted pack
    // folder.
    QCOMPARE(readFile(area.work() + "/pack.zip"), readFile(area.source()));
    for (const char *name : { "boot_app0.bin", "bootloader_dio_40m.bin", "sketch.bin",
             "partitions.bin", "spiff/static_config.json", "spiff/conf/static_config.json" })
        QVERIFY2(QFileInfo(area.pack() + "/" + name).isFile(), name);
    QCOMPARE(readFile(area.pack() + "/sketch.bin"), QByteArray("sketch image"));
    const std::optional<PackConfig> config = readPackConfig(area.work());
    QVERIFY(config);
    QCOMPARE(fields(*config),
        QStringList({ "0x290000", "1441792", "0xe000", "0x1000", "0x10000", "0x8000" }));
}

// Each row adds an entry whose path would land outside the pack folder, a symbolic link, or both.
// An empty column means no link or no file.
void PackTest::refusesUnsafePack_data()
{
    // "<root>" stands for the temporary root that holds the work folder.
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QString>("fileName"); // written after the link, if any

    QTest::newRow("parent step") << ""
                                 << ""
                                 << "../escaped.txt";
    QTest::newRow("parent steps inside a path") << ""
                                                << ""
                                                << "spiff/../../../escaped.txt";
    QTest::newRow("parent step with backslashes") << ""
                                                  << ""
                                                  << "..\\..\\escaped.txt";
    QTest::newRow("absolute name") << ""
                                   << ""
                                   << "<root>/escaped.txt";
    QTest::newRow("link to an outside folder, file written through it") << "out"
                                                                        << "<root>"
                                                                        << "out/escaped.txt";
    QTest::newRow("relative link upwards, file written through it") << "spiff/out"
                                                                    << "../../.."
                                                                    << "spiff/out/escaped.txt";
    // victim.txt exists before unpacking, so replacing it through the link would show up as a
    // changed snapshot.
    QTest::newRow("link to an outside file, replaced through it") << "victim"
                                                                  << "<root>/victim.txt"
                                                                  << "victim";
    QTest::newRow("link to an outside file") << "passwd"
                                             << "/etc/passwd"
                                             << "";
    // Where a link really leads depends on the other links of the pack: none is restored.
    QTest::newRow("link inside the pack") << "spiff/latest"
                                          << "conf"
                                          << "";
}

void PackTest::refusesUnsafePack()
{
    QFETCH(QString, linkName);
    QFETCH(QString, linkTarget);
    QFETCH(QString, fileName);

    WorkArea area;
    // A file outside the work folder that a link could overwrite; the snapshots below cover it.
    QVERIFY(writeFile(area.root() + "/victim.txt", "original"));
    PackBuilder pack = PackBuilder::typicalPack();
    if (!linkName.isEmpty())
        pack.addSymlink(linkName, linkTarget.replace("<root>", area.root()));
    if (!fileName.isEmpty())
        pack.addFile(fileName.replace("<root>", area.root()), "escaped", 0755);
    QVERIFY(pack.write(area.source()));
    // The pack's own copy in the work folder is expected; nothing else may change.
    const QStringList unpackTargets{ "work/pack", "work/pack.zip" };
    // The snapshots skip only the two places that unpacking may touch. Everything else under root,
    // victim.txt included, must come out unchanged.
    const QMap<QString, QByteArray> before = snapshot(area.root(), unpackTargets);

    QVERIFY(!unpackPack(area.source(), area.work()));

    QCOMPARE(snapshot(area.root(), unpackTargets), before);
    // Refusal is whole: no plain file or link may remain in the pack folder, not even the typical
    // pack's good entries.
    QCOMPARE(filesBelow(area.pack()), QStringList());
    // No config can be read, which for readPackConfig happens only when kesto.conf is missing.
    QVERIFY(!readPackConfig(area.work()));
}

void PackTest::badPackLeavesNothingOfEarlierPack_data()
{
    // Each value names one way the new source is broken. "missing" matches no branch below, so the
    // source is never written.
    QTest::addColumn<QString>("damage");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("not a ZIP") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("ZIP without entries") << "no entries";
    QTest::newRow("damaged entry after kesto.conf") << "bad crc";
}

void PackTest::badPackLeavesNothingOfEarlierPack()
{
    QFETCH(QString, damage);

    WorkArea area;
    const QString earlier = area.root() + "/earlier.bin";
    // An earlier unpack succeeds with an extra file, so the test can show that a failed unpack
    // clears what it left.
    QVERIFY(PackBuilder::typicalPack().addFile("earlier.txt", "earlier").write(earlier));
    QVERIFY(unpackPack(earlier, area.work()));
    QVERIFY(QFileInfo::exists(area.pack() + "/earlier.txt"));

    QByteArray valid;
    {
        const QString path = area.root() + "/valid.bin";
        // The archive is stored uncompressed so the last entry's bytes appear literally in it and
        // can be found and changed below.
        QVERIFY(PackBuilder::typicalPack()
                    .addFile("zz-last.bin", "LAST-ENTRY-CONTENT")
                    .setCompressed(false)
                    .write(path));
        valid = readFile(path);
    }
    if (damage == "folder") {
        QVERIFY(QDir().mkpath(area.source()));
    } else if (damage == "text") {
        QVERIFY(writeFile(area.source(), "{ \"this is\": \"not a ZIP archive\" }\n"));
    } else if (damage == "empty") {
        QVERIFY(writeFile(area.source(), ""));
    } else if (damage == "truncated") {
        // Keeping half the archive drops its end, where the ZIP central directory lies.
        QVERIFY(writeFile(area.source(), valid.left(valid.size() / 2)));
    } else if (damage == "no entries") {
        // A default PackBuilder writes an archive with no entries at all.
        QVERIFY(PackBuilder().write(area.source()));
    } else if (damage == "bad crc") {
        // indexOf finds the stored content of the last entry; the check fails the test if it is
        // not found.
        const int at = valid.indexOf("LAST-ENTRY-CONTENT");
        QVERIFY(at > 0);
        // Changing one content byte keeps the archive readable but makes that entry fail its CRC
        // check.
        valid[at] = 'X';
        QVERIFY(writeFile(area.source(), valid));
    }

    QVERIFY(!unpackPack(area.source(), area.work()));

    // The earlier pack's files, earlier.txt included, must all be gone.
    QCOMPARE(filesBelow(area.pack()), QStringList());
    QVERIFY(!readPackConfig(area.work()));
    const QString copy = area.work() + "/pack.zip";
    // pack.zip may be absent or be a copy of the damaged source, but it must not still hold the
    // earlier pack.
    QVERIFY(!QFileInfo(copy).isFile() || readFile(copy) == readFile(area.source()));
}

void PackTest::refusesPackOverSizeLimit_data()
{
    // The failure column holds an UnpackFailure as an int and is compared as an int.
    QTest::addColumn<PackBuilder>("pack");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("failure"); // UnpackFailure

    // 900 KiB of zeros: a few KiB as a ZIP.
    const QByteArray zeros(300 * 1024, '\0');
    PackBuilder bomb;
    bomb.addFile("a.bin", zeros)
        .addFolder("spiff/")
        .addFile("spiff/b.bin", zeros)
        .addFile("c.bin", zeros);
    // 3 × 307200 = 921600 bytes are declared. The rows below place the limit far under, one byte
    // under, and exactly at this total.
    const qint64 declared = 3 * zeros.size();
    QTest::newRow("bomb: zeros far over the limit")
        << bomb << qint64(512 * 1024) << int(UnpackFailure::TooLarge);
    QTest::newRow("one byte over the limit")
        << bomb << declared - 1 << int(UnpackFailure::TooLarge);
    // The limit is inclusive: a total equal to it is accepted.
    QTest::newRow("exactly the limit") << bomb << declared << int(UnpackFailure::None);
    // DefaultPackSizeLimit accepts this 921600-byte pack.
    QTest::newRow("default limit") << bomb << DefaultPackSizeLimit << int(UnpackFailure::None);

    // Sizes are whatever the archive's maker wrote.
    const quint64 maxSize = std::numeric_limits<quint64>::max();
    // 1 + (2^64 − 1) + 2 wraps to 2 in 64-bit unsigned arithmetic. The pack is still refused, so
    // the total must be kept from wrapping.
    QTest::newRow("declared sizes whose sum wraps around")
        << PackBuilder()
               .addFile("a.bin", "a")
               .addFileDeclaring("b.bin", "b", maxSize)
               .addFileDeclaring("c.bin", "c", 2)
        << DefaultPackSizeLimit << int(UnpackFailure::TooLarge);
    // 2^63 is one past the largest qint64. It must count as too large rather than turn negative.
    QTest::newRow("declared size beyond the signed range")
        << PackBuilder().addFileDeclaring("a.bin", "a", quint64(1) << 63) << DefaultPackSizeLimit
        << int(UnpackFailure::TooLarge);
    // Declaring less than the content holds gets no more than the declared bytes out: the
    // entry then fails its check.
    QTest::newRow("declared sizes smaller than the content")
        << PackBuilder()
               .addFile("a.bin", "a")
               .addFileDeclaring("b.bin", QByteArray(64 * 1024, 'b'), 1000)
        << qint64(4096) << int(UnpackFailure::Damaged);
    // An entry that escapes is the graver fault, also when found after the limit was passed.
    PackBuilder bombWithEscape = bomb;
    // The escaping entry is appended after the oversized entries, so the size limit is crossed
    // before the escape is reached.
    bombWithEscape.addFile("../escaped.txt", "escaped");
    QTest::newRow("bomb with an unsafe entry after it")
        << bombWithEscape << qint64(512 * 1024) << int(UnpackFailure::UnsafeEntry);
}

void PackTest::refusesPackOverSizeLimit()
{
    QFETCH(PackBuilder, pack);
    QFETCH(qint64, limit);
    QFETCH(int, failure);

    WorkArea area;
    QVERIFY(pack.write(area.source()));
    // What an earlier job left goes whatever the outcome.
    QVERIFY(writeFile(area.pack() + "/kesto.conf", "{}"));

    // The starting value is one that no row expects, so the test sees whether unpackPack wrote the
    // outcome, including None on success.
    UnpackFailure reported = UnpackFailure::Copy;
    const bool unpacked = unpackPack(area.source(), area.work(), &reported, limit);

    QCOMPARE(int(reported), failure);
    QCOMPARE(unpacked, failure == int(UnpackFailure::None));
    if (unpacked) {
        // The earlier kesto.conf is gone on success too, so only the three entries of this pack
        // are listed.
        QCOMPARE(filesBelow(area.pack()), QStringList({ "a.bin", "c.bin", "spiff/b.bin" }));
        // The entry inside the folder entry comes out at its full 307200 bytes.
        QCOMPARE(QFileInfo(area.pack() + "/spiff/b.bin").size(), qint64(300 * 1024));
    } else {
        // Refused whole: neither the pack folder nor the pack's copy.
        QCOMPARE(snapshot(area.work()), (QMap<QString, QByteArray>()));
        // Besides the work folder, the root still holds only the source archive.
        QCOMPARE(snapshot(area.root()).keys(), QStringList({ "firmware.bin", "work" }));
    }
}

void PackTest::refusesPackLargerThanFreeSpace_data()
{
    QTest::addColumn<int>("zeros"); // bytes of an entry besides the typical pack
    QTest::addColumn<int>("failure"); // UnpackFailure

    QTest::newRow("fits") << 8 * 1024 << int(UnpackFailure::None);
    // 200 KiB cannot fit on the 64 KiB filesystem, while 8 KiB plus the typical pack does.
    QTest::newRow("larger than the free space") << 200 * 1024 << int(UnpackFailure::NoSpace);
}

void PackTest::refusesPackLargerThanFreeSpace()
{
    QFETCH(int, zeros);
    QFETCH(int, failure);

    // The work folder goes on a 64 KiB filesystem, while the source archive stays in the ordinary
    // temporary root.
    SmallFilesystem disk(64 * 1024);
    // The test is skipped rather than failed when no such filesystem can be mounted, and whyNot
    // gives the reason.
    if (!disk.isMounted())
        QSKIP(qPrintable("no small filesystem for the work folder: " + disk.whyNot()));
    WorkArea area;
    const QString work = disk.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    QVERIFY(PackBuilder::typicalPack()
                .addFile("zeros.bin", QByteArray(zeros, '\0'))
                .write(area.source()));

    UnpackFailure reported = UnpackFailure::Copy;
    const bool unpacked = unpackPack(area.source(), work, &reported);

    QCOMPARE(int(reported), failure);
    QCOMPARE(unpacked, failure == int(UnpackFailure::None));
    // On success the large entry has its full size; on refusal the small work folder is left
    // empty.
    if (unpacked)
        QCOMPARE(QFileInfo(work + "/pack/zeros.bin").size(), qint64(zeros));
    else
        QCOMPARE(snapshot(work), (QMap<QString, QByteArray>()));
}

// A ZIP64 pack whose entries declare 8,200 times 2^50 bytes: the check adds them up by the
// job's rule, without overflow, and calls the pack too large.
void PackTest::checkAddsDeclaredSizesSafely()
{
    WorkArea area;
    PackBuilder pack = PackBuilder::typicalPack();
    // 8200 × 2^50 is more than 2^63 (which is 8192 × 2^50), so a signed 64-bit total would
    // overflow, while an unsigned one still holds it.
    for (int i = 0; i < 8200; ++i)
        pack.addFileDeclaring(QString("spiff/huge%1.bin").arg(i), "x", quint64(1) << 50);
    QVERIFY(pack.write(area.source()));

    // checkPack reports its problems as text, and the size problem names the default limit.
    const PackCheck check = checkPack(area.source(), 2, true);
    QVERIFY(!check.ok);
    QVERIFY2(check.problems.contains(QString("The pack would expand beyond the limit of %1 bytes.")
                                         .arg(DefaultPackSizeLimit)),
        qPrintable(check.problems.join('\n')));
    // unpackPack must refuse the same pack with TooLarge, in agreement with the check.
    UnpackFailure failure = UnpackFailure::None;
    QVERIFY(!unpackPack(area.source(), area.work(), &failure));
    QCOMPARE(failure, UnpackFailure::TooLarge);
}

void PackTest::readsPackSizeLimit_data()
{
    QTest::addColumn<QByteArray>("line"); // of the settings file's [settings] group; null: none
    QTest::addColumn<qint64>("expected");

    // Any value that is not a positive whole number fitting in 64 bits falls back to
    // DefaultPackSizeLimit.
    QTest::newRow("absent") << QByteArray() << DefaultPackSizeLimit;
    QTest::newRow("valid") << QByteArray("pack_limit=2097152") << qint64(2097152);
    // 8589934592 is 8 GiB, past 32 bits, so the value must be read as a 64-bit number.
    QTest::newRow("larger than 4 GiB") << QByteArray("pack_limit=8589934592") << qint64(8589934592);
    QTest::newRow("zero") << QByteArray("pack_limit=0") << DefaultPackSizeLimit;
    QTest::newRow("negative") << QByteArray("pack_limit=-1") << DefaultPackSizeLimit;
    QTest::newRow("not a number") << QByteArray("pack_limit=lots") << DefaultPackSizeLimit;
    QTest::newRow("with a unit") << QByteArray("pack_limit=2 GiB") << DefaultPackSizeLimit;
    QTest::newRow("beyond 64 bits")
        << QByteArray("pack_limit=99999999999999999999") << DefaultPackSizeLimit;
    QTest::newRow("empty") << QByteArray("pack_limit=") << DefaultPackSizeLimit;
}

void PackTest::readsPackSizeLimit()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, expected);

    TestEnvironment env;
    // QSettings locates its file from these names, so they are set before packSizeLimit reads.
    QCoreApplication::setOrganizationName(Settings::OrganisationName);
    QCoreApplication::setApplicationName(Settings::ApplicationName);
    // Set by hand, as the key is meant to be.
    QVERIFY(writeFile(env.settingsFile(), "[settings]\nport=1\n" + line + "\n"));
    const QByteArray before = readFile(env.settingsFile());

    QCOMPARE(packSizeLimit(), expected);
    // Reading the limit must not write a default back into the file.
    QCOMPARE(readFile(env.settingsFile()), before);
}

void PackTest::tellsConfigNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");

    // Accepted forms are a lower-case 0x prefix with hex digits of either case, or decimal digits
    // with no leading zero other than a lone "0". The whole text must be ASCII digits of one
    // number, at most 4294967295.
    QTest::newRow("hexadecimal") << "0x10000" << true;
    QTest::newRow("hexadecimal, capital digits") << "0xE000" << true;
    QTest::newRow("decimal") << "1441792" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("prefix only") << "0x" << false;
    QTest::newRow("an option") << "--erase-all" << false;
    QTest::newRow("leading blank") << " 0x1000" << false;
    QTest::newRow("trailing blank") << "0x1000 " << false;
    QTest::newRow("trailing line end") << "0x1000\n" << false;
    QTest::newRow("two numbers") << "0x1000 0x2000" << false;
    QTest::newRow("sign") << "-4096" << false;
    QTest::newRow("plus sign") << "+4096" << false;
    QTest::newRow("not a hex digit") << "0x1G" << false;
    QTest::newRow("exponent") << "1e3" << false;
    QTest::newRow("hex digits without prefix") << "e000" << false;
    QTest::newRow("capital prefix") << "0X1000" << false;
    QTest::newRow("binary") << "0b101" << false;
    QTest::newRow("underscores") << "1_000" << false;
    QTest::newRow("other script's digits")
        << QString::fromUtf8("\u0664\u0660\u0669\u0666") << false;
    QTest::newRow("full-width digits") << QString::fromUtf8("\uff14\uff10\uff19\uff16") << false;
    // A leading zero reads as octal to some tools and as decimal to others.
    QTest::newRow("decimal with a leading zero") << "065536" << false;
    QTest::newRow("two zeros") << "00" << false;
    // Leading zeros after the 0x prefix are accepted.
    QTest::newRow("hexadecimal with leading zeros") << "0x00010000" << true;
    QTest::newRow("largest 32-bit number") << "4294967295" << true;
    // 4294967296 is 2^32, one past the largest accepted value; the next row is the same number in
    // hex.
    QTest::newRow("past 32 bits") << "4294967296" << false;
    QTest::newRow("hexadecimal past 32 bits") << "0x100000000" << false;
    QTest::newRow("past 64 bits") << "99999999999999999999999" << false;
}

void PackTest::tellsConfigNumbers()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QCOMPARE(isConfigNumber(text), number);
}

void PackTest::findsKestoConfProblems_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QStringList>("problems");

    const QJsonObject typical = PackBuilder::typicalKestoConf();
    const QJsonObject partitions = typical["partitions"].toObject();
    // with sets one top-level key of the typical conf, or removes it when given an undefined
    // value; withPartition does the same inside partitions.
    const auto with = [&](const QString &key, const QJsonValue &value) {
        QJsonObject conf = typical;
        if (value.isUndefined())
            conf.remove(key);
        else
            conf[key] = value;
        return json(conf);
    };
    const auto withPartition = [&](const QString &key, const QJsonValue &value) {
        QJsonObject inner = partitions;
        if (value.isUndefined())
            inner.remove(key);
        else
            inner[key] = value;
        QJsonObject conf = typical;
        conf["partitions"] = inner;
        return json(conf);
    };
    // An undefined QJsonValue marks a key for removal.
    const QJsonValue absent(QJsonValue::Undefined);

    QTest::newRow("good") << json(typical) << QStringList();
    QTest::newRow("option as an offset")
        << withPartition("sketch.bin", "--erase-all")
        << QStringList{ "\"partitions\"/\"sketch.bin\" is not a number: \"--erase-all\"" };
    QTest::newRow("missing key") << with("spiff.bin", absent)
                                 << QStringList{ "\"spiff.bin\" is missing" };
    QTest::newRow("JSON number instead of text")
        << with("spiff_size", 1441792) << QStringList{ "\"spiff_size\" is not a string" };
    QTest::newRow("empty text") << withPartition("boot_app0.bin", "")
                                << QStringList{
                                       "\"partitions\"/\"boot_app0.bin\" is not a number: \"\""
                                   };
    QTest::newRow("leading blank")
        << withPartition("partitions.bin", " 0x1000")
        << QStringList{ "\"partitions\"/\"partitions.bin\" is not a number: \" 0x1000\"" };
    QTest::newRow("prefix only") << with("spiff.bin", "0x")
                                 << QStringList{ "\"spiff.bin\" is not a number: \"0x\"" };
    QTest::newRow("not a hex digit")
        << with("spiff.bin", "0x1G") << QStringList{ "\"spiff.bin\" is not a number: \"0x1G\"" };
    QTest::newRow("exponent") << with("spiff_size", "1e3")
                              << QStringList{ "\"spiff_size\" is not a number: \"1e3\"" };
    QTest::newRow("leading zero")
        << with("spiff_size", "01441792")
        << QStringList{ "\"spiff_size\" has a leading zero (octal or decimal?): \"01441792\"" };
    QTest::newRow("past 32 bits")
        << withPartition("sketch.bin", "0x100010000")
        << QStringList{ "\"partitions\"/\"sketch.bin\" is larger than 32 bits: \"0x100010000\"" };
    // The flash is 16 MiB, which is 0x1000000, so an offset equal to that already lies beyond it.
    QTest::newRow("offset beyond the flash")
        << withPartition("sketch.bin", "0x1000000")
        << QStringList{ "\"partitions\"/\"sketch.bin\" 0x1000000 lies beyond the flash (16 MiB)" };
    // 0xf00000 + 1441792 (0x160000) = 0x1060000, which is past 0x1000000.
    QTest::newRow("filesystem partition ending beyond the flash")
        << with("spiff.bin", "0xf00000")
        << QStringList{ "\"spiff.bin\" + \"spiff_size\" ends at 0x1060000, beyond the flash "
                        "(16 MiB)" };
    // 0xea0000 + 0x160000 = 0x1000000 exactly, so a partition ending right at the flash's end is
    // allowed.
    QTest::newRow("filesystem partition ending at the flash's end")
        << with("spiff.bin", "0xea0000") << QStringList();
    QTest::newRow("filesystem size 0")
        << with("spiff_size", "0") << QStringList{ "\"spiff_size\" is 0" };
    // Text after a valid number makes the whole value invalid.
    QTest::newRow("bootloader offset")
        << withPartition("bootloader_dio_40m.bin", "0x1000; rm")
        << QStringList{
               "\"partitions\"/\"bootloader_dio_40m.bin\" is not a number: \"0x1000; rm\""
           };
    // The first bootloader key present is the one the job takes, good or bad.
    QJsonObject twoBootloaders = partitions;
    // A null qio_80m key comes first in the lookup, so its problem is reported even though dio_40m
    // still holds a good offset.
    twoBootloaders["bootloader_qio_80m.bin"] = QJsonValue::Null;
    QTest::newRow("first bootloader key is the one taken")
        << with("partitions", twoBootloaders)
        << QStringList{ "\"partitions\"/\"bootloader_qio_80m.bin\" is not a string" };
    QTest::newRow("no bootloader key")
        << withPartition("bootloader_dio_40m.bin", absent)
        << QStringList{ "\"partitions\" has no bootloader offset (none of "
                        "\"bootloader_qio_80m.bin\", \"bootloader_dio_80m.bin\", "
                        "\"bootloader_qio_40m.bin\" or \"bootloader_dio_40m.bin\")" };
    // Long values are shown cut short with "..." and with the line end written as a backslash and
    // n.
    QTest::newRow("long value shown short, line ends escaped")
        << with("spiff.bin", "0x1000\n" + QString(100, 'x'))
        << QStringList{
               "\"spiff.bin\" is not a number: \"0x1000\\nxxxxxxxxxxxxxxxxxxxxxxxxxxx...\""
           };
    // Problems are reported in a fixed key order, not in the order of the JSON text, with one
    // message for each missing or wrong key.
    QTest::newRow("several problems")
        << QByteArray(R"({ "spiff.bin": "--erase-all", "partitions": { "sketch.bin": 65536 } })")
        << QStringList{ "\"spiff.bin\" is not a number: \"--erase-all\"",
               "\"spiff_size\" is missing", "\"partitions\"/\"boot_app0.bin\" is missing",
               "\"partitions\" has no bootloader offset (none of \"bootloader_qio_80m.bin\", "
               "\"bootloader_dio_80m.bin\", \"bootloader_qio_40m.bin\" or "
               "\"bootloader_dio_40m.bin\")",
               "\"partitions\"/\"sketch.bin\" is not a string",
               "\"partitions\"/\"partitions.bin\" is missing" };
    QTest::newRow("no partitions object")
        << with("partitions", absent) << QStringList{ "\"partitions\" is missing" };
    QTest::newRow("partitions not an object")
        << with("partitions", "0x8000") << QStringList{ "\"partitions\" is not an object" };
    // The position is the parse error's offset. The text is 27 bytes long, and the object is cut
    // off at its end.
    QTest::newRow("does not parse")
        << QByteArray("{ \"spiff.bin\": \"0x290000\", ")
        << QStringList{ "kesto.conf does not parse: unterminated object at byte 27" };
    QTest::newRow("empty file") << QByteArray("")
                                << QStringList{
                                       "kesto.conf does not parse: illegal value at byte 0"
                                   };
    QTest::newRow("top level is an array") << QByteArray("[ { \"spiff.bin\": \"0x290000\" } ]")
                                           << QStringList{ "kesto.conf is not a JSON object" };
}

void PackTest::findsKestoConfProblems()
{
    QFETCH(QByteArray, conf);
    QFETCH(QStringList, problems);

    QCOMPARE(kestoConfProblems(conf), problems);

    // A conf without problems gives the job numbers only.
    if (problems.isEmpty()) {
        WorkArea area;
        QVERIFY(writeFile(area.pack() + "/kesto.conf", conf));
        const std::optional<PackConfig> config = readPackConfig(area.work());
        QVERIFY(config);
        // Every field of a conf with no problems passes isConfigNumber, so the two checks agree.
        for (const QString &value : fields(*config))
            QVERIFY2(isConfigNumber(value), qPrintable(value));
    }
}

void PackTest::packedToolsRun_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("mode");
    // Each tool is stored once with Unix permission bits and once without any, as archives made on
    // Windows are. Both forms must unpack as files that can be run.
    for (const char *tool : { "uploadtool.exe", "mkspiffs.exe", "mklittlefs.exe" }) {
        QTest::addRow("%s zipped on Unix", tool) << tool << 0755;
        QTest::addRow("%s zipped on Windows", tool) << tool << int(PackBuilder::NoUnixMode);
    }
}

void PackTest::packedToolsRun()
{
    QFETCH(QString, tool);
    QFETCH(int, mode);

    WorkArea area;
    QVERIFY(PackBuilder::typicalPack().addFile(tool, toolScript, mode).write(area.source()));
    QVERIFY(unpackPack(area.source(), area.work()));

    QProcess process;
    process.start(area.pack() + "/" + tool, { "--chip", "esp32" });
    // The wait is 30 seconds; if it fails, the process's error text is shown.
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // The arguments reach the script unchanged.
    QCOMPARE(process.readAllStandardOutput(), QByteArray("ran --chip esp32\n"));
}

void PackTest::updatesIdentity_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<QJsonObject>("expected");

    const QJsonObject settings{ { "interval", 60 }, { "server", "mqtt.example" } };
    const QJsonObject withSettings{ { "device_name", "Kesto" }, { "settings", settings },
        { "enabled", true }, { "serial_number", "" } };
    QTest::newRow("other members kept")
        << json(withSettings) << "K-000123"
        << QJsonObject{ { "device_name", "Kesto" }, { "settings", settings }, { "enabled", true },
               { "serial_number", "K-000123" }, { "wifi_mac", "24:0A:C4:00:00:01" },
               { "eth_mac", "24:0A:C4:00:00:03" } };

    const QJsonObject earlier{ { "serial_number", "K-000001" }, { "wifi_mac", "AA:AA:AA:AA:AA:AA" },
        { "eth_mac", "BB:BB:BB:BB:BB:BB" } };
    // The serial number is stored exactly as typed, blanks and lower case included, and the
    // earlier identity values are overwritten.
    QTest::newRow("earlier identity replaced, serial number as typed")
        << json(earlier) << " k-000123 "
        << QJsonObject{ { "serial_number", " k-000123 " }, { "wifi_mac", "24:0A:C4:00:00:01" },
               { "eth_mac", "24:0A:C4:00:00:03" } };

    const QJsonObject onlyThree{ { "serial_number", "K-000123" },
        { "wifi_mac", "24:0A:C4:00:00:01" }, { "eth_mac", "24:0A:C4:00:00:03" } };
    // Content that does not parse, or is not an object, is replaced by an object holding only the
    // three identity keys.
    QTest::newRow("does not parse") << QByteArray("{ \"device_name\": ") << "K-000123" << onlyThree;
    QTest::newRow("top level is an array")
        << QByteArray("[ \"device_name\" ]") << "K-000123" << onlyThree;
}

void PackTest::updatesIdentity()
{
    QFETCH(QByteArray, original);
    QFETCH(QString, serialNumber);
    QFETCH(QJsonObject, expected);

    WorkArea area;
    const QString path = area.pack() + "/spiff/static_config.json";
    QVERIFY(writeFile(path, original));

    // The last two arguments become wifi_mac and eth_mac, as the expected objects show.
    QVERIFY(updateStaticConfig(path, serialNumber, "24:0A:C4:00:00:01", "24:0A:C4:00:00:03"));

    QCOMPARE(QJsonDocument::fromJson(readFile(path)).object(), expected);
    // The bytes must equal QJsonDocument's indented form of the expected object, so the file's
    // layout is fixed as well as its content.
    QCOMPARE(readFile(path), QJsonDocument(expected).toJson(QJsonDocument::Indented));
    // The file was swapped in: no temporary file is left beside it.
    QCOMPARE(QDir(area.pack() + "/spiff")
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{ "static_config.json" });
}

void PackTest::identityUpdateFails_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("kind");

    QTest::newRow("missing") << "static_config.json"
                             << "missing";
    QTest::newRow("a folder in its place") << "static_config.json"
                                           << "folder";
    // The new file is written under a longer name first; at NAME_MAX that name cannot exist.
    QTest::newRow("longest name: new file cannot be created") << QString(255 - 5, 'n') + ".json"
                                                              << "file";
}

void PackTest::identityUpdateFails()
{
    QFETCH(QString, fileName);
    QFETCH(QString, kind);

    WorkArea area;
    const QString folder = area.pack() + "/spiff";
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/" + fileName;
    if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    if (kind == "file")
        QVERIFY(writeFile(path, json(PackBuilder::typicalStaticConfig())));
    // The snapshot is taken after setup, so a failed update must leave every entry as it was,
    // including the folder or file in the target's place.
    const QMap<QString, QByteArray> before = snapshot(area.root());

    QVERIFY(!updateStaticConfig(path, "K-000123", "24:0A:C4:00:00:01", "24:0A:C4:00:00:03"));

    QCOMPARE(snapshot(area.root()), before);
}

void PackTest::identityFileFollowsFilesystem_data()
{
    QTest::addColumn<bool>("lfs");
    QTest::addColumn<bool>("packHasLfsFile");
    QTest::addColumn<QString>("updated"); // empty: the update fails

    // The lfs flag picks the identity file: spiff/static_config.json for SPIFFS and
    // spiff/conf/static_config.json for LittleFS.
    QTest::newRow("SPIFFS") << false << true << "/pack/spiff/static_config.json";
    QTest::newRow("LittleFS") << true << true << "/pack/spiff/conf/static_config.json";
    // When the LittleFS file is absent, the update fails instead of writing the SPIFFS file.
    QTest::newRow("LittleFS, pack without its file") << true << false << "";
}

void PackTest::identityFileFollowsFilesystem()
{
    QFETCH(bool, lfs);
    QFETCH(bool, packHasLfsFile);
    QFETCH(QString, updated);

    WorkArea area;
    const QByteArray identity = json(PackBuilder::typicalStaticConfig());
    PackBuilder pack;
    // The pack is built by hand rather than from typicalPack, so the LittleFS file can be left
    // out.
    pack.addFile("kesto.conf", json(PackBuilder::typicalKestoConf()))
        .addFile("spiff/static_config.json", identity);
    if (packHasLfsFile)
        pack.addFile("spiff/conf/static_config.json", identity);
    QVERIFY(pack.write(area.source()));
    QVERIFY(unpackPack(area.source(), area.work()));
    const QMap<QString, QByteArray> before = snapshot(area.work());

    const bool ok = updateStaticConfig(
        staticConfigPath(area.work(), lfs), "K-000123", "24:0A:C4:00:00:01", "24:0A:C4:00:00:03");

    QCOMPARE(ok, !updated.isEmpty());
    QMap<QString, QByteArray> after = snapshot(area.work());
    if (ok) {
        // mid(1) drops the leading slash so the key matches snapshot's relative paths.
        const QString key = updated.mid(1);
        const QJsonObject written = QJsonDocument::fromJson(after.value(key)).object();
        QCOMPARE(written["wifi_mac"].toString(), QString("24:0A:C4:00:00:01"));
        QCOMPARE(written["device_name"].toString(), QString("Kesto"));
        // The updated file is set back to its old content, so the comparison below shows that
        // nothing else in the work folder changed.
        after[key] = before.value(key);
    }
    QCOMPARE(after, before);
}

void PackTest::deleteDirFilesEmptiesFolder_data()
{
    QTest::addColumn<bool>("quickly");
    QTest::newRow("DeleteDirFiles") << false;
    // As a job does it on the GUI thread: the folders are put aside, and removed later.
    QTest::newRow("put aside, then removed") << true;
}

void PackTest::deleteDirFilesEmptiesFolder()
{
    QFETCH(bool, quickly);
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    const QString temp = access.temp_path();
    // MainWindow takes its temporary folder from the test environment.
    QCOMPARE(temp, env.tempPath());

    const QString outside = env.root() + "/outside";
    QVERIFY(writeFile(outside + "/precious", "keep"));
    QVERIFY(writeFile(temp + "/pack.zip", "zip"));
    QVERIFY(writeFile(temp + "/pack/kesto.conf", "{}"));
    QVERIFY(writeFile(temp + "/pack/.hidden", "goes with its folder"));
    QVERIFY(writeFile(temp + "/pack/spiff/conf/static_config.json", "{}"));
    // Hidden entries at the top of the folder are expected to survive, while the hidden file
    // inside pack goes with its folder.
    QVERIFY(writeFile(temp + "/.hidden", "stays"));
    QVERIFY(writeFile(temp + "/.hiddenfolder/file", "stays"));
    // Links to a folder and to a file outside the temporary folder show that removal does not
    // follow links.
    QVERIFY(QFile::link(outside, temp + "/folder-link"));
    QVERIFY(QFile::link(outside + "/precious", temp + "/file-link"));

    // Only the hidden top-level file and folder may remain.
    const QMap<QString, QByteArray> expected{ { ".hidden", "stays" }, { ".hiddenfolder", "folder" },
        { ".hiddenfolder/file", "stays" } };
    if (quickly) {
        emptyFolderQuickly(temp);
        // entryList without Hidden skips hidden entries, so the folder that was put aside does not
        // appear here.
        const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
        // The pack folder was put aside whole; the links were not followed.
        const QStringList aside =
            QDir(temp).entryList({ ".discarded-*" }, QDir::Dirs | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(temp + "/" + aside.first() + "/spiff/conf/static_config.json"),
            QByteArray("{}"));
        // Removing the put-aside folders brings both rows to the same end state.
        removeDiscardedFolders(temp);
    } else {
        access.DeleteDirFiles(temp);
    }

    // The folder itself stays; only its contents go.
    QVERIFY(QFileInfo(temp).isDir());
    QCOMPARE(snapshot(temp), expected);
    // Links went, not what they point to.
    QCOMPARE(readFile(outside + "/precious"), QByteArray("keep"));
}

void PackTest::deleteDirFilesWithoutFolder_data()
{
    QTest::addColumn<QString>("folder"); // relative to the work folder, or empty
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("empty path") << "";
}

void PackTest::deleteDirFilesWithoutFolder()
{
    QFETCH(QString, folder);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    const QString temp = access.temp_path();
    QVERIFY(writeFile(temp + "/pack/kesto.conf", "{}"));
    // An empty path must not be taken for the working directory.
    const QString oldCurrent = QDir::currentPath();
    QVERIFY(writeFile(env.root() + "/current/file", "stays"));
    // The current directory holds a file, so taking the empty path as the current directory would
    // remove it and change the snapshot.
    QVERIFY(QDir::setCurrent(env.root() + "/current"));
    // config is left out of both snapshots, so changes there do not count.
    const QMap<QString, QByteArray> before = snapshot(env.root(), { "config" });

    access.DeleteDirFiles(folder.isEmpty() ? QString() : temp + "/" + folder);

    // The old current directory is restored before comparing, whatever DeleteDirFiles did.
    QDir::setCurrent(oldCurrent);
    QCOMPARE(snapshot(env.root(), { "config" }), before);
}

// QTEST_MAIN creates an application object before the tests run, and MainWindow is built under it.
QTEST_MAIN(PackTest)
#include "tst_pack.moc"
