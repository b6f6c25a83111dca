// "Flash Device" from the click to the banner, with real packs, the pack's tools as
// small scripts that record their command lines, and a MAC list server on 127.0.0.1.

#include "support/faketool.h"
#include "support/flashbench.h"
#include "support/httpserver.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/packbuilder.h"
#include "support/shownoutput.h"
#include "support/testenvironment.h"

#include "ui/settingskeys.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

// The rule line that opens and closes every banner. A finished transcript holds it exactly twice,
// whatever the number of filesystem attempts.
const QString Rule = "###################################";
// The serial number the Version 1 roads type. macList pairs it with WifiMac and EthMac, and roads
// expects all three written into the identity file.
const QString SerialNumber = "ZM-000123";
const QString WifiMac = "24:6F:28:00:01:23";
const QString EthMac = "24:6F:28:00:01:24";

// The banners that close a job, as they follow the tool's last output line.
QString successBanner()
{
    // Begins with a newline because the banner follows the tool's last output line. Tests match it
    // as the transcript's end, either with endsWith or as the last piece of the expected text.
    return "\n" + Rule + "\n  UPLOAD Finished Successfully!   \n" + Rule;
}

// The code is the one the failing step ended with. filesystemPhase expects 2 after every attempt
// exits with 2, 1 when the flash step exits with 1, and 9 when the tool crashes.
QString errorBanner(int code)
{
    return "\n" + Rule + "\n UPLOAD Finished With Error Code:" + QString::number(code) + "\n" +
        Rule;
}

// Builds a JSON object keyed by serial number, with each entry holding a mac_address array. The
// extra ZM-000999 entry holds two strings that are not addresses, so a lookup that picked the
// wrong entry would not yield WifiMac and EthMac.
QByteArray macList(const QString &serialNumber = SerialNumber)
{
    QJsonObject list;
    list["ZM-000999"] = QJsonObject{ { "mac_address", QJsonArray{ "x", "y" } } };
    // Keyed by the argument, so a caller can list another serial. With the default, ZM-000123 maps
    // to the two addresses roads expects.
    list[serialNumber] = QJsonObject{ { "mac_address", QJsonArray{ WifiMac, EthMac } } };
    return QJsonDocument(list).toJson();
}

// Parses the whole file and returns its top-level object. Content that is not a JSON object gives
// an empty object, so the comparison fails instead of throwing.
QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// The image tool writes the image named by its last argument, as mkspiffs does.
void makeImageToolWriteImage(FakeTool &tool)
{
    // roads expects "Creating file system" to be followed directly by "STARTING FW UPLOAD". That
    // holds only if the image tool prints nothing.
    tool.output.clear();
    // roads reads this exact text back from spiffs.bin, which shows the job flashed the image the
    // tool wrote.
    tool.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";
}

} // namespace

// Each slot drives one FlashBench through a whole job. It then checks the tools' recorded command
// lines, the boxes answered, the work folder and the transcript.
class FlashJobTest : public QObject {
    Q_OBJECT

private slots:
    void roads_data();
    void roads();
    void earlyExits_data();
    void earlyExits();
    void imageToolFailures_data();
    void imageToolFailures();
    void macListDownloads_data();
    void macListDownloads();
    void badMacEntries_data();
    void badMacEntries();
    void filesystemPhase_data();
    void filesystemPhase();
    void cancel_data();
    void cancel();
    void secondJobStartsAfresh();
    void closingWindowStopsTools_data();
    void closingWindowStopsTools();
};

// Three roads: both Version 2 filesystems, and Version 1, which needs SPIFFS. bootloader80m adds
// an 80 MHz bootloader file to the pack.
void FlashJobTest::roads_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("littleFs");
    QTest::addColumn<bool>("bootloader80m");

    QTest::newRow("Version 2, LittleFS image from the pack") << 2 << true << false;
    QTest::newRow("Version 2, SPIFFS image built") << 2 << false << true;
    QTest::newRow("Version 1, SPIFFS image built, 80 MHz") << 1 << false << true;
}

void FlashJobTest::roads()
{
    QFETCH(int, version);
    QFETCH(bool, littleFs);
    QFETCH(bool, bootloader80m);

    FlashBench bench;
    bench.access->fs_wait_ms() = 2000; // the real wait before the filesystem attempt
    HttpServer server;
    server.setReply(200, macList());
    bench.useServer(server);
    makeImageToolWriteImage(bench.imageTool);

    bench.setRoad(version, littleFs);
    // Only Version 1 reads a serial number; its MAC lookup and identity edits depend on it.
    if (version == 1)
        bench.ui->serialNumberText->setText(SerialNumber);
    bench.choosePack(littleFs);
    if (bootloader80m) {
        // Only the Version 1 road looks for the 80 MHz bootloader.
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", bench.script(bench.flashTool) },
                { "mkspiffs.exe", bench.script(bench.imageTool) },
                { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        // The pack is rewritten in place with the extra file. Its tools are still the bench's
        // recording scripts, so runs are still counted.
        pack.addFile("bootloader_qio_80m.bin", "80 MHz BOOTLOADER");
        QVERIFY(pack.write(bench.access->firmware_file()));
    }

    ModalAnswerer answerer;
    bench.flash();

    // No box at all: a successful road asks the operator nothing.
    QCOMPARE(answerer.boxes.size(), 0);
    bench.verifyEnded();

    // The tools' command lines.
    const QStringList expectedFlash = version == 1 && bootloader80m
        ? bench.flashArgs("80m", "/pack/bootloader_qio_80m.bin")
        : bench.flashArgs();
    // The flash tool runs twice: first for the application, then for the filesystem. Only Version
    // 1 with the 80 MHz file passes 80m and the pack's bootloader_qio_80m.bin. Version 2 keeps the
    // default arguments even when that file is present.
    const QList<QStringList> flashRuns = bench.flashTool.runs();
    QCOMPARE(flashRuns.size(), 2);
    QCOMPARE(flashRuns[0], expectedFlash);
    QCOMPARE(flashRuns[1], bench.filesystemArgs());
    // After the job, tool_args must equal the last run's arguments, those of the filesystem step.
    QCOMPARE(bench.access->tool_args(), bench.filesystemArgs());
    const QList<QStringList> imageRuns = bench.imageTool.runs();
    // LittleFS takes its image from the pack, so the image tool never runs; SPIFFS builds
    // spiffs.bin with exactly one run.
    if (littleFs) {
        QCOMPARE(imageRuns.size(), 0);
    } else {
        QCOMPARE(imageRuns.size(), 1);
        QCOMPARE(imageRuns[0], bench.imageArgs());
        QCOMPARE(readFile(bench.pack("/spiffs.bin")), QByteArray("SPIFFS IMAGE BUILT FROM spiff/"));
    }

    // The identity file in the work folder.
    const QString spiffsIdentity = bench.pack("/spiff/static_config.json");
    // SPIFFS and LittleFS keep the identity file at different paths under spiff/. Only the one for
    // the chosen filesystem may change.
    const QString littleFsIdentity = bench.pack("/spiff/conf/static_config.json");
    QJsonObject expectedIdentity = PackBuilder::typicalStaticConfig();
    const QJsonObject packIdentity = expectedIdentity;
    // Version 1 adds the serial number and both MAC addresses; Version 2 leaves the file exactly
    // as the pack had it.
    if (version == 1) {
        expectedIdentity["serial_number"] = SerialNumber;
        expectedIdentity["wifi_mac"] = WifiMac;
        expectedIdentity["eth_mac"] = EthMac;
    }
    QCOMPARE(readJson(littleFs ? littleFsIdentity : spiffsIdentity), expectedIdentity);
    // The other filesystem's copy must still equal the pack's, so the job edits one file only.
    QCOMPARE(readJson(littleFs ? spiffsIdentity : littleFsIdentity), packIdentity);
    // One MAC list request for Version 1, none for Version 2.
    QCOMPARE(server.requestCount(), version == 1 ? 1 : 0);

    // The transcript, as the operator reads it.
    QString expected = "...\n";
    // The transcript reads in this order: the download lines for Version 1, the image build for
    // SPIFFS, the flash output, the filesystem output and then the success banner.
    if (version == 1)
        expected += "\nConnecting to server..\nStart downloading..";
    if (!littleFs)
        expected += "\nCreating file system\n";
    expected += "STARTING FW UPLOAD\n" + FlashOutputShown + "START FILESYSTEM UPLOAD\n" +
        FilesystemOutputShown + successBanner();
    QCOMPARE(bench.console(), expected);
}

// Each row is a situation that must stop the job before any flash run; flashRuns is 0 in every
// row. The row also gives the boxes and the full transcript expected.
void FlashJobTest::earlyExits_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("littleFs");
    QTest::addColumn<QStringList>("expectedBoxes");
    QTest::addColumn<QString>("expectedConsole");
    QTest::addColumn<int>("flashRuns");

    QTest::newRow("no port") << "no port" << 2 << true
                             << QStringList{ "The device seems to be unplugged from the USB port." }
                             << "...\n"
                             << 0;
    QTest::newRow("no firmware file")
        << "no firmware" << 2 << true << QStringList{ "Please, select the firmware file." }
        << "...\n"
        << 0;
    QTest::newRow("Version 1 without serial number")
        << "no serial" << 1 << false << QStringList{ "Incomplete field Serial Number" } << "...\n"
        << 0;
    // A pack that cannot be read as expected gives ext 101 with no box. This covers content that
    // is not a ZIP, a deleted file, and a pack without kesto.conf.
    QTest::newRow("pack is not a ZIP")
        << "not a zip" << 2 << true << QStringList() << "...\n\nERROR\t ext 101\n"
        << 0;
    QTest::newRow("pack file gone")
        << "pack gone" << 2 << true << QStringList() << "...\n\nERROR\t ext 101\n"
        << 0;
    QTest::newRow("pack without kesto.conf")
        << "no kesto" << 2 << true << QStringList() << "...\n\nERROR\t ext 101\n"
        << 0;
    QTest::newRow("Version 1 pack without identity file")
        << "no identity" << 1 << false << QStringList()
        << "...\n\nConnecting to server..\nStart downloading..\nERROR\t 102\n"
        << 0;
    // Absent pack tools report Corrupted Firmware with a code per tool. It is 104 for mkspiffs,
    // 105 for uploadtool, and 109 for either LittleFS gap.
    QTest::newRow("SPIFFS pack without image tool") << "no mkspiffs" << 2 << false << QStringList()
                                                    << "...\n\nCorrupted Firmware\n\nERROR\t 104\n"
                                                    << 0;
    // Nothing runs for a pack that lacks what its road needs, not even the image tool.
    QTest::newRow("pack without flash tool") << "no uploadtool" << 2 << false << QStringList()
                                             << "...\n\nCorrupted Firmware\n\nERROR\t 105\n"
                                             << 0;
    // earlyExits lowers the pack limit to 100 for this row, so the typical pack is refused with
    // 106 before unpacking.
    QTest::newRow("pack larger than the limit")
        << "pack bomb" << 2 << true << QStringList() << "...\n\nERROR\t 106\n"
        << 0;
    // earlyExits puts an option string in place of the sketch.bin offset. The job stops with 107
    // and the flash tool never runs.
    QTest::newRow("offset that is not a number")
        << "option as offset" << 2 << true << QStringList() << "...\n\nERROR\t 107\n"
        << 0;
    QTest::newRow("no baud rate") << "no baud" << 2 << true
                                  << QStringList{ "Please, select the baud rate." } << "...\n"
                                  << 0;
    QTest::newRow("LittleFS pack without mklittlefs")
        << "no mklittlefs" << 2 << true << QStringList()
        << "...\n\nCorrupted Firmware\n\nERROR\t 109\n"
        << 0;
    QTest::newRow("LittleFS pack without image")
        << "no littlefs image" << 2 << true << QStringList()
        << "...\n\nCorrupted Firmware\n\nERROR\t 109\n"
        << 0;
    // Refused with a box, because Version 1 identity edits need SPIFFS.
    QTest::newRow("Version 1 with LittleFS")
        << "version 1 littlefs" << 1 << true
        << QStringList{ "Generation 1 devices need the SPIFFS filesystem: with LittleFS their "
                        "identity cannot reach the device." }
        << "...\n"
        << 0;
}

namespace {
// What the window's readiness rule says before any job, for the situations it refuses.
QString windowRefusal(const QString &situation)
{
    // Returns what the bench's reason must start with after "Not started: ". An empty result means
    // the window raises no refusal of its own, as for "no baud", so the job's checks answer. Every
    // situation not named here is treated as a pack the window refuses.
    if (situation == "no port")
        return "no port is chosen.";
    if (situation == "no firmware")
        return "no firmware pack is chosen.";
    if (situation == "no serial")
        return "no serial number.";
    if (situation == "no baud")
        return QString();
    // Only a prefix: the pack refusal goes on with details that startsWith ignores.
    return "the pack cannot be used: ";
}
} // namespace

void FlashJobTest::earlyExits()
{
    QFETCH(QString, situation);
    QFETCH(int, version);
    QFETCH(bool, littleFs);
    QFETCH(QStringList, expectedBoxes);
    QFETCH(QString, expectedConsole);
    QFETCH(int, flashRuns);

    FlashBench bench;
    HttpServer server;
    server.setReply(200, macList());
    bench.useServer(server);
    makeImageToolWriteImage(bench.imageTool);

    bench.setRoad(version, littleFs);
    if (version == 1)
        bench.ui->serialNumberText->setText(situation == "no serial" ? "" : SerialNumber);

    // File names that choosePack leaves out of the pack it builds.
    QStringList leaveOut;
    if (situation == "no mkspiffs")
        leaveOut << "mkspiffs.exe";
    if (situation == "no uploadtool")
        leaveOut << "uploadtool.exe";
    if (situation == "no mklittlefs")
        leaveOut << "mklittlefs.exe";
    // The LittleFS image is left out only in the "no littlefs image" row.
    bench.choosePack(situation != "no littlefs image", leaveOut);

    // Taken before any change, so the rows below overwrite or delete the very file the window has
    // chosen.
    const QString packPath = bench.access->firmware_file();
    if (situation == "no port")
        bench.ui->portBox->clear();
    if (situation == "no firmware")
        bench.access->firmware_file().clear();
    if (situation == "not a zip") {
        QFile file(packPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts with the MZ executable header, so the file is no longer a ZIP.
        file.write("MZ this is a program, not a firmware pack");
    }
    if (situation == "pack gone")
        QFile::remove(packPath);
    if (situation == "no kesto") {
        PackBuilder pack;
        pack.addFile("sketch.bin", "APP");
        QVERIFY(pack.write(packPath));
    }
    if (situation == "pack bomb")
        QSettings().setValue(Settings::PackLimitKey, 100);
    if (situation == "option as offset") {
        QJsonObject kesto = PackBuilder::typicalKestoConf();
        QJsonObject partitions = kesto["partitions"].toObject();
        // An option string in place of an offset. choosePack then rebuilds the pack with this
        // kesto.conf.
        partitions["sketch.bin"] = "--erase-all";
        kesto["partitions"] = partitions;
        bench.choosePack(true, leaveOut, kesto);
    }
    if (situation == "no baud")
        bench.ui->baudBox->clear();
    // A pack with kesto.conf and nothing else, so the identity file Version 1 edits is absent.
    if (situation == "no identity") {
        PackBuilder pack;
        pack.addFile("kesto.conf", QJsonDocument(PackBuilder::typicalKestoConf()).toJson());
        QVERIFY(pack.write(packPath));
    }

    // Something an earlier job left in the work folder.
    QDir().mkpath(bench.env.tempPath() + "/pack");
    // An empty leftover file. It must survive a window refusal and be gone once a job has started.
    QFile stale(bench.env.tempPath() + "/pack/stale.bin");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    ModalAnswerer answerer;
    bench.flash();

    // The window starts no job for choices the bench's readiness rule refuses: it says why,
    // touches nothing and runs no tool. The choices it has always asked for keep their box.
    const QString refusal = windowRefusal(situation);
    // A non-empty refusal means the window started no job: the transcript stays empty, the
    // leftover stays, and no tool runs.
    if (!refusal.isEmpty()) {
        QVERIFY2(bench.reason().startsWith("Not started: " + refusal), qPrintable(bench.reason()));
        QCOMPARE(bench.console(), QString());
        QVERIFY(QFileInfo::exists(bench.env.tempPath() + "/pack/stale.bin"));
        QCOMPARE(bench.flashTool.runs().size(), 0);
        bench.verifyEnded();
        // These three rows keep their boxes and end here. The pack refusals go on and start the
        // job directly.
        if (situation == "no port" || situation == "no firmware" || situation == "no serial") {
            QCOMPARE(answerer.texts(), expectedBoxes);
            return;
        }
        // A pack refused by the check still meets the job's own checks, whoever starts it.
        QCOMPARE(answerer.texts(), QStringList());
        // Starts the job past the window's check, so the rest of the test sees the job's own
        // refusal.
        bench.runJobAnyway();
    }

    QCOMPARE(answerer.texts(), expectedBoxes);
    // Every box an early exit shows must be titled Error!.
    for (const auto &box : answerer.boxes)
        QCOMPARE(box.title, QString("Error!"));
    // With no flash run the whole transcript must match; otherwise only its start is fixed.
    if (flashRuns == 0) {
        QCOMPARE(bench.console(), expectedConsole);
        bench.verifyEnded();
    } else {
        QVERIFY2(bench.console().startsWith(expectedConsole), qPrintable(bench.console()));
    }
    QCOMPARE(bench.flashTool.runs().size(), flashRuns);
    // Every job starts with an empty work folder.
    QVERIFY(!QFileInfo::exists(bench.env.tempPath() + "/pack/stale.bin"));
    // A refused pack is not unpacked at all.
    if (situation == "pack bomb")
        QVERIFY(!QFileInfo::exists(bench.env.tempPath() + "/pack"));
}

// Five ways the SPIFFS image tool can fail. All must end the job alike, with 103, before the flash
// tool runs.
void FlashJobTest::imageToolFailures_data()
{
    QTest::addColumn<QString>("behaviour");

    QTest::newRow("exits with 3") << "exit 3";
    QTest::newRow("crashes") << "crash";
    QTest::newRow("still running at the limit") << "hang";
    QTest::newRow("exits 0 without an image") << "no image";
    QTest::newRow("cannot be started") << "not executable";
}

void FlashJobTest::imageToolFailures()
{
    QFETCH(QString, behaviour);

    FlashBench bench;
    bench.setRoad(2, false);
    // A short limit, so the hang row reaches it within half a second.
    bench.access->image_tool_timeout_ms() = 500;

    // A partial image is written first, as a tool that fails half way would leave it.
    bench.imageTool.writesLastArgument = "HALF AN IMAGE";
    if (behaviour == "exit 3")
        bench.imageTool.exitCodes = { 3 };
    if (behaviour == "crash")
        bench.imageTool.exitCodes = { FakeTool::Crash };
    if (behaviour == "hang")
        bench.imageTool.exitCodes = { FakeTool::Hang };
    if (behaviour == "no image")
        bench.imageTool.writesLastArgument.clear();
    bench.choosePack(false);
    // The pack's mkspiffs.exe is plain text with mode 0644, without execute bits, so starting it
    // fails.
    if (behaviour == "not executable") {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", bench.script(bench.flashTool) } });
        pack.addFile("mkspiffs.exe", "not a program", 0644);
        QVERIFY(pack.write(bench.access->firmware_file()));
    }

    ModalAnswerer answerer;
    bench.flash();

    // Every row ends the same way: Corrupted Firmware, ERROR 103, no flash run and no box.
    QCOMPARE(bench.console(),
        QString("...\n\nCreating file system\n\nCorrupted Firmware\n\nERROR\t 103\n"));
    QCOMPARE(bench.flashTool.runs().size(), 0);
    // The half-written spiffs.bin must be gone, so no partial image outlives a failure.
    QVERIFY(!QFileInfo::exists(bench.pack("/spiffs.bin")));
    QCOMPARE(answerer.boxes.size(), 0);
    bench.verifyEnded();
}

// Rows cover where the MAC list comes from: the server, a local copy, or neither. downloads counts
// the requests the server saw.
void FlashJobTest::macListDownloads_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("localCopy");
    QTest::addColumn<QString>("serialNumber");
    QTest::addColumn<int>("downloads");
    QTest::addColumn<QStringList>("expectedBoxes");
    QTest::addColumn<int>("flashRuns");

    const QString connectionBox = "Check your internet connection and try again.\n\n"
                                  "The MAC list download failed: connection refused.";
    const QString serverBox = "Can't connect to the server, try again.";
    QTest::newRow("listed: one download")
        << "good" << false << SerialNumber << 1 << QStringList() << 2;
    // An unlisted serial makes two requests and then a box. A listed one is found after the first.
    QTest::newRow("unlisted: two downloads")
        << "good" << false << "ZM-404" << 2 << QStringList{ "Invalid Serial Number!" } << 0;
    // Blanks around a typed or scanned serial number are never part of it.
    QTest::newRow("blanks around it are trimmed")
        << "good" << false << " " + SerialNumber + " " << 1 << QStringList() << 2;
    // A local copy that lists the serial needs no request.
    QTest::newRow("listed in the local copy: no download")
        << "good" << true << SerialNumber << 0 << QStringList() << 2;
    // A refused connection shows two boxes in this order, connection then server, and the
    // transcript ends with ERROR 100.
    QTest::newRow("no server, no local copy")
        << "refused" << false << SerialNumber << 0 << QStringList{ connectionBox, serverBox } << 0;
    // A local copy without the serial still needs the server; when it refuses, the same two boxes
    // appear.
    QTest::newRow("not in the local copy, no server")
        << "refused" << true << "ZM-404" << 0 << QStringList{ connectionBox, serverBox } << 0;
}

void FlashJobTest::macListDownloads()
{
    QFETCH(QString, server);
    QFETCH(bool, localCopy);
    QFETCH(QString, serialNumber);
    QFETCH(int, downloads);
    QFETCH(QStringList, expectedBoxes);
    QFETCH(int, flashRuns);

    FlashBench bench;
    HttpServer http;
    http.setReply(200, macList());
    // Only the good row wires in the test server; otherwise the server setting points to a URL
    // meant to refuse connections.
    if (server == "good")
        bench.useServer(http);
    else
        QSettings().setValue(Settings::ServerKey, HttpServer::refusedBaseUrl());
    if (localCopy) {
        // The local copy goes where the bench's environment keeps the saved MAC list.
        QFile copy(bench.env.macListPath());
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(macList());
    }
    makeImageToolWriteImage(bench.imageTool);
    bench.chooseVersion1();
    bench.ui->serialNumberText->setText(serialNumber);
    bench.choosePack(false);

    ModalAnswerer answerer;
    bench.flash();

    QCOMPARE(http.requestCount(), downloads);
    QCOMPARE(answerer.texts(), expectedBoxes);
    QCOMPARE(bench.flashTool.runs().size(), flashRuns);
    if (server == "refused")
        QVERIFY(bench.console().endsWith("Start downloading..\nERROR\t 100\n"));
    bench.verifyEnded();
}

// Each row sets this serial's mac_address to something other than two colon-separated addresses.
void FlashJobTest::badMacEntries_data()
{
    QTest::addColumn<QJsonValue>("macAddress");

    QTest::newRow("a string") << QJsonValue(WifiMac);
    QTest::newRow("an empty array") << QJsonValue(QJsonArray());
    QTest::newRow("numbers") << QJsonValue(QJsonArray{ 1, 2 });
    QTest::newRow("one address") << QJsonValue(QJsonArray{ WifiMac });
    QTest::newRow("not in the usual form") << QJsonValue(QJsonArray{ "24-6F-28-00-01-23", EthMac });
}

// A generation 1 device never leaves the bench without its assigned addresses: an entry
// that does not give two MAC addresses ends the job before anything is written.
void FlashJobTest::badMacEntries()
{
    QFETCH(QJsonValue, macAddress);

    FlashBench bench;
    HttpServer http;
    // Starts from the usual list and replaces only this serial's entry, so the other entry stays.
    QJsonObject list = QJsonDocument::fromJson(macList()).object();
    list[SerialNumber] = QJsonObject{ { "mac_address", macAddress } };
    http.setReply(200, QJsonDocument(list).toJson());
    bench.useServer(http);
    makeImageToolWriteImage(bench.imageTool);
    bench.chooseVersion1();
    bench.ui->serialNumberText->setText(SerialNumber);
    bench.choosePack(false);

    ModalAnswerer answerer;
    bench.flash();

    QCOMPARE(answerer.texts(),
        QStringList{
            "The serial number " + SerialNumber + " has no valid MAC addresses in the MAC list." });
    // ERROR 108 follows the download line directly, and neither tool runs.
    QVERIFY2(bench.console().endsWith("Start downloading..\nERROR\t 108\n"),
        qPrintable(bench.console()));
    QCOMPARE(bench.flashTool.runs().size(), 0);
    QCOMPARE(bench.imageTool.runs().size(), 0);
    bench.verifyEnded();
}

void FlashJobTest::filesystemPhase_data()
{
    QTest::addColumn<QList<int>>("exitCodes"); // flash step, then each filesystem attempt
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("errorLines"); // "An error occurred: 1" of crashed tools

    // Codes are given for the flash step and then each attempt. Once the list runs out, the rows
    // expect its last code to repeat: {0, 2} gives five attempts that all exit with 2.
    QTest::newRow("success at once") << QList<int>{ 0, 0 } << 1 << successBanner() << 0;
    // Five attempts at most, and the banner carries the last exit code.
    QTest::newRow("always 2: five attempts") << QList<int>{ 0, 2 } << 5 << errorBanner(2) << 0;
    QTest::newRow("success on the third attempt")
        << QList<int>{ 0, 2, 7, 0 } << 3 << successBanner() << 0;
    QTest::newRow("an attempt crashes, the next succeeds")
        << QList<int>{ 0, FakeTool::Crash, 0 } << 2 << successBanner() << 1;
    // A crashed run is reported as code 9, with one "An error occurred: 1" line for each crash.
    QTest::newRow("every attempt crashes")
        << QList<int>{ 0, FakeTool::Crash } << 5 << errorBanner(9) << 5;
    // A failed flash step skips the filesystem phase: zero attempts.
    QTest::newRow("flash step fails: no filesystem")
        << QList<int>{ 1, 0 } << 0 << errorBanner(1) << 0;
    QTest::newRow("flash step crashes: no filesystem")
        << QList<int>{ FakeTool::Crash, 0 } << 0 << errorBanner(9) << 1;
}

void FlashJobTest::filesystemPhase()
{
    QFETCH(QList<int>, exitCodes);
    QFETCH(int, attempts);
    QFETCH(QString, ending);

    FlashBench bench;
    bench.flashTool.exitCodes = exitCodes;
    bench.choosePack(true);

    ModalAnswerer answerer;
    bench.flash();

    // One flash run plus one run per filesystem attempt.
    QCOMPARE(bench.flashTool.runs().size(), 1 + attempts);
    const QString console = bench.console();
    QVERIFY2(console.endsWith(ending), qPrintable(console));
    QCOMPARE(console.count("START FILESYSTEM UPLOAD\n"), attempts);
    // One "Retrying.." for each attempt after the first. qMax keeps the count at zero for rows
    // with no attempt.
    QCOMPARE(console.count("Retrying..\n"), qMax(0, attempts - 1));
    QFETCH(int, errorLines);
    QCOMPARE(console.count("An error occurred: 1\n"), errorLines);
    // Two rule lines mean exactly one banner, however many attempts fail.
    QCOMPARE(console.count(Rule), 2);
    bench.verifyEnded();
}

// Cancel is a second press on the upload button while the filesystem step is pending. It comes
// either during the wait before the attempt or during the attempt, and the tool may work in a
// child.
void FlashJobTest::cancel_data()
{
    QTest::addColumn<bool>("duringWait");
    QTest::addColumn<bool>("inChild"); // the tool does its work in a child process
    QTest::newRow("during an attempt") << false << false;
    QTest::newRow("during the wait before it") << true << false;
    QTest::newRow("during an attempt of a tool working in a child") << false << true;
}

void FlashJobTest::cancel()
{
    QFETCH(bool, duringWait);
    QFETCH(bool, inChild);

    FlashBench bench;
    bench.access->fs_wait_ms() = 2000;
    // The flash step succeeds and the filesystem attempt hangs, so the job stays busy until the
    // press.
    bench.flashTool.exitCodes = { 0, FakeTool::Hang };
    bench.flashTool.hangInChild = inChild;
    bench.choosePack(true);

    QString before;
    // Presses once, when due. In the wait row that is while fs_waiting holds. Otherwise it is once
    // the transcript shows "Hard resetting via RTS pin" twice and, for a child, once the child's
    // pid is known.
    auto pressWhenDue = [&] {
        // A tool working in a child is cancelled once that child runs.
        const bool due = duringWait ? bench.access->fs_waiting()
                                    : bench.console().count("Hard resetting via RTS pin") == 2 &&
                (!inChild || bench.flashTool.childPid() > 0);
        // before doubles as the pressed flag, so the timer never presses twice.
        if (!due || !before.isEmpty())
            return;
        QVERIFY(bench.access->upload_running());
        // The transcript at the moment of the press; nothing may be added after it.
        before = bench.console();
        bench.ui->uploadBtn->click();
    };
    // The wait runs its own event loop: the second press comes from a timer, as an
    // operator's click would.
    QTimer operatorHand;
    connect(&operatorHand, &QTimer::timeout, pressWhenDue);
    operatorHand.start(10);

    // This press starts the job; the timer gives the second one.
    bench.ui->uploadBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!before.isEmpty(), 20000);

    QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 20000);
    bench.verifyEnded();
    // The transcript stays as it was: no error line, no banner.
    QCOMPARE(bench.console(), before);
    // A press during the wait means the attempt never starts, so only the flash run is recorded.
    QCOMPARE(bench.flashTool.runs().size(), duringWait ? 1 : 2);
    // The attempt has been killed; it ends in a moment, without anyone waiting for it.
    if (bench.access->fs_process())
        QTRY_COMPARE(bench.access->fs_process()->state(), QProcess::NotRunning);
    // The work folder is untouched by the cancel.
    QVERIFY(QFileInfo::exists(bench.pack("/kesto.conf")));
    // Nothing the tool started goes on writing to the device.
    if (inChild) {
        // The child the tool started must end too, not only the tool itself.
        QVERIFY(bench.flashTool.childPid() > 0);
        QTRY_VERIFY(!FakeTool::running(bench.flashTool.childPid()));
    }
}

// Exit codes are consumed across both jobs. Six go to the first: the flash step and five failing
// attempts. Three go to the second: the flash step, one failure and one success.
void FlashJobTest::secondJobStartsAfresh()
{
    FlashBench bench;
    // First job: every attempt fails and the retries are used up.
    bench.flashTool.exitCodes = { 0, 2, 2, 2, 2, 2, /* second job */ 0, 2, 0 };
    bench.choosePack(true);
    bench.flash();
    QVERIFY(bench.console().endsWith("UPLOAD Finished With Error Code:2\n" + Rule));
    // Six runs: the flash step and five attempts, the most one job makes.
    QCOMPARE(bench.flashTool.runs().size(), 6);

    // Second job with another port: its own 20 arguments, and a full set of attempts.
    bench.ui->portBox->addItem("ttyUSB1", "/dev/ttyUSB1");
    // Selects the added port, whose path must replace the port argument in the second job's runs.
    bench.ui->portBox->setCurrentIndex(1);
    bench.flash();
    QVERIFY(bench.console().endsWith("  UPLOAD Finished Successfully!   \n" + Rule));
    const QList<QStringList> runs = bench.flashTool.runs();
    // Nine runs in all. The second job retried after its failure, so the first job's used-up
    // attempts did not carry over.
    QCOMPARE(runs.size(), 9);
    QStringList expected = bench.filesystemArgs();
    // Index 3 of the filesystem arguments holds the port, so it is the only argument that differs
    // from the first job's.
    expected[3] = "/dev/ttyUSB1";
    QCOMPARE(runs[7], expected);
    QCOMPARE(runs[8], expected);
    QCOMPARE(bench.access->tool_args(), expected);
}

// A single Hang code stalls the job in the flash step. 0 then Hang stalls it in the first
// filesystem attempt.
void FlashJobTest::closingWindowStopsTools_data()
{
    QTest::addColumn<QList<int>>("exitCodes");
    QTest::addColumn<bool>("inChild");
    QTest::newRow("during the flash step") << QList<int>{ FakeTool::Hang } << false;
    QTest::newRow("during a filesystem attempt") << QList<int>{ 0, FakeTool::Hang } << false;
    QTest::newRow("during the flash step of a tool working in a child")
        << QList<int>{ FakeTool::Hang } << true;
    QTest::newRow("during a filesystem attempt of a tool working in a child")
        << QList<int>{ 0, FakeTool::Hang } << true;
}

void FlashJobTest::closingWindowStopsTools()
{
    QFETCH(QList<int>, exitCodes);
    QFETCH(bool, inChild);

    FlashBench bench;
    bench.flashTool.exitCodes = exitCodes;
    bench.flashTool.hangInChild = inChild;
    bench.choosePack(true);
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(bench.window.get()));

    bench.ui->uploadBtn->click();
    // Waits until the hanging run has started, when the run count equals the number of codes
    // given.
    QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), exitCodes.size(), 20000);
    // The hanging run is the flash process with one code and the filesystem process with two.
    QProcess *running =
        exitCodes.size() == 1 ? bench.access->flash_process() : bench.access->fs_process();
    QVERIFY(running);
    QTRY_COMPARE(running->state(), QProcess::Running);
    if (inChild)
        QTRY_VERIFY(bench.flashTool.childPid() > 0);
    // Kept as a number, so the check after teardown needs no QProcess.
    const qint64 pid = running->processId();
    QVERIFY(pid > 0);

    // Closing, then destroying the accessor and the window, is all the teardown; nothing is
    // cancelled first.
    bench.window->close();
    bench.access.reset();
    bench.window.reset();

    // The tool is gone, not left behind writing to the device, with what it started.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    // The child the tool started must be gone as well.
    if (inChild)
        QTRY_VERIFY(!FakeTool::running(bench.flashTool.childPid()));
}

QTEST_MAIN(FlashJobTest)
#include "tst_flashjob.moc"
