// The bench session the window, the station and the command line share: one readiness rule
// with the same words in every front end, one claim per port across processes, and one
// history of flashed serial numbers across processes.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "app/stationwindow.h"
#include "session/benchsession.h"
#include "session/portclaim.h"
#include "ui/resultpanel.h"
#include "ui/settingskeys.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <signal.h>

namespace {

const QString FlashProgram = QStringLiteral(ZORADEDOR_FLASH_PATH);
const QString Port = QStringLiteral("/dev/ttyUSB0");
const QString PortName = QStringLiteral("ttyUSB0");
const QString SerialNumber = QStringLiteral("ZM-000123");
const QString OtherSerialNumber = QStringLiteral("ZM-000124");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool appendLine(const QString &path, const QJsonObject &record)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::Append) &&
        file.write(QJsonDocument(record).toJson(QJsonDocument::Compact) + "\n") > 0;
}

// What a result panel says after a click that did not start a job; empty after a PASS.
QString verdictOf(const ResultPanel *panel)
{
    if (panel->state() == ResultPanel::State::Pass)
        return QString();
    const QString reason = panel->reason().section('\n', 0, 0);
    const QString prefix = QStringLiteral("Not started: ");
    return reason.startsWith(prefix) ? reason.mid(prefix.size()) : QStringLiteral("?") + reason;
}

// One bench: an account of its own, a pack whose flash tool can be held in its flash step,
// and the maker's server with the device's MAC addresses.
class Bench {
public:
    Bench()
        : flashTool(env.root() + "/state", "uploadtool")
    {
        QDir().mkpath(env.root() + "/state");
        Settings::setApplicationIdentity();
        flashTool.output = FakeTool::esptoolOutput();
        QJsonObject list;
        list[SerialNumber] = QJsonObject{ { "mac_address",
            QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } };
        list[OtherSerialNumber] = QJsonObject{ { "mac_address",
            QJsonArray{ "24:6F:28:00:01:25", "24:6F:28:00:01:26" } } };
        server.setReply(200, QJsonDocument(list).toJson());
        QSettings().setValue(Settings::ServerKey, server.baseUrl());
    }

    ~Bench() { StationWindow::setPortLister({}); }

    bool writePack()
    {
        const QString script = env.root() + "/script.tmp";
        flashTool.writeScript(script);
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", readFile(script) },
                { "mkspiffs.exe",
                    PackBuilder::shellScript("for last in \"$@\"; do :; done\n"
                                             "echo IMAGE > \"$last\"\n") },
                { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
        return pack.write(packPath());
    }
    void releaseFlashTool() const
    {
        QFile release(flashTool.releasePath());
        release.open(QIODevice::WriteOnly);
    }

    QString packPath() const { return env.root() + "/firmware.bin"; }
    DataFolder folder() const { return DataFolder(env.dataFolder()); }

    // The main window on the bench's port, with the pack, generation and serial number.
    std::unique_ptr<MainWindow> window(
        int generation, const QString &serial, bool withPort = true, bool connected = true)
    {
        auto window = std::make_unique<MainWindow>();
        MainWindowAccess access(*window);
        access.fs_wait_ms() = 20;
        access.ui()->portBox->clear();
        if (withPort)
            access.ui()->portBox->addItem(PortName, connected ? Port : QString());
        access.ui()->versionBox->setCurrentIndex(generation == 1 ? 1 : 0);
        access.ui()->serialNumberText->setText(serial);
        access.firmware_file() = QFileInfo::exists(packPath()) ? packPath() : QString();
        // The pack check that follows a change of the road has shown its result.
        QCoreApplication::processEvents();
        return window;
    }

    // A station with one panel on the bench's port.
    std::unique_ptr<StationWindow> station(
        int generation, const QString &serial, bool withPort = true, bool connected = true)
    {
        const QList<StationPort> ports =
            withPort && connected ? QList<StationPort>{ { PortName, Port } } : QList<StationPort>();
        StationWindow::setPortLister([ports] { return ports; });
        QSettings().setValue("station/ports", withPort ? QStringList{ PortName } : QStringList());
        auto station = std::make_unique<StationWindow>();
        station->setAttribute(Qt::WA_DeleteOnClose, false);
        station->jobDefaults().filesystemPauseMs = 20;
        station->setGeneration(generation);
        if (QFileInfo::exists(packPath()))
            station->setPackFile(packPath());
        station->panels().first()->controls().serialField->setText(serial);
        return station;
    }

    // zoradedor-flash's arguments for the bench, with the port, pack, generation and serial.
    QStringList cliArguments(
        int generation, const QString &serial, bool withPort = true, bool again = false) const
    {
        QStringList arguments{ "--data-dir", env.dataFolder(), "--server", server.baseUrl(),
            "--fs-pause-ms", "20", "--generation", QString::number(generation) };
        if (withPort)
            arguments << "--port" << Port;
        if (QFileInfo::exists(packPath()))
            arguments << "--pack" << packPath();
        if (!serial.isEmpty())
            arguments << "--serial" << serial;
        if (again)
            arguments << "--again";
        return arguments;
    }

    TestEnvironment env;
    FakeTool flashTool;
    HttpServer server;
};

// zoradedor-flash in a process of its own; the event loop goes on meanwhile, so that the
// server here answers it.
class Cli {
public:
    explicit Cli(const QStringList &arguments) { process.start(FlashProgram, arguments); }
    ~Cli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool finish()
    {
        QDeadlineTimer deadline(60000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        out = QString::fromUtf8(process.readAllStandardOutput());
        return process.state() == QProcess::NotRunning;
    }
    // What the run came to: empty after PASS, else its refusal or failure.
    QString verdict() const
    {
        const QString first = out.section('\n', 0, 0);
        if (process.exitCode() == 0)
            return QString();
        return first.startsWith("FAIL: ") ? first.mid(6) : "?" + out;
    }
    QProcess process;
    QString out;
};

QString windowVerdict(MainWindow &window)
{
    MainWindowAccess access(window);
    access.ui()->uploadBtn->click();
    if (!QTest::qWaitFor([&] { return !access.job_running(); }, 30000))
        return "still running";
    return verdictOf(access.result_panel());
}

QString stationVerdict(StationWindow &station)
{
    station.startAll();
    if (!QTest::qWaitFor([&] { return !station.anyRunning(); }, 30000))
        return "still running";
    return verdictOf(station.panels().first()->resultPanel());
}

} // namespace

class SessionTest : public QObject {
    Q_OBJECT

private slots:
    void readinessRule_data();
    void readinessRule();
    void sameVerdictInEveryFrontEnd_data();
    void sameVerdictInEveryFrontEnd();
    void portClaimedAcrossProcesses_data();
    void portClaimedAcrossProcesses();
    void claimGoneWithItsProcess();
    void historySharedAcrossProcesses();
    void historyReadAsItGrows();
    void replacedPackCheckedAgain();
};

// The rule itself, in its order: the first reason that applies is the one given.
void SessionTest::readinessRule_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("text");

    QTest::newRow("ready") << "" << int(Readiness::Ready) << int(Readiness::None) << "";
    QTest::newRow("no port, no pack") << "no port,no pack" << int(Readiness::Refused)
                                      << int(Readiness::NoPort) << "no port is chosen.";
    QTest::newRow("not connected")
        << "not connected" << int(Readiness::Refused) << int(Readiness::PortNotConnected)
        << "the port ttyUSB0 is not connected.";
    QTest::newRow("in use, bad pack")
        << "in use,bad pack" << int(Readiness::Refused) << int(Readiness::PortInUse)
        << "the port /dev/ttyUSB0 is in use by another job.";
    QTest::newRow("no pack, no serial") << "no pack,no serial" << int(Readiness::Refused)
                                        << int(Readiness::NoPack) << "no firmware pack is chosen.";
    QTest::newRow("bad pack, no serial")
        << "bad pack,no serial" << int(Readiness::Refused) << int(Readiness::PackUnusable)
        << "the pack cannot be used: The pack holds no kesto.conf.";
    QTest::newRow("no serial, same port") << "no serial,same port" << int(Readiness::Refused)
                                          << int(Readiness::NoSerialNumber) << "no serial number.";
    QTest::newRow("same port") << "same port" << int(Readiness::Refused) << int(Readiness::SamePort)
                               << "panel 2 has the same port ttyUSB0.";
    QTest::newRow("same serial, flashed before")
        << "same serial,flashed before" << int(Readiness::Refused)
        << int(Readiness::SameSerialNumber) << "panel 2 has the same serial number ZM-000123.";
    QTest::newRow("flashed before")
        << "flashed before" << int(Readiness::FlashedBefore) << int(Readiness::SerialFlashedBefore)
        << "serial number ZM-000123 was flashed before.";
}

void SessionTest::readinessRule()
{
    QFETCH(QString, situation);
    QFETCH(int, verdict);
    QFETCH(int, reason);
    QFETCH(QString, text);
    const QStringList is = situation.split(',');

    BenchChoices choices;
    choices.portName = is.contains("no port") ? QString() : PortName;
    choices.portData = is.contains("no port") || is.contains("not connected") ? QString() : Port;
    choices.setGeneration(1);
    choices.packFile = is.contains("no pack") ? QString() : QStringLiteral("firmware.bin");
    choices.setSerialNumber(is.contains("no serial") ? QStringLiteral("  ") : "  " + SerialNumber);
    ReadinessFacts facts;
    facts.pack.ok = !is.contains("bad pack");
    if (!facts.pack.ok)
        facts.pack.problems << "The pack holds no kesto.conf.";
    facts.portFree = !is.contains("in use");
    facts.flashedBefore = is.contains("flashed before");
    BenchChoices other = choices;
    other.panel = "2";
    other.portName = is.contains("same port") ? PortName : QStringLiteral("ttyUSB1");
    other.serialNumber = is.contains("same serial") ? SerialNumber : OtherSerialNumber;
    facts.others << other;

    const Readiness ready = readiness(choices, facts);
    QCOMPARE(int(ready.verdict), verdict);
    QCOMPARE(int(ready.reason), reason);
    QCOMPARE(ready.text, text);
}

// The same situation in the window, the station and on the command line: the same verdict
// in the same words. A serial number flashed before is asked about (answered No here) in
// the windows and refused on the command line.
void SessionTest::sameVerdictInEveryFrontEnd_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("verdict"); // empty: started, and passed
    QTest::addColumn<bool>("onCommandLine"); // the command line can be in the situation

    QTest::newRow("ready") << "ready"
                           << "" << true;
    QTest::newRow("no port") << "no port"
                             << "no port is chosen." << true;
    QTest::newRow("port not connected") << "not connected"
                                        << "the port ttyUSB0 is not connected." << false;
    QTest::newRow("port in use") << "in use"
                                 << "the port /dev/ttyUSB0 is in use by another job." << true;
    QTest::newRow("no pack") << "no pack"
                             << "no firmware pack is chosen." << true;
    QTest::newRow("unusable pack") << "bad pack"
                                   << "the pack cannot be used: " << true;
    QTest::newRow("no serial number") << "no serial"
                                      << "no serial number." << true;
    QTest::newRow("flashed before") << "flashed before"
                                    << "serial number ZM-000123 was flashed before." << true;
}

void SessionTest::sameVerdictInEveryFrontEnd()
{
    QFETCH(QString, situation);
    QFETCH(QString, verdict);
    QFETCH(bool, onCommandLine);

    Bench bench;
    if (situation != "no pack")
        QVERIFY(bench.writePack());
    if (situation == "bad pack") {
        QFile pack(bench.packPath());
        QVERIFY(pack.open(QIODevice::WriteOnly));
        pack.write("MZ this is a program, not a firmware pack");
    }
    const int generation = situation == "no serial" || situation == "flashed before" ? 1 : 2;
    const QString serial = generation == 1 && situation != "no serial" ? SerialNumber : QString();
    if (situation == "flashed before")
        QVERIFY(appendLine(bench.folder().record(),
            { { "serial_number", SerialNumber }, { "outcome", "success" } }));
    PortClaim other;
    if (situation == "in use")
        QCOMPARE(other.claim(bench.folder().portLock(Port)), PortClaim::Claimed);
    const bool withPort = situation != "no port";
    const bool connected = situation != "not connected";

    ModalAnswerer answerer;
    answerer.setAnswer(QMessageBox::No);
    QStringList verdicts;
    {
        auto window = bench.window(generation, serial, withPort, connected);
        verdicts << windowVerdict(*window);
    }
    {
        auto station = bench.station(generation, serial, withPort, connected);
        verdicts << stationVerdict(*station);
    }
    if (onCommandLine) {
        Cli cli(bench.cliArguments(generation, serial, withPort));
        QVERIFY(cli.finish());
        verdicts << cli.verdict();
    }

    for (const QString &given : verdicts) {
        QVERIFY2(given == verdicts.first(), qPrintable(verdicts.join(" | ")));
        QVERIFY2(verdict.isEmpty() ? given.isEmpty() : given.startsWith(verdict),
            qPrintable(verdicts.join(" | ")));
    }
    // Only a job that was ready ran the flash tool (twice: firmware and filesystem).
    QCOMPARE(bench.flashTool.runs().size(), verdict.isEmpty() ? 2 * verdicts.size() : 0);
}

// A port written by a job of one program is refused to every other program's jobs until
// that job has ended.
void SessionTest::portClaimedAcrossProcesses_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("refused");

    QTest::newRow("station job, then the command line") << "station"
                                                        << "command line";
    QTest::newRow("window job, then the command line") << "window"
                                                       << "command line";
    QTest::newRow("command line, then a station job") << "command line"
                                                      << "station";
    QTest::newRow("command line, then the window") << "command line"
                                                   << "window";
}

void SessionTest::portClaimedAcrossProcesses()
{
    QFETCH(QString, holder);
    QFETCH(QString, refused);

    Bench bench;
    // The first run of the flash tool waits in the firmware write until released.
    bench.flashTool.exitCodes = { FakeTool::Release, 0 };
    QVERIFY(bench.writePack());
    const QString inUse = "the port " + Port + " is in use by another job.";

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<StationWindow> station;
    std::unique_ptr<Cli> cli;
    if (holder == "station") {
        station = bench.station(2, QString());
        station->startAll();
    } else if (holder == "window") {
        window = bench.window(2, QString());
        MainWindowAccess(*window).ui()->uploadBtn->click();
    } else {
        cli = std::make_unique<Cli>(bench.cliArguments(2, QString()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), 1, 30000);

    ModalAnswerer answerer;
    if (refused == "command line") {
        Cli second(bench.cliArguments(2, QString()));
        QVERIFY(second.finish());
        QCOMPARE(second.process.exitCode(), 8);
        QCOMPARE(second.verdict(), inUse);
    } else if (refused == "station") {
        station = bench.station(2, QString());
        QCOMPARE(stationVerdict(*station), inUse);
    } else {
        window = bench.window(2, QString());
        QCOMPARE(windowVerdict(*window), inUse);
        QCOMPARE(
            answerer.texts(), QStringList{ "The port " + Port + " is in use by another job." });
    }
    // The refused job ran no tool; the holder still writes.
    QCOMPARE(bench.flashTool.runs().size(), 1);

    // Once the holder's job has ended the port is free again for the other program.
    bench.releaseFlashTool();
    if (holder == "station") {
        QTRY_VERIFY_WITH_TIMEOUT(!station->anyRunning(), 30000);
        QCOMPARE(verdictOf(station->panels().first()->resultPanel()), QString());
    } else if (holder == "window") {
        QTRY_VERIFY_WITH_TIMEOUT(!MainWindowAccess(*window).job_running(), 30000);
    } else {
        QVERIFY(cli->finish());
        QCOMPARE(cli->process.exitCode(), 0);
    }
    if (refused == "command line") {
        Cli again(bench.cliArguments(2, QString()));
        QVERIFY(again.finish());
        QCOMPARE(again.verdict(), QString());
    } else if (refused == "station") {
        QCOMPARE(stationVerdict(*station), QString());
    } else {
        QCOMPARE(windowVerdict(*window), QString());
    }
}

// The claim is a lock the system drops with its process: a run killed in its flash step
// leaves the port free, its lock file notwithstanding.
void SessionTest::claimGoneWithItsProcess()
{
    Bench bench;
    bench.flashTool.exitCodes = { FakeTool::Release };
    QVERIFY(bench.writePack());
    BenchChoices choices;
    choices.portName = PortName;
    choices.portData = Port;
    choices.packFile = bench.packPath();
    BenchSession session(bench.folder());

    Cli cli(bench.cliArguments(2, QString()));
    QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), 1, 30000);
    QCOMPARE(session.readiness(choices).reason, Readiness::PortInUse);

    ::kill(pid_t(cli.process.processId()), SIGKILL);
    QVERIFY(cli.finish());
    QVERIFY(QFileInfo::exists(bench.folder().portLock(Port)));
    QCOMPARE(session.readiness(choices).reason, Readiness::None);
    // The tool the killed run left behind ends too.
    bench.releaseFlashTool();
}

// A serial number flashed by one program is asked about in another that was already open,
// and refused on the command line unless it is told to flash it again.
void SessionTest::historySharedAcrossProcesses()
{
    Bench bench;
    QVERIFY(bench.writePack());
    ModalAnswerer answerer;
    answerer.setAnswer(QMessageBox::No);

    // The station has read the record before the command line flashes the device.
    auto station = bench.station(1, SerialNumber);
    BenchSession reader(bench.folder());
    BenchChoices choices;
    choices.setGeneration(1);
    choices.setSerialNumber(SerialNumber);
    QVERIFY(!reader.history().contains(SerialNumber));
    {
        Cli cli(bench.cliArguments(1, SerialNumber));
        QVERIFY(cli.finish());
        QCOMPARE(cli.verdict(), QString());
    }
    QVERIFY(reader.history().contains(SerialNumber));
    QCOMPARE(stationVerdict(*station), "serial number " + SerialNumber + " was flashed before.");
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].icon, int(QMessageBox::Question));

    // The window flashes another device; the command line then refuses it, unless told.
    auto window = bench.window(1, OtherSerialNumber);
    QCOMPARE(windowVerdict(*window), QString());
    {
        Cli cli(bench.cliArguments(1, OtherSerialNumber));
        QVERIFY(cli.finish());
        QCOMPARE(cli.process.exitCode(), 11);
        QCOMPARE(cli.verdict(), "serial number " + OtherSerialNumber + " was flashed before.");
    }
    {
        Cli cli(bench.cliArguments(1, OtherSerialNumber, true, true));
        QVERIFY(cli.finish());
        QCOMPARE(cli.verdict(), QString());
    }
    QCOMPARE(answerer.boxes.size(), 1);
}

// The record is read from where the last question left it: lines appended since count, a
// line still being written counts once it is whole, a replaced record is read again.
void SessionTest::historyReadAsItGrows()
{
    TestEnvironment env;
    const QString path = env.root() + "/jobs.jsonl";
    FlashHistory history(path);
    QVERIFY(!history.contains(SerialNumber));

    QVERIFY(appendLine(path, { { "serial_number", "ZM-1" }, { "outcome", "error banner" } }));
    QVERIFY(appendLine(path, { { "serial_number", SerialNumber }, { "outcome", "success" } }));
    QVERIFY(history.contains(SerialNumber));
    QVERIFY(!history.contains("ZM-1"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    const QByteArray line = QJsonDocument(
        QJsonObject{ { "serial_number", OtherSerialNumber },
            { "outcome",
                "success" } }).toJson(QJsonDocument::Compact);
    file.write(line.left(10));
    file.flush();
    QVERIFY(!history.contains(OtherSerialNumber));
    file.write(line.mid(10) + "\n");
    file.close();
    QVERIFY(history.contains(OtherSerialNumber));

    // A new, shorter record: what the old one said is forgotten.
    QVERIFY(QFile::remove(path));
    QVERIFY(appendLine(path, { { "serial_number", "ZM-2" }, { "outcome", "success" } }));
    QVERIFY(history.contains("ZM-2"));
    QVERIFY(!history.contains(SerialNumber));
}

// A pack replaced at the same path by another of the same size, its modification time kept
// (as a copy that keeps the times makes it), is checked again: the summary names the new
// bytes, not the ones checked before.
void SessionTest::replacedPackCheckedAgain()
{
    TestEnvironment env;
    const QString pack = env.root() + "/firmware.bin";
    const auto write = [&](const QByteArray &note) {
        return PackBuilder::typicalPack()
            .setCompressed(false)
            .addFile("note.txt", note)
            .write(pack);
    };
    const auto hashPrefix = [&] {
        return QString(
            QCryptographicHash::hash(readFile(pack), QCryptographicHash::Sha256).toHex().left(12));
    };
    PackPolicy policy;
    QVERIFY(write("first pack"));
    const QString first = policy.check(pack, 2, true).summary;
    QVERIFY2(first.contains(hashPrefix()), qPrintable(first));

    const qint64 size = QFileInfo(pack).size();
    const QDateTime modified = QFileInfo(pack).lastModified();
    // The file's times are taken at the system clock's tick (a few milliseconds): a pack is
    // replaced later than that after it was written.
    QTest::qWait(50);
    QVERIFY(write("other pack"));
    QFile file(pack);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(QFileInfo(pack).size(), size);
    QCOMPARE(QFileInfo(pack).lastModified(), modified);

    const QString second = policy.check(pack, 2, true).summary;
    QVERIFY2(second.contains(hashPrefix()), qPrintable(second));
    QVERIFY(second != first);
}

QTEST_MAIN(SessionTest)
#include "tst_session.moc"
