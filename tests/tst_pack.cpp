#include "flash/pack.h"
#include "support/mainwindowaccess.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include <QtTest>

namespace {

// A temporary root holding the operator's pack file and the work folder "work".
struct WorkArea {
    WorkArea() { QDir().mkpath(work()); }
    QString root() const { return dir.path(); }
    QString work() const { return root() + "/work"; }
    QString pack() const { return work() + "/pack"; }
    QString source() const { return root() + "/firmware.bin"; }

    QTemporaryDir dir;
};

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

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
        const QString relative = QDir(root).relativeFilePath(it.next());
        const bool skipped = std::any_of(skip.cbegin(), skip.cend(),
            [&](const QString &s) { return relative == s || relative.startsWith(s + "/"); });
        if (skipped)
            continue;
        const QFileInfo info = it.fileInfo();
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
    const QMap<QString, QByteArray> tree = snapshot(folder);
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
        if (entry.value() != "folder")
            files << entry.key();
    return files;
}

QStringList fields(const PackConfig &c)
{
    return { c.spiff_offset, c.spiff_size, c.boot_app0_offset, c.bootloader_offset, c.sketch_offset,
        c.partitions_offset };
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson();
}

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
    void packedToolsRun_data();
    void packedToolsRun();
    void updatesIdentity_data();
    void updatesIdentity();
    void identityUpdateFails_data();
    void identityUpdateFails();
    void identityFileFollowsFilesystem_data();
    void identityFileFollowsFilesystem();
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

    const QJsonObject laterKeys{ { "partitions",
        QJsonObject{ { "bootloader_dio_40m.bin", "0x1000" }, { "bootloader_qio_40m.bin", "0x3000" },
            { "bootloader_dio_80m.bin", "0x4000" } } } };
    QTest::newRow("bootloader keys in their order")
        << json(laterKeys) << true << QStringList{ "", "", "", "0x4000", "", "" };

    const QJsonObject firstKeyNumber{ { "partitions",
        QJsonObject{
            { "bootloader_qio_80m.bin", 4096 }, { "bootloader_dio_40m.bin", "0x1000" } } } };
    QTest::newRow("first bootloader key holds a number")
        << json(firstKeyNumber) << true << QStringList{ "", "", "", "", "", "" };

    QJsonObject numbers = typical;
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

    QTest::newRow("does not parse") << QByteArray("{ \"spiff.bin\": \"0x290000\", ") << true
                                    << QStringList{ "", "", "", "", "", "" };
    QTest::newRow("top level is an array") << QByteArray("[ { \"spiff.bin\": \"0x290000\" } ]")
                                           << true << QStringList{ "", "", "", "", "", "" };
    QTest::newRow("empty file") << QByteArray("") << true << QStringList{ "", "", "", "", "", "" };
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

    const std::optional<PackConfig> config = readPackConfig(area.work());
    QCOMPARE(config.has_value(), found);
    if (config)
        QCOMPARE(fields(*config), expected);
}

void PackTest::unpacksTypicalPack()
{
    WorkArea area;
    QVERIFY(PackBuilder::typicalPack().write(area.source()));

    QVERIFY(unpackPack(area.source(), area.work()));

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
    QVERIFY(writeFile(area.root() + "/victim.txt", "original"));
    PackBuilder pack = PackBuilder::typicalPack();
    if (!linkName.isEmpty())
        pack.addSymlink(linkName, linkTarget.replace("<root>", area.root()));
    if (!fileName.isEmpty())
        pack.addFile(fileName.replace("<root>", area.root()), "escaped", 0755);
    QVERIFY(pack.write(area.source()));
    // The pack's own copy in the work folder is expected; nothing else may change.
    const QStringList unpackTargets{ "work/pack", "work/pack.zip" };
    const QMap<QString, QByteArray> before = snapshot(area.root(), unpackTargets);

    QVERIFY(!unpackPack(area.source(), area.work()));

    QCOMPARE(snapshot(area.root(), unpackTargets), before);
    QCOMPARE(filesBelow(area.pack()), QStringList());
    QVERIFY(!readPackConfig(area.work()));
}

void PackTest::badPackLeavesNothingOfEarlierPack_data()
{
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
    QVERIFY(PackBuilder::typicalPack().addFile("earlier.txt", "earlier").write(earlier));
    QVERIFY(unpackPack(earlier, area.work()));
    QVERIFY(QFileInfo::exists(area.pack() + "/earlier.txt"));

    QByteArray valid;
    {
        const QString path = area.root() + "/valid.bin";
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
        QVERIFY(writeFile(area.source(), valid.left(valid.size() / 2)));
    } else if (damage == "no entries") {
        QVERIFY(PackBuilder().write(area.source()));
    } else if (damage == "bad crc") {
        const int at = valid.indexOf("LAST-ENTRY-CONTENT");
        QVERIFY(at > 0);
        valid[at] = 'X';
        QVERIFY(writeFile(area.source(), valid));
    }

    QVERIFY(!unpackPack(area.source(), area.work()));

    QCOMPARE(filesBelow(area.pack()), QStringList());
    QVERIFY(!readPackConfig(area.work()));
    const QString copy = area.work() + "/pack.zip";
    QVERIFY(!QFileInfo(copy).isFile() || readFile(copy) == readFile(area.source()));
}

void PackTest::packedToolsRun_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("mode");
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
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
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
    QTest::newRow("earlier identity replaced, serial number as typed")
        << json(earlier) << " k-000123 "
        << QJsonObject{ { "serial_number", " k-000123 " }, { "wifi_mac", "24:0A:C4:00:00:01" },
               { "eth_mac", "24:0A:C4:00:00:03" } };

    const QJsonObject onlyThree{ { "serial_number", "K-000123" },
        { "wifi_mac", "24:0A:C4:00:00:01" }, { "eth_mac", "24:0A:C4:00:00:03" } };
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

    QVERIFY(updateStaticConfig(path, serialNumber, "24:0A:C4:00:00:01", "24:0A:C4:00:00:03"));

    QCOMPARE(QJsonDocument::fromJson(readFile(path)).object(), expected);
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
    const QMap<QString, QByteArray> before = snapshot(area.root());

    QVERIFY(!updateStaticConfig(path, "K-000123", "24:0A:C4:00:00:01", "24:0A:C4:00:00:03"));

    QCOMPARE(snapshot(area.root()), before);
}

void PackTest::identityFileFollowsFilesystem_data()
{
    QTest::addColumn<bool>("lfs");
    QTest::addColumn<bool>("packHasLfsFile");
    QTest::addColumn<QString>("updated"); // empty: the update fails

    QTest::newRow("SPIFFS") << false << true << "/pack/spiff/static_config.json";
    QTest::newRow("LittleFS") << true << true << "/pack/spiff/conf/static_config.json";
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
        const QString key = updated.mid(1);
        const QJsonObject written = QJsonDocument::fromJson(after.value(key)).object();
        QCOMPARE(written["wifi_mac"].toString(), QString("24:0A:C4:00:00:01"));
        QCOMPARE(written["device_name"].toString(), QString("Kesto"));
        after[key] = before.value(key);
    }
    QCOMPARE(after, before);
}

void PackTest::deleteDirFilesEmptiesFolder()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    const QString temp = access.temp_path();
    QCOMPARE(temp, env.tempPath());

    const QString outside = env.root() + "/outside";
    QVERIFY(writeFile(outside + "/precious", "keep"));
    QVERIFY(writeFile(temp + "/pack.zip", "zip"));
    QVERIFY(writeFile(temp + "/pack/kesto.conf", "{}"));
    QVERIFY(writeFile(temp + "/pack/.hidden", "goes with its folder"));
    QVERIFY(writeFile(temp + "/pack/spiff/conf/static_config.json", "{}"));
    QVERIFY(writeFile(temp + "/.hidden", "stays"));
    QVERIFY(writeFile(temp + "/.hiddenfolder/file", "stays"));
    QVERIFY(QFile::link(outside, temp + "/folder-link"));
    QVERIFY(QFile::link(outside + "/precious", temp + "/file-link"));

    access.DeleteDirFiles(temp);

    QVERIFY(QFileInfo(temp).isDir());
    const QMap<QString, QByteArray> expected{ { ".hidden", "stays" }, { ".hiddenfolder", "folder" },
        { ".hiddenfolder/file", "stays" } };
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
    QVERIFY(QDir::setCurrent(env.root() + "/current"));
    const QMap<QString, QByteArray> before = snapshot(env.root(), { "config" });

    access.DeleteDirFiles(folder.isEmpty() ? QString() : temp + "/" + folder);

    QDir::setCurrent(oldCurrent);
    QCOMPARE(snapshot(env.root(), { "config" }), before);
}

QTEST_MAIN(PackTest)
#include "tst_pack.moc"
