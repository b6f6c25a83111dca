// The boot check after the last write, on a pseudo-terminal pair used as the device's port:
// the test plays the device on the other end once the job has opened the port. Also what
// the flash tool says about the chip, the same chip under two serial numbers, and the
// pack's boot_check entry as the pack check sees it.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/jobsetup.h"
#include "support/packbuilder.h"
#include "support/ptypair.h"
#include "support/testenvironment.h"

#include "flash/flashjob.h"
#include "flash/packcheck.h"
#include "runner/jobrecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Identity used by the generation-1 rows: the serial number and two MACs are what the local MAC
// list returns for that serial. ChipMac is what the fake flash tool reports, kept in lower case so
// a record written in capitals tests matching that ignores case.
const QString SerialNumber = "ZM-000123";
const QString WifiMac = "24:6F:28:00:01:23";
const QString EthMac = "24:6F:28:00:01:24";
const QString ChipMac = "24:0a:c4:00:01:10";

// Returns an empty array when the file cannot be opened, so a missing record file parses to an
// empty JSON object in lastRecord rather than failing here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The baud is given as a decimal string on purpose; packCheckShowsBootCheck shows that strings and
// numbers are both accepted for timeout_s and baud.
QJsonObject bootCheck(const QString &ready, int timeoutSeconds = 1)
{
    return QJsonObject{ { "ready", ready }, { "timeout_s", timeoutSeconds }, { "baud", "115200" } };
}

// A job on a pack whose tools are fake and whose port is the terminal end of a pty.
class BootBench {
public:
    // The fake tool keeps its state under env.root()/state, and env is declared before flashTool,
    // so env.root() is ready when flashTool is built in this initializer.
    BootBench()
        : flashTool(env.root() + "/state", "uploadtool")
    {
        QDir().mkpath(env.root() + "/state");
        QDir().mkpath(env.tempPath());
        flashTool.output = FakeTool::esptoolOutput();
        // The job's port is the terminal end of the pty, so bytes the test sends with pty.send
        // arrive as the device's boot output.
        setup = testJobSetup(env, pty.path());
    }

    // Generation 1 with its identity from a MAC list on a local server.
    void useGeneration1()
    {
        // The MAC list maps the serial number to its Wi-Fi and Ethernet MACs; the server answers
        // 200 with it, and the job fetches it from macListUrl.
        QJsonObject list{ { SerialNumber,
            QJsonObject{ { "mac_address", QJsonArray{ WifiMac, EthMac } } } } };
        server.setReply(200, QJsonDocument(list).toJson());
        setup.macListUrl = QUrl(server.baseUrl() + "/list.json");
        setup.generation = 1;
        // The SPIFFS road: the image is built with the identity in it.
        setup.littleFs = false;
        setup.serialNumber = SerialNumber;
    }

    // Writes the pack; check is its boot_check entry, none when empty.
    void writePack(const QJsonValue &check = QJsonValue())
    {
        QJsonObject kesto = PackBuilder::typicalKestoConf();
        // A default QJsonValue() is Null, so writePack() with no argument writes a pack with no
        // boot_check entry at all.
        if (!check.isUndefined() && !check.isNull())
            kesto["boot_check"] = check;
        QMap<QString, QByteArray> tools;
        const QString path = env.root() + "/script.tmp";
        flashTool.writeScript(path);
        tools["uploadtool.exe"] = readAll(path);
        tools["mklittlefs.exe"] = PackBuilder::shellScript("exit 0\n");
        tools["mkspiffs.exe"] =
            PackBuilder::shellScript("for last; do :; done; printf 'SPIFFS IMAGE' > \"$last\"\n");
        PackBuilder pack = PackBuilder::typicalPack(kesto, tools);
        pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
        QVERIFY(pack.write(setup.packFile));
    }

    FlashJob *start()
    {
        job = std::make_unique<FlashJob>(setup);
        // The spies are created before job->start() so that no phase or finished signal emitted
        // during start is missed.
        phases = std::make_unique<QSignalSpy>(job.get(), &FlashJob::phaseChanged);
        finished = std::make_unique<QSignalSpy>(job.get(), &FlashJob::finished);
        QObject::connect(
            job.get(), &FlashJob::consoleInsert, [this](const QString &text) { shown += text; });
        QObject::connect(
            job.get(), &FlashJob::progressChanged, [this](int value) { progress << value; });
        job->start();
        return job.get();
    }

    // Waits until the job has opened the port and reads the device's output.
    bool waitForBootCheck()
    {
        // Stops waiting as soon as the job reaches BootCheck or stops running; returns true only
        // in the first case, so a job that fails before the boot check fails the wait at once
        // instead of after 20 s.
        return QTest::qWaitFor(
                   [this] {
                       return job->phase() == FlashJob::Phase::BootCheck || !job->isRunning();
                   },
                   20000) &&
            job->phase() == FlashJob::Phase::BootCheck;
    }

    // Plays the device: each piece is sent once the job has shown the one before.
    bool send(const QStringList &pieces)
    {
        // Pieces go one at a time so that a marker split across pieces really arrives in separate
        // reads; an empty list returns true at once and leaves the device silent.
        for (const QString &piece : pieces) {
            const int before = shown.size();
            if (!pty.send(piece.toUtf8()))
                return false;
            // Waits for the Log pane text to grow, showing the job has read the piece, or for the
            // job to stop; each piece gets up to 10 s.
            if (!QTest::qWaitFor([&] { return shown.size() > before || !job->isRunning(); }, 10000))
                return false;
        }
        return true;
    }

    bool waitForEnd(int ms = 20000)
    {
        // Only waits if nothing has finished yet, and returns true only for exactly one finished
        // signal, so a job finishing twice also fails.
        if (finished->isEmpty())
            finished->wait(ms);
        return finished->size() == 1;
    }

    QJsonObject lastRecord() const
    {
        // The record file holds one JSON object per line; the last line belongs to the job just
        // run.
        const QList<QByteArray> lines = readAll(setup.recordPath).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    // Whether the job has let go of the port: the test can open it itself.
    bool portClosed() const
    {
        // Opening the pty end succeeds only when the job no longer holds it, so true here means
        // the port was released.
        QSerialPort port(pty.path());
        const bool opened = port.open(QIODevice::ReadWrite);
        port.close();
        return opened;
    }

    TestEnvironment env;
    PtyPair pty;
    HttpServer server;
    FakeTool flashTool;
    FlashJobSetup setup;
    // job, phases and finished stay null until start() is called; shown and progress are filled by
    // the connections made there.
    std::unique_ptr<FlashJob> job;
    std::unique_ptr<QSignalSpy> phases;
    std::unique_ptr<QSignalSpy> finished;
    QString shown;
    QList<int> progress;
};

} // namespace

class BootCheckTest : public QObject {
    Q_OBJECT

private slots:
    void bootOutputs_data();
    void bootOutputs();
    void portCannotBeOpened();
    void cancelDuringBootCheck();
    void packWithoutBootCheck_data();
    void packWithoutBootCheck();
    void packCheckShowsBootCheck_data();
    void packCheckShowsBootCheck();
    void chipFields_data();
    void chipFields();
    void sameChipUnderAnotherSerial_data();
    void sameChipUnderAnotherSerial();
};

void BootCheckTest::bootOutputs_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("ready");
    QTest::addColumn<QStringList>("pieces"); // sent one after the other
    QTest::addColumn<QString>("verdict"); // the record's boot_check
    QTest::addColumn<QString>("reasonHas");

    // A reset banner; the boot loop rows count how often its rst: marker appears.
    const QString banner = "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),boot:0x13 "
                           "(SPI_FAST_FLASH_BOOT)\r\n";
    const QString app = "I (312) app: starting\r\n";
    QTest::newRow("ready line") << 2 << "^app ready$"
                                << QStringList{ banner + app + "app ready\r\n" } << "ready"
                                << "";
    // The ready line and the serial in its named group are split over two reads: the check must
    // join reads before matching, and the captured ZM-000123 must equal SerialNumber.
    QTest::newRow("ready line split across reads")
        << 1 << "^READY serial=(?<serial>\\S+)$"
        << QStringList{ banner + "READY serial=ZM-00", "0123\n" } << "ready"
        << "";
    // The device reports its MACs in lower case while the MAC list has capitals; the verdict is
    // still ready, so identity comparison ignores case.
    QTest::newRow("identity reported, MACs in another case")
        << 1 << "READY (?<serial>\\S+) (?<wifi_mac>\\S+) (?<eth_mac>\\S+)"
        << QStringList{ banner + "READY ZM-000123 24:6f:28:00:01:23 24:6f:28:00:01:24\n" }
        << "ready"
        << "";
    QTest::newRow("another serial number")
        << 1 << "READY (?<serial>\\S+)" << QStringList{ banner + "READY ZM-000999\n" }
        << "wrong identity"
        << "reports another identity";
    // The reason names the MAC the device reported, here 24:6F:28:00:09:99.
    QTest::newRow("another Wi-Fi MAC")
        << 1 << "READY (?<wifi_mac>\\S+)" << QStringList{ banner + "READY 24:6F:28:00:09:99\n" }
        << "wrong identity"
        << "24:6F:28:00:09:99";
    // A ready line that never gets a line end is still matched.
    QTest::newRow("ready line without a line end")
        << 2 << "app ready" << QStringList{ banner + app + "app ready" } << "ready"
        << "";
    // The crash marker comes before the ready line in the same read, and the crash wins.
    QTest::newRow("panic before the ready line")
        << 2 << "app ready"
        << QStringList{ banner + "Guru Meditation Error: Core  1 panic'ed (LoadProhibited)\r\n" +
               "app ready\r\n" }
        << "crashed"
        << "crashed while starting";
    QTest::newRow("panic marker split across reads")
        << 2 << "app ready" << QStringList{ banner + "Guru Medit", "ation Error: Core 0\r\n" }
        << "crashed"
        << "crashed while starting";
    QTest::newRow("abort") << 2 << "app ready"
                           << QStringList{ banner + "abort() was called at PC 0x400d1234\n" }
                           << "crashed"
                           << "crashed while starting";
    QTest::newRow("backtrace") << 2 << "app ready"
                               << QStringList{ banner + "Backtrace: 0x4008 0x4009\n" } << "crashed"
                               << "crashed while starting";
    QTest::newRow("brownout") << 2 << "app ready"
                              << QStringList{ banner + "\r\nBrownout detector was triggered\r\n" }
                              << "brownout"
                              << "fixture's power";
    // Three banners over three reads give three resets, which counts as a boot loop even with the
    // application line between them.
    QTest::newRow("boot loop") << 2 << "app ready" << QStringList{ banner, app + banner, banner }
                               << "boot loop"
                               << "restarts over and over";
    // Three rst: markers with no line ends at all, the third split across two reads as "rst:0" and
    // "xc z".
    QTest::newRow("boot loop without line ends")
        << 2 << "app ready" << QStringList{ "rst:0x1 x rst:0xc y ", "rst:0", "xc z" } << "boot loop"
        << "restarts over and over";
    // Nothing is sent, so the 1 s timeout from bootCheck runs out with no output at all.
    QTest::newRow("nothing at all") << 2 << "app ready" << QStringList{} << "silent"
                                    << "no output from the device";
    QTest::newRow("output but no ready line")
        << 2 << "app ready" << QStringList{ banner + app } << "no ready line"
        << "did not report ready";
    // 12000 characters without a line end come before the marker, so detection neither waits for a
    // line end nor loses the marker after long output.
    QTest::newRow("output without line ends, then a panic")
        << 2 << "app ready"
        << QStringList{ QString(6000, 'x'), QString(6000, 'y') + "Guru Meditation Error" }
        << "crashed"
        << "crashed while starting";
}

void BootCheckTest::bootOutputs()
{
    QFETCH(int, generation);
    QFETCH(QString, ready);
    QFETCH(QStringList, pieces);
    QFETCH(QString, verdict);
    QFETCH(QString, reasonHas);

    BootBench bench;
    QVERIFY(bench.pty.isValid());
    if (generation == 1)
        bench.useGeneration1();
    bench.writePack(bootCheck(ready));
    bench.start();
    QVERIFY(bench.waitForBootCheck());
    QVERIFY(bench.send(pieces));
    QVERIFY(bench.waitForEnd());

    const FlashJob::Result result = bench.job->result();
    QCOMPARE(bootVerdictName(result.bootCheck), verdict);
    const QJsonObject record = bench.lastRecord();
    QCOMPARE(record["boot_check"].toString(), verdict);
    // boot_seconds is a number whenever a boot check ran, even when it failed.
    QVERIFY(record["boot_seconds"].isDouble());
    QVERIFY(bench.portClosed());
    if (verdict == "ready") {
        QCOMPARE(result.outcome, FlashJob::Outcome::Success);
        QCOMPARE(record["outcome"].toString(), QString("success"));
        QCOMPARE(bench.progress.last(), 1000);
    } else {
        QCOMPARE(result.outcome, FlashJob::Outcome::BootCheckFailed);
        QCOMPARE(result.failure, FlashJob::Failure::BootCheck);
        QCOMPARE(record["outcome"].toString(), QString("boot check failed"));
        QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
        // The device holds everything: it is not partly written, and the reason says so.
        QVERIFY(result.reason.contains(
            "The firmware is on the device, but the device failed its boot check"));
        QVERIFY(!result.partlyWritten);
        QCOMPARE(record["reason"].toString(), result.reason);
        // Progress reaches 1000 only when the boot check passes; a failed check leaves it short.
        QVERIFY(bench.progress.last() < 1000);
    }
    // What the device said is in the Log pane and in the record.
    const QString sent = pieces.join(QString()).left(200);
    // Only the first 20 characters are compared; with no pieces sent, the empty prefix is
    // trivially contained.
    QVERIFY(bench.shown.contains(sent.left(20)));
    QVERIFY(record["boot_output"].toString().startsWith(sent.left(20)));
    QVERIFY(record["console"].toString().contains("START BOOT CHECK"));
}

void BootCheckTest::portCannotBeOpened()
{
    BootBench bench;
    // A path under the test root that does not exist, so the job cannot open it for the boot
    // check; no waitForBootCheck is needed because the job ends on the open failure.
    bench.setup.portName = bench.env.root() + "/no-such-port";
    bench.setup.portData = bench.setup.portName;
    bench.writePack(bootCheck("app ready"));
    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(result.outcome, FlashJob::Outcome::BootCheckFailed);
    QCOMPARE(result.bootCheck, BootVerdict::PortError);
    QVERIFY2(result.reason.contains("could not be opened for the boot check"),
        qPrintable(result.reason));
    QVERIFY(result.reason.contains("The firmware is on the device"));
    QCOMPARE(bench.lastRecord()["boot_check"].toString(), QString("port error"));
}

void BootCheckTest::cancelDuringBootCheck()
{
    BootBench bench;
    // A 60 s timeout keeps the check from ending by itself before the cancel below.
    bench.writePack(bootCheck("app ready", 60));
    bench.start();
    QVERIFY(bench.waitForBootCheck());
    QVERIFY(bench.send({ "rst:0x1 (POWERON_RESET)\n" }));
    // The writes are over; the boot check keeps its share of the way.
    QVERIFY(bench.progress.last() >= 900);
    QVERIFY(bench.progress.last() < 1000);
    // The job still holds the port while the boot check runs, so the test cannot open it.
    QVERIFY(!bench.portClosed());

    bench.job->cancel();
    // A cancel during the boot check must end the job within 1 s, long before its 60 s timeout.
    QVERIFY(bench.waitForEnd(1000));
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(result.outcome, FlashJob::Outcome::Cancelled);
    QVERIFY(!result.partlyWritten);
    QVERIFY2(result.reason.contains("boot check"), qPrintable(result.reason));
    QVERIFY(bench.portClosed());
    const QJsonObject record = bench.lastRecord();
    QCOMPARE(record["outcome"].toString(), QString("cancelled"));
    // A cancelled check records "not checked", yet the output read so far is kept in boot_output.
    QCOMPARE(record["boot_check"].toString(), QString("not checked"));
    QVERIFY(record["boot_output"].toString().contains("POWERON_RESET"));
}

void BootCheckTest::packWithoutBootCheck_data()
{
    QTest::addColumn<bool>("required");
    QTest::newRow("not required: flashed as before") << false;
    QTest::newRow("required: refused before anything is written") << true;
}

void BootCheckTest::packWithoutBootCheck()
{
    QFETCH(bool, required);
    BootBench bench;
    bench.setup.requireBootCheck = required;
    bench.writePack();
    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(result.bootCheck, BootVerdict::NotChecked);
    if (required) {
        QCOMPARE(result.failure, FlashJob::Failure::Pack);
        // The flash tool never ran, which shows the refusal came before anything was written.
        QVERIFY(bench.flashTool.runs().isEmpty());
        QVERIFY2(result.reason.contains("requires one"), qPrintable(result.reason));
        return;
    }
    QCOMPARE(result.outcome, FlashJob::Outcome::Success);
    QVERIFY(!bench.phases->isEmpty());
    // Every phase the job emitted is checked: none of them is BootCheck.
    for (const QList<QVariant> &args : *bench.phases)
        QVERIFY(args.at(0).value<FlashJob::Phase>() != FlashJob::Phase::BootCheck);
    const QJsonObject record = bench.lastRecord();
    QCOMPARE(record["boot_check"].toString(), QString("not checked"));
    // With no boot check, boot_seconds is null rather than a number.
    QVERIFY(record["boot_seconds"].isNull());
}

void BootCheckTest::packCheckShowsBootCheck_data()
{
    QTest::addColumn<QJsonValue>("entry");
    QTest::addColumn<bool>("required");
    QTest::addColumn<QString>("problemHas"); // empty: no problem
    QTest::addColumn<QString>("shownHas");

    // Numeric timeout_s and baud are shown as "within 15 s at 115200 baud".
    QTest::newRow("numbers") << QJsonValue(QJsonObject{ { "ready", "^ready" }, { "timeout_s", 15 },
                                    { "baud", 115200 } })
                             << false << ""
                             << "within 15 s at 115200 baud";
    QTest::newRow("decimal strings, identity")
        << QJsonValue(QJsonObject{
               { "ready", "READY (?<serial>\\S+)" }, { "timeout_s", "120" }, { "baud", "74880" } })
        << false << ""
        << "reporting serial";
    // An entry with only "ready" falls back to 15 s and 115200 baud, and it meets a pack check
    // that requires one.
    QTest::newRow("defaults") << QJsonValue(QJsonObject{ { "ready", "ok" } }) << true << ""
                              << "within 15 s at 115200 baud";
    QTest::newRow("none, not required") << QJsonValue() << false << ""
                                        << "not boot-checked";
    QTest::newRow("none, required") << QJsonValue() << true << "requires one"
                                    << "";
    // The unclosed parenthesis makes the ready pattern fail to compile.
    QTest::newRow("regular expression does not compile")
        << QJsonValue(QJsonObject{ { "ready", "READY (" } }) << false
        << "not a usable regular expression"
        << "";
    // timeout_s must lie in 1 to 120 s; 0 and the string "121" are both refused.
    QTest::newRow("timeout 0") << QJsonValue(QJsonObject{ { "ready", "ok" }, { "timeout_s", 0 } })
                               << false << "outside 1 to 120 s"
                               << "";
    QTest::newRow("timeout 121") << QJsonValue(
                                        QJsonObject{ { "ready", "ok" }, { "timeout_s", "121" } })
                                 << false << "outside 1 to 120 s"
                                 << "";
    // "15s" is refused as not a whole number, while "120" in the identity row is accepted.
    QTest::newRow("timeout not a number")
        << QJsonValue(QJsonObject{ { "ready", "ok" }, { "timeout_s", "15s" } }) << false
        << "not a whole number"
        << "";
    QTest::newRow("no ready") << QJsonValue(QJsonObject{ { "timeout_s", 5 } }) << false
                              << "\"ready\" is missing"
                              << "";
    QTest::newRow("not an object") << QJsonValue("ready") << false << "not an object"
                                   << "";
}

void BootCheckTest::packCheckShowsBootCheck()
{
    QFETCH(QJsonValue, entry);
    QFETCH(bool, required);
    QFETCH(QString, problemHas);
    QFETCH(QString, shownHas);

    BootBench bench;
    bench.writePack(entry);
    // The same pack file the job would use is checked directly, with required deciding whether a
    // missing entry is a problem.
    const PackCheck check = checkPack(bench.setup.packFile, 2, true, required);
    if (problemHas.isEmpty()) {
        QVERIFY2(check.ok, qPrintable(check.problems.join('\n')));
        QVERIFY2(check.bootCheck.contains(shownHas), qPrintable(check.bootCheck));
        return;
    }
    QVERIFY(!check.ok);
    // Each bad row yields exactly one problem, the one named in problemHas.
    QCOMPARE(check.problems.size(), 1);
    QVERIFY2(check.problems.first().contains(problemHas), qPrintable(check.problems.first()));

    // The job refuses the same pack before anything is written.
    bench.setup.requireBootCheck = required;
    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().failure, FlashJob::Failure::Pack);
    QVERIFY(bench.job->result().reason.contains(problemHas));
    QVERIFY(bench.flashTool.runs().isEmpty());
}

void BootCheckTest::chipFields_data()
{
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("flashSize");

    const QStringList writes{ "Writing at 0x00010000... (50 %)", "Writing at 0x00020000... (100 %)",
        "Hash of data verified." };
    // The chip, MAC and flash size lines all come before the writes; their values become the
    // record's chip, chip_mac and flash_size.
    QTest::newRow("present") << QStringList{ "esptool.py v3.3", "Serial port /dev/ttyUSB0",
        "Connecting....", "Chip is ESP32-D0WDQ6 (revision v1.0)",
        "Features: WiFi, BT, Dual Core, 240MHz", "Crystal is 40MHz", "MAC: " + ChipMac,
        "Uploading stub...", "Configuring flash size...", "Auto-detected Flash size: 4MB" } +
            writes << "ESP32-D0WDQ6 (revision v1.0)"
                             << ChipMac << "4MB";
    // Without such lines the fields are empty strings, and the keys are still present in the
    // record.
    QTest::newRow("absent") << QStringList{ "esptool.py v3.3", "Connecting...." } + writes << ""
                            << ""
                            << "";
    QTest::newRow("unusual revision text, no flash size")
        << QStringList{ "Chip is ESP32-D0WDQ6-V3 (revision v3.0)", "MAC: 24:0A:C4:00:01:10" } +
            writes
        << "ESP32-D0WDQ6-V3 (revision v3.0)"
        << "24:0A:C4:00:01:10"
        << "";
    // The MAC and flash size lines come after the writes and are not taken, so only lines before
    // writing count.
    QTest::newRow("a later line looking like one is not taken")
        << QStringList{ "Chip is ESP32-PICO-D4 (revision 1)" } + writes +
            QStringList{ "MAC: 11:22:33:44:55:66", "Auto-detected Flash size: 8MB" }
        << "ESP32-PICO-D4 (revision 1)"
        << ""
        << "";
}

void BootCheckTest::chipFields()
{
    QFETCH(QStringList, output);
    QFETCH(QString, chip);
    QFETCH(QString, mac);
    QFETCH(QString, flashSize);

    BootBench bench;
    bench.flashTool.output = output;
    bench.writePack();
    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome, FlashJob::Outcome::Success);
    const QJsonObject record = bench.lastRecord();
    QCOMPARE(record["chip"].toString(), chip);
    QCOMPARE(record["chip_mac"].toString(), mac);
    QCOMPARE(record["flash_size"].toString(), flashSize);
    // The three keys exist even when empty, so record consumers can rely on them.
    QVERIFY(
        record.contains("chip") && record.contains("chip_mac") && record.contains("flash_size"));
    // The pane still shows the tool's output without the chip's name.
    QVERIFY(!record["console"].toString().contains("D0WDQ6"));
}

void BootCheckTest::sameChipUnderAnotherSerial_data()
{
    QTest::addColumn<QString>("earlierSerial");
    QTest::addColumn<QString>("notice");

    QTest::newRow("another serial") << "ZM-000777"
                                    << "This board was flashed before as serial ZM-000777";
    QTest::newRow("the same serial") << SerialNumber << "";
}

void BootCheckTest::sameChipUnderAnotherSerial()
{
    QFETCH(QString, earlierSerial);
    QFETCH(QString, notice);

    BootBench bench;
    bench.useGeneration1();
    bench.flashTool.output = QStringList{ "Chip is ESP32-D0WDQ6 (revision v1.0)", "MAC: " + ChipMac,
        "Writing at 0x00010000... (100 %)" };
    // An earlier job of the same chip, its MAC address in capitals, among others.
    QDir().mkpath(QFileInfo(bench.setup.recordPath).path());
    // Two earlier records: one of another chip, one of this chip with its MAC in capitals under
    // earlierSerial, so matching must ignore case.
    QFile records(bench.setup.recordPath);
    QVERIFY(records.open(QIODevice::WriteOnly));
    records.write(QJsonDocument(QJsonObject{ { "serial_number", "ZM-000001" },
                                    { "chip_mac", "24:0a:c4:00:09:99" }, { "outcome", "success" } })
                      .toJson(QJsonDocument::Compact) +
        '\n');
    records.write(QJsonDocument(QJsonObject{ { "serial_number", earlierSerial },
                                    { "chip_mac", ChipMac.toUpper() }, { "outcome", "success" } })
                      .toJson(QJsonDocument::Compact) +
        '\n');
    records.close();

    bench.writePack();
    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    // The verdict is the job's own.
    QCOMPARE(result.outcome, FlashJob::Outcome::Success);
    QCOMPARE(result.notice, notice);
    const QJsonObject record = bench.lastRecord();
    // The record keeps the MAC as the tool reported it, in lower case, not the capitals of the
    // earlier record.
    QCOMPARE(record["chip_mac"].toString(), ChipMac);
    // chip_seen_as names the earlier serial only when it differs; under the same serial there is
    // neither notice nor chip_seen_as.
    QCOMPARE(record["chip_seen_as"].toString(), notice.isEmpty() ? QString() : earlierSerial);
}

QTEST_GUILESS_MAIN(BootCheckTest)
#include "tst_bootcheck.moc"
