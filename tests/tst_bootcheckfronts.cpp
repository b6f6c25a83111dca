// The boot check as the window, the station and the command line show it: a pack with a
// boot_check entry, the device played on a pseudo-terminal pair used as the port.

#include "support/faketool.h"
#include "support/flashbench.h"
#include "support/httpserver.h"
#include "support/packbuilder.h"
#include "support/ptypair.h"
#include "support/testenvironment.h"

#include "app/stationwindow.h"
#include "ui/resultpanel.h"
#include "ui/stationpanel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QtTest>

namespace {

// Path of the command-line program, given to the build as a macro.
const QString FlashProgram = QStringLiteral(ZORADEDOR_FLASH_PATH);
// One reset banner; three in a row make the boot loop row.
const QString Banner = "rst:0x1 (POWERON_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";

QJsonObject kestoWithBootCheck()
{
    QJsonObject kesto = PackBuilder::typicalKestoConf();
    // The ready line must be the whole line "app ready", and the device gets 20 s to send it.
    kesto["boot_check"] = QJsonObject{ { "ready", "^app ready$" }, { "timeout_s", 20 } };
    return kesto;
}

// A pack whose flash tool passes at once, with the boot check above.
bool writePack(const QString &path)
{
    // The flash tool prints a chip line and a MAC line before its one write and exits 0, so every
    // job reaches the boot check quickly.
    PackBuilder pack = PackBuilder::typicalPack(kestoWithBootCheck(),
        { { "uploadtool.exe",
              PackBuilder::shellScript("echo 'Chip is ESP32-D0WDQ6 (revision v1.0)'\n"
                                       "echo 'MAC: 24:0a:c4:00:01:10'\n"
                                       "echo 'Writing at 0x00010000... (100 %)'\n"
                                       "exit 0\n") },
            { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") },
            // Generation 1 goes the SPIFFS road: the image is built with the identity in it.
            { "mkspiffs.exe",
                PackBuilder::shellScript(
                    "for last; do :; done; printf 'SPIFFS IMAGE' > \"$last\"\n") } });
    pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
    return pack.write(path);
}

QString labelText(QWidget *parent, const char *name)
{
    // Finds the label by its object name among all descendants of parent.
    return parent->findChild<QLabel *>(name)->text();
}

} // namespace

class BootCheckFrontsTest : public QObject {
    Q_OBJECT

private slots:
    void window_data();
    void window();
    void station();
    void commandLine_data();
    void commandLine();
    void noticeBesideResult();
};

void BootCheckFrontsTest::window_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("reasonHas");

    QTest::newRow("ready") << Banner + "app ready\r\n"
                           << "PASS \u2013 booted"
                           << "It booted and reported ready.";
    QTest::newRow("boot loop") << Banner + Banner + Banner << "FAIL"
                               << "the device restarts over and over";
}

void BootCheckFrontsTest::window()
{
    QFETCH(QString, output);
    QFETCH(QString, shown);
    QFETCH(QString, reasonHas);

    PtyPair pty;
    QVERIFY(pty.isValid());
    FlashBench bench;
    // The listed ports are replaced by the pty alone, with its path as the item's data, so the
    // window flashes to the pty.
    bench.ui->portBox->clear();
    bench.ui->portBox->addItem("pts", pty.path());
    const QString pack = bench.env.root() + "/firmware.bin";
    QVERIFY(writePack(pack));
    bench.access->firmware_file() = pack;

    bench.ui->uploadBtn->click();
    // The job is created only after the click, so the wait checks that it exists before reading
    // its phase.
    QTRY_VERIFY_WITH_TIMEOUT(
        bench.access->job() && bench.access->job()->phase() == FlashJob::Phase::BootCheck, 20000);
    QVERIFY(labelText(bench.window.get(), "reasonLabel").startsWith("Boot check"));
    // While the boot check runs the button cancels it.
    QCOMPARE(bench.ui->uploadBtn->text(), QString("Cancel boot check"));
    QVERIFY(pty.send(output.toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 20000);

    QCOMPARE(labelText(bench.window.get(), "resultLabel"), shown);
    const QString reason = labelText(bench.window.get(), "reasonLabel");
    QVERIFY2(reason.contains(reasonHas), qPrintable(reason));
    QVERIFY(bench.console().contains("POWERON_RESET"));
}

void BootCheckFrontsTest::station()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    TestEnvironment env;
    // Settings::setApplicationIdentity is called before the default QSettings() below, which
    // writes station/ports so the station makes one panel for "pts".
    Settings::setApplicationIdentity();
    const QString pack = env.root() + "/firmware.bin";
    QVERIFY(writePack(pack));
    // The lister captures pty by reference; it is cleared after the station is destroyed and
    // before pty goes out of scope.
    StationWindow::setPortLister([&] { return QList<StationPort>{ { "pts", pty.path() } }; });
    QSettings().setValue("station/ports", QStringList{ "pts" });
    auto station = std::make_unique<StationWindow>();
    station->setPackFile(pack);
    // A 20 ms filesystem pause keeps the job short; it is set before any start.
    station->jobDefaults().filesystemPauseMs = 20;
    station->show();
    QCOMPARE(station->panels().size(), 1);
    StationPanel *panel = station->panels().first();

    panel->controls().startButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        panel->job() && panel->job()->phase() == FlashJob::Phase::BootCheck, 20000);
    QVERIFY(pty.send((Banner + "app ready\n").toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isRunning(), 20000);
    QCOMPARE(labelText(panel->resultPanel(), "resultLabel"), QString("PASS \u2013 booted"));
    // passed() counts this one successful job.
    QCOMPARE(panel->passed(), 1);
    station.reset();
    StationWindow::setPortLister({});
}

void BootCheckFrontsTest::commandLine_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");

    QTest::newRow("ready") << 2 << Banner + "app ready\n" << 0 << "PASS \u2013 booted";
    QTest::newRow("ready, the chip flashed before under another serial")
        << 1 << Banner + "app ready\n"
        << 0 << "PASS \u2013 booted";
    QTest::newRow("crash") << 2 << Banner + "Guru Meditation Error: Core 0 panic'ed\n"
                           << 9
                           << "FAIL: The firmware is on the device, but the device failed its "
                              "boot check: the firmware crashed while starting.";
}

void BootCheckFrontsTest::commandLine()
{
    QFETCH(int, generation);
    QFETCH(QString, output);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);

    PtyPair pty;
    QVERIFY(pty.isValid());
    TestEnvironment env;
    const QString pack = env.root() + "/firmware.bin";
    QVERIFY(writePack(pack));
    // --json makes the program print the record as its last line on standard output, which
    // commandLine parses below.
    QStringList arguments{ "--port", pty.path(), "--pack", pack, "--data-dir", env.dataFolder(),
        "--fs-pause-ms", "20", "--json" };
    HttpServer server;
    if (generation == 1) {
        const QJsonObject entry{ { "mac_address",
            QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } };
        // Generation 1 fetches the MACs for ZM-000123 from this server and builds the SPIFFS image
        // with them.
        server.setReply(200, QJsonDocument(QJsonObject{ { "ZM-000123", entry } }).toJson());
        arguments << "--generation"
                  << "1"
                  << "--filesystem"
                  << "spiffs"
                  << "--serial"
                  << "ZM-000123"
                  << "--server" << server.baseUrl();
        // The same chip in the record under another serial number.
        QDir().mkpath(env.dataFolder() + "/logs");
        // One earlier record gives the same chip MAC as the fake tool under ZM-000777, so the
        // program must report the notice.
        QFile record(env.dataFolder() + "/logs/jobs.jsonl");
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(R"({"serial_number":"ZM-000777","chip_mac":"24:0a:c4:00:01:10"})"
                     "\n");
    }
    QProcess cli;
    QString err;
    // Standard error is gathered as it comes, because the test waits for "Boot check" in it before
    // playing the device.
    QObject::connect(&cli, &QProcess::readyReadStandardError,
        [&] { err += QString::fromUtf8(cli.readAllStandardError()); });
    cli.start(FlashProgram, arguments);
    // The phase is reported once the port is open.
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("Boot check"), 20000);
    QVERIFY(pty.send(output.toUtf8()));
    // The local server answers from this event loop while the program runs.
    QTRY_VERIFY_WITH_TIMEOUT(cli.state() == QProcess::NotRunning, 30000);
    // Exit code 0 for a pass, 9 for the crash row.
    QCOMPARE(cli.exitCode(), exitCode);
    QVERIFY2(err.contains("This board was flashed before as serial ZM-000777") == (generation == 1),
        qPrintable(err));
    // The last line of standard output is the JSON record; the line before it carries the verdict.
    QStringList out = QString::fromUtf8(cli.readAllStandardOutput()).trimmed().split('\n');
    const QJsonObject record = QJsonDocument::fromJson(out.takeLast().toUtf8()).object();
    QVERIFY2(out.last().startsWith(verdict), qPrintable(out.last()));
    QCOMPARE(
        record["boot_check"].toString(), exitCode == 0 ? QString("ready") : QString("crashed"));
}

// The notice stands beside whatever the result is; PASS says whether the device booted.
void BootCheckFrontsTest::noticeBesideResult()
{
    // No job is run: showResult is fed a hand-made result, so only the panel's display is tested.
    ResultPanel panel;
    FlashJob::Result result;
    result.outcome = FlashJob::Outcome::Success;
    result.notice = "This board was flashed before as serial ZM-000777";
    panel.showResult(result);
    // With outcome Success and no boot check set, PASS reads "not boot-checked", and the notice
    // ends the reason line.
    QCOMPARE(labelText(&panel, "resultLabel"), QString("PASS \u2013 not boot-checked"));
    QVERIFY(labelText(&panel, "reasonLabel").endsWith(result.notice));

    // The same notice is kept for a failed boot check: the reason label still ends with it after
    // the failure reason.
    result.outcome = FlashJob::Outcome::BootCheckFailed;
    result.failure = FlashJob::Failure::BootCheck;
    result.bootCheck = BootVerdict::Silent;
    result.reason = "The firmware is on the device, but the device failed its boot check.";
    panel.showResult(result);
    QCOMPARE(labelText(&panel, "resultLabel"), QString("FAIL"));
    QVERIFY(labelText(&panel, "reasonLabel").contains(result.reason));
    QVERIFY(labelText(&panel, "reasonLabel").endsWith(result.notice));
}

QTEST_MAIN(BootCheckFrontsTest)
#include "tst_bootcheckfronts.moc"
