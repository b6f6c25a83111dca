// zoradedor-flash run as a process, as a bench script runs it: real packs, the pack's tools
// as small scripts that record their command lines, a MAC list server on 127.0.0.1, and
// data and settings folders of the test's own.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/markedprocesses.h"
#include "support/packbuilder.h"
#include "support/shownoutput.h"
#include "support/smallfilesystem.h"
#include "support/testenvironment.h"

#include "flash/packcheck.h"
#include "ui/settingskeys.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

namespace {

const QString FlashProgram = QStringLiteral(ZORADEDOR_FLASH_PATH);

const QString SerialNumber = "ZM-000123";
const QString WifiMac = "24:6F:28:00:01:23";
const QString EthMac = "24:6F:28:00:01:24";
const QString OtherSerialNumber = "ZM-000124";
const QString OtherWifiMac = "24:6F:28:00:01:25";
const QString OtherEthMac = "24:6F:28:00:01:26";

const QString Rule = "###################################";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray macList()
{
    QJsonObject list;
    list["ZM-000999"] = QJsonObject{ { "mac_address", QJsonArray{ "x", "y" } } };
    list[SerialNumber] = QJsonObject{ { "mac_address", QJsonArray{ WifiMac, EthMac } } };
    list[OtherSerialNumber] =
        QJsonObject{ { "mac_address", QJsonArray{ OtherWifiMac, OtherEthMac } } };
    return QJsonDocument(list).toJson();
}

QList<QJsonObject> records(const QString &path)
{
    QList<QJsonObject> result;
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    }
    return result;
}

QStringList lines(const QString &text)
{
    QStringList result = text.split('\n');
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// One finished run of the program.
struct CliRun {
    bool ended = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;

    QStringList outLines() const { return lines(out); }
    QString lastLine() const { return outLines().value(outLines().size() - 1); }
    QJsonObject lastJson() const { return QJsonDocument::fromJson(lastLine().toUtf8()).object(); }
    // Shown when a check fails.
    QByteArray describe() const
    {
        return QString("exit %1 (%2)\n--- stdout\n%3--- stderr\n%4")
            .arg(exitCode)
            .arg(exitStatus == QProcess::NormalExit ? "normal" : "crashed", out, err)
            .toUtf8();
    }
};

// zoradedor-flash in a process of its own. While it runs this process's event loop goes
// on, so that the MAC list server here can answer it.
class Cli {
public:
    // With a launcher (such as "setsid") the program is started through it.
    explicit Cli(const QStringList &arguments, const QByteArray &marker = QByteArray(),
        const QString &launcher = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Every process the run starts inherits the marker: what is left behind can be found.
        m_marker =
            marker.isEmpty() ? QUuid::createUuid().toByteArray(QUuid::WithoutBraces) : marker;
        markEnvironment(environment, m_marker);
        process.setProcessEnvironment(environment);
        if (launcher.isEmpty())
            process.start(FlashProgram, arguments);
        else
            process.start(launcher, QStringList{ FlashProgram } + arguments);
    }

    CliRun finish()
    {
        QDeadlineTimer deadline(90000);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        CliRun run;
        run.ended = process.state() == QProcess::NotRunning;
        if (!run.ended) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitCode();
        run.exitStatus = process.exitStatus();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // A check that failed before the run ended leaves nothing running: the program and
    // whatever it started (its tools run in process groups of their own).
    ~Cli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        for (const QString &found : processesMarked(m_marker))
            ::kill(pid_t(found.section(' ', 0, 0).toLongLong()), SIGKILL);
    }

    QProcess process;

private:
    QByteArray m_marker;
};

CliRun runCli(const QStringList &arguments)
{
    return Cli(arguments).finish();
}

// A bench for the command line: the test's own data and settings folders and the pack's
// tools.
class CliBench {
public:
    CliBench()
        : flashTool(env.root() + "/uploadtool-state")
        , imageTool(env.root() + "/mkspiffs-state")
    {
        QDir().mkpath(env.root() + "/uploadtool-state");
        QDir().mkpath(env.root() + "/mkspiffs-state");
        flashTool.output = FakeTool::esptoolOutput();
        flashTool.errorOutput = QStringList{ "esptool.py: warning on stderr" };
        // The image tool writes the image named by its last argument, as mkspiffs does.
        imageTool.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";
    }

    QString packPath() const { return env.root() + "/firmware.bin"; }
    // The data folder given with --data-dir.
    QString dataFolder() const { return env.root() + "/bench-data"; }
    QString recordPath() const { return dataFolder() + "/logs/jobs.jsonl"; }

    QByteArray script(const FakeTool &tool) const
    {
        const QString path = env.root() + "/script.tmp";
        tool.writeScript(path);
        return readFile(path);
    }

    // The pack's tools as configured now.
    QMap<QString, QByteArray> tools() const
    {
        return { { "uploadtool.exe", script(flashTool) }, { "mkspiffs.exe", script(imageTool) },
            { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } };
    }

    // A pack as the maker ships it, with the ready-made LittleFS image.
    bool writePack(const QStringList &leaveOut = {}) const
    {
        QMap<QString, QByteArray> packTools = tools();
        for (const QString &name : leaveOut)
            packTools.remove(name);
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(), packTools);
        pack.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
        return pack.write(packPath());
    }

    // Arguments every run takes: the pack, the data folder, no pause before filesystem attempts.
    QStringList arguments(const QStringList &more) const
    {
        return QStringList{
            "--pack", packPath(), "--data-dir", dataFolder(), "--fs-pause-ms", "0"
        } + more;
    }

    // The MAC list server's base address as the window's setting.
    void setServerSetting(const QString &base) const
    {
        QSettings settings(env.settingsFile(), QSettings::IniFormat);
        settings.setValue(Settings::ServerKey, base);
    }

    TestEnvironment env;
    FakeTool flashTool;
    FakeTool imageTool;
};

// The work folder of a run, from the flash tool's command line ("<T>/pack/boot_app0.bin").
QString workFolderOf(const QStringList &flashRun)
{
    const QString image = flashRun.value(19);
    return image.endsWith("/pack/boot_app0.bin") ? image.chopped(int(strlen("/pack/boot_app0.bin")))
                                                 : QString();
}

QStringList flashArgs(const QString &T, const QString &port, const QString &baud)
{
    return { "--chip", "esp32", "--port", port, "--baud", baud, "--before", "default_reset",
        "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio", "--flash_freq", "40m",
        "--flash_size", "detect", "0xe000", T + "/pack/boot_app0.bin", "0x1000",
        T + "/pack/bootloader_dio_40m.bin", "0x10000", T + "/pack/sketch.bin", "0x8000",
        T + "/pack/partitions.bin" };
}

QStringList filesystemArgs(const QString &T, const QString &port, const QString &baud)
{
    return { "--chip", "esp32", "--port", port, "--baud", baud, "--before", "default_reset",
        "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio", "--flash_freq", "40m",
        "--flash_size", "detect", "0x290000", T + "/pack/spiffs.bin" };
}

// The entries of a folder, for checking that a run left nothing behind.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class FlashCliTest : public QObject {
    Q_OBJECT

private slots:
    void success();
    void exitCodes_data();
    void exitCodes();
    void badOptions_data();
    void badOptions();
    void helpAndVersion();
    void checkPack_data();
    void checkPack();
    void checkOption();
    void interruptedWhileUnpacking();
    void interrupted_data();
    void interrupted();
    void parallelPorts();
    void samePort_data();
    void samePort();
    void toolsEndWithTheRun_data();
    void toolsEndWithTheRun();
    void recordLost_data();
    void recordLost();
};

// A generation 2 job with every default the window would take: its data folder, its record,
// its baud rate; the port cleaned as the window cleans it.
void FlashCliTest::success()
{
    CliBench bench;
    QVERIFY(bench.writePack());
    const CliRun run = runCli(
        { "--port", "\\\\.\\COM7", "--pack", bench.packPath(), "--fs-pause-ms", "0", "--json" });
    QVERIFY2(
        run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == 0, run.describe());

    // The tools' command lines, in a work folder of the run's own under the data folder.
    const QList<QStringList> flashRuns = bench.flashTool.runs();
    QCOMPARE(flashRuns.size(), 2);
    const QString T = workFolderOf(flashRuns[0]);
    QVERIFY2(T.startsWith(bench.env.dataFolder() + "/runs/"), qPrintable(T));
    QCOMPARE(flashRuns[0], flashArgs(T, "COM7", "921600"));
    QCOMPARE(flashRuns[1], filesystemArgs(T, "COM7", "921600"));
    QCOMPARE(bench.imageTool.runs().size(), 0);
    // The run's folder is gone; the window's work folder was never touched.
    QVERIFY(!QFileInfo::exists(T));
    QCOMPARE(entriesOf(bench.env.dataFolder() + "/runs"), QStringList());
    QVERIFY(!QFileInfo::exists(bench.env.tempPath()));

    // The record in the window's record file, and the same line last on standard output.
    const QString recordFile = bench.env.dataFolder() + "/logs/jobs.jsonl";
    const QList<QByteArray> recordLines = readFile(recordFile).split('\n');
    QCOMPARE(recordLines.size(), 2); // one line and its line feed
    QCOMPARE(run.lastLine().toUtf8(), recordLines[0]);
    const QJsonObject record = run.lastJson();
    QCOMPARE(record["outcome"].toString(), QString("success"));
    QCOMPARE(record["generation"].toInt(), 2);
    QCOMPARE(record["filesystem"].toString(), QString("LFS"));
    QCOMPARE(record["port"].toString(), QString("\\\\.\\COM7"));
    QCOMPARE(record["baud"].toString(), QString("921600"));
    QCOMPARE(record["pack"].toObject()["sha256"].toString().toLatin1(),
        QCryptographicHash::hash(readFile(bench.packPath()), QCryptographicHash::Sha256).toHex());

    // Standard output: the transcript as the pane shows it, then the verdict, then the record.
    QStringList out = run.outLines();
    QCOMPARE(out.takeLast(), run.lastLine());
    QCOMPARE(out.takeLast(), QString("PASS \u2013 not boot-checked"));
    const QString transcript = out.join('\n') + '\n';
    const QString shown = "...\nSTARTING FW UPLOAD\n" + FlashOutputShown +
        "START FILESYSTEM UPLOAD\n" + FilesystemOutputShown + "\n" + Rule +
        "\n  UPLOAD Finished Successfully!   \n" + Rule + "\n";
    QCOMPARE(transcript, shown);
    QCOMPARE(transcript, record["console"].toString() + "\n");

    // Standard error is not a terminal here: a line per phase and per tenth, never back.
    const QRegularExpression progressLine("^\\[ *(\\d+)%\\] (.+)$");
    int last = -1;
    QStringList phases;
    for (const QString &line : lines(run.err)) {
        const QRegularExpressionMatch match = progressLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        QVERIFY2(match.captured(1).toInt() >= last, qPrintable(run.err));
        last = match.captured(1).toInt();
        if (phases.isEmpty() || phases.last() != match.captured(2))
            phases << match.captured(2);
    }
    QCOMPARE(phases,
        QStringList({ "Checking the choices", "Unpacking the firmware pack",
            "Connecting to the device", "Writing the firmware", "Waiting for the device",
            "Writing the filesystem", "Done" }));
    QCOMPARE(lines(run.err).last(), QString("[100%] Done"));
}

void FlashCliTest::exitCodes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");

    QTest::newRow("device write: the firmware write fails")
        << "flash step fails" << 3 << "error banner"
        << "The flash tool ended with code 2."
        << "";
    QTest::newRow("device write: the filesystem fails after its retries")
        << "filesystem fails" << 3 << "error banner"
        << "The filesystem write failed after 5 attempts."
        << "";
    // A pack the check refuses starts no job: the same words as in the windows.
    QTest::newRow("pack: not a ZIP archive") << "not a zip" << 4 << "not started"
                                             << "the pack cannot be used: "
                                             << "";
    QTest::newRow("pack: no flash tool") << "no flash tool" << 4 << "not started"
                                         << "the pack cannot be used: The pack holds no "
                                            "uploadtool.exe (the flash tool)."
                                         << "";
    QTest::newRow("identity: serial number not listed") << "serial not listed" << 5 << "early exit"
                                                        << "ZM-000777 is not in the MAC list"
                                                        << "Error!: Invalid Serial Number!";
    QTest::newRow("identity: MAC list unreachable")
        << "server refused" << 5 << "early exit"
        << "could not be downloaded"
        << "Error!: Check your internet connection and try again.";
    QTest::newRow("image tool fails") << "image tool fails" << 6 << "early exit"
                                      << "image tool ended with code 1"
                                      << "";
    QTest::newRow("flash tool cannot start") << "flash tool cannot start" << 7 << "process error"
                                             << "could not be started"
                                             << "";
}

// Every way a job can end, each with its own exit code, its verdict and its record.
void FlashCliTest::exitCodes()
{
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(QString, reason);
    QFETCH(QString, message);

    CliBench bench;
    HttpServer server;
    server.setReply(200, macList());
    QStringList arguments = { "--port", "/dev/ttyUSB0" };
    if (situation == "flash step fails")
        bench.flashTool.exitCodes = { 2 };
    if (situation == "filesystem fails")
        bench.flashTool.exitCodes = { 0, 2 };
    if (situation == "serial not listed") {
        // The server comes from the window's setting.
        bench.setServerSetting(server.baseUrl());
        arguments += { "--generation", "1", "--serial", "ZM-000777" };
    }
    if (situation == "server refused")
        arguments += { "--generation", "1", "--serial", SerialNumber, "--server",
            HttpServer::refusedBaseUrl() };
    if (situation == "image tool fails") {
        bench.imageTool.exitCodes = { 1 };
        arguments += { "--filesystem", "spiffs" };
    }
    QVERIFY(bench.writePack(
        situation == "no flash tool" ? QStringList{ "uploadtool.exe" } : QStringList()));
    if (situation == "not a zip") {
        QFile pack(bench.packPath());
        QVERIFY(pack.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pack.write("This is not a ZIP archive.\n");
    }
    if (situation == "flash tool cannot start") {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", "#!/nonexistent/interpreter\n" },
                { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        pack.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK");
        QVERIFY(pack.write(bench.packPath()));
    }

    const CliRun run = runCli(bench.arguments(arguments + QStringList{ "--json" }));
    QVERIFY2(run.ended && run.exitStatus == QProcess::NormalExit, run.describe());
    QVERIFY2(run.exitCode == exitCode, run.describe());

    const QJsonObject record = run.lastJson();
    QCOMPARE(record["outcome"].toString(), outcome);
    const QString recorded = record["reason"].toString();
    QVERIFY2(recorded.contains(reason), qPrintable(recorded));
    // The verdict line gives the record's reason.
    const QStringList out = run.outLines();
    QCOMPARE(out.value(out.size() - 2), "FAIL: " + recorded);
    if (outcome == "not started") {
        QCOMPARE(record["exit_code"].toInt(), exitCode);
        QCOMPARE(bench.flashTool.runs().size(), 0);
        QVERIFY(records(bench.recordPath()).isEmpty());
        return;
    }
    QCOMPARE(records(bench.recordPath()), QList<QJsonObject>{ record });
    if (!message.isEmpty())
        QVERIFY2(lines(run.err).contains(message), qPrintable(run.err));
}

void FlashCliTest::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("complaint");

    const QString pack = "PACK";
    const QStringList port{ "--port", "/dev/ttyUSB0" };
    // No port, no pack, no serial number: the bench's readiness rule, in its words.
    QTest::newRow("no port") << QStringList{ "--pack", pack } << "no port is chosen.";
    QTest::newRow("no pack") << port << "no firmware pack is chosen.";
    QTest::newRow("pack file missing") << port + QStringList{ "--pack", "/nonexistent/fw.bin" }
                                       << "the pack file /nonexistent/fw.bin does not exist";
    QTest::newRow("baud not a number") << port + QStringList{ "--pack", pack, "--baud", "fast" }
                                       << "--baud must be a positive whole number, not \"fast\"";
    QTest::newRow("baud zero") << port + QStringList{ "--pack", pack, "--baud", "0" }
                               << "--baud must be a positive whole number, not \"0\"";
    QTest::newRow("generation 3") << port + QStringList{ "--pack", pack, "--generation", "3" }
                                  << "--generation must be 1 or 2, not \"3\"";
    QTest::newRow("unknown filesystem")
        << port + QStringList{ "--pack", pack, "--filesystem", "fat" }
        << "--filesystem must be littlefs or spiffs, not \"fat\"";
    QTest::newRow("serial number for generation 2")
        << port + QStringList{ "--pack", pack, "--serial", SerialNumber }
        << "--serial is for generation 1 only";
    QTest::newRow("generation 1 without serial number")
        << port + QStringList{ "--pack", pack, "--generation", "1" } << "no serial number.";
    QTest::newRow("empty serial number")
        << port + QStringList{ "--pack", pack, "--generation", "1", "--serial", " " }
        << "--serial is empty";
    QTest::newRow("unknown option")
        << port + QStringList{ "--pack", pack, "--frobnicate" } << "Unknown option 'frobnicate'.";
    QTest::newRow("option without its value")
        << QStringList{ "--pack", pack, "--port" } << "Missing value after '--port'.";
    QTest::newRow("stray argument")
        << port + QStringList{ "--pack", pack, "ttyUSB1" } << "unexpected argument \"ttyUSB1\"";
    QTest::newRow("port given twice")
        << port + QStringList{ "--pack", pack, "--port", "/dev/ttyUSB1" }
        << "--port is given more than once";
    QTest::newRow("port that cleans to nothing")
        << QStringList{ "--pack", pack, "--port", "\\\\." } << "--port \"\\\\.\" names no port";
    QTest::newRow("server not http") << port + QStringList{ "--pack", pack, "--server", "ftp://x" }
                                     << "--server must be an http or https address";
    QTest::newRow("negative pause") << port + QStringList{ "--pack", pack, "--fs-pause-ms", "-5" }
                                    << "--fs-pause-ms must be a whole number";
    QTest::newRow("with --json") << QStringList{ "--pack", pack, "--json" } << "no port is chosen.";
    // The pack's ready-made LittleFS image would be written without the identity.
    QTest::newRow("generation 1 with LittleFS")
        << port +
            QStringList{ "--pack", pack, "--generation", "1", "--serial", SerialNumber,
                "--filesystem", "littlefs" }
        << "--generation 1 with --filesystem littlefs cannot give the device its identity";
}

// Bad options end the run before anything happens: a clear message and the usage, no tool,
// no record.
void FlashCliTest::badOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, complaint);

    CliBench bench;
    QVERIFY(bench.writePack());
    arguments.replaceInStrings(QRegularExpression("^PACK$"), bench.packPath());
    const CliRun run = runCli(QStringList{ "--data-dir", bench.dataFolder() } + arguments);
    QVERIFY2(
        run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == 2, run.describe());

    const QStringList err = lines(run.err);
    QVERIFY2(err.value(0).startsWith("zoradedor-flash: " + complaint), run.describe());
    QVERIFY2(
        err.value(2).startsWith("Usage: ") && run.err.contains("--port <NAME>"), run.describe());
    if (arguments.contains("--json")) {
        QCOMPARE(run.outLines().value(0), "FAIL: " + complaint);
        const QJsonObject refusal = run.lastJson();
        QCOMPARE(refusal["outcome"].toString(), QString("not started"));
        QCOMPARE(refusal["exit_code"].toInt(), 2);
    } else {
        QVERIFY2(run.lastLine().startsWith("FAIL: " + complaint), run.describe());
    }
    QCOMPARE(bench.flashTool.runs().size(), 0);
    QVERIFY(!QFileInfo::exists(bench.dataFolder()));
}

void FlashCliTest::helpAndVersion()
{
    const CliRun help = runCli({ "--help" });
    QVERIFY2(help.ended && help.exitCode == 0, help.describe());
    for (const char *option : { "--port <NAME>", "--pack <FILE>", "--baud <RATE>",
             "--generation <1|2>", "--filesystem <littlefs|spiffs>", "--serial <NUMBER>",
             "--server <URL>", "--data-dir <DIR>", "--record <FILE>", "--json", "--check",
             "--fs-pause-ms <MS>", "--help", "--version" })
        QVERIFY2(help.out.contains(option), option);
    QVERIFY(help.out.contains("  130  interrupted"));
    QVERIFY(help.err.isEmpty());

    const CliRun version = runCli({ "--version" });
    QVERIFY2(version.ended && version.exitCode == 0, version.describe());
    QVERIFY2(
        QRegularExpression("^zoradedor-flash \\d+\\.\\d+\\S*\n$").match(version.out).hasMatch(),
        version.describe());
}

void FlashCliTest::checkPack_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("littleFs");
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("problem"); // empty: the pack is fine

    QTest::newRow("generation 2, LittleFS") << 2 << true << ""
                                            << "";
    QTest::newRow("generation 2, SPIFFS") << 2 << false << ""
                                          << "";
    QTest::newRow("generation 1, SPIFFS") << 1 << false << ""
                                          << "";
    QTest::newRow("generation 1, LittleFS: the identity cannot reach the device")
        << 1 << true << ""
        << "Generation 1 with LittleFS cannot give the device its identity: the pack's "
           "ready-made image is written unchanged. Choose SPIFFS.";
    QTest::newRow("generation 1 with only the 80 MHz bootloader")
        << 1 << false << "80 MHz bootloader only"
        << "";
    QTest::newRow("generation 2 needs the 40 MHz bootloader")
        << 2 << true << "80 MHz bootloader only"
        << "The pack holds no bootloader_dio_40m.bin (the bootloader of the firmware write).";
    QTest::newRow("not a ZIP archive") << 2 << true << "not a zip"
                                       << "The pack is not a readable ZIP archive.";
    QTest::newRow("empty file") << 2 << true << "empty"
                                << "The pack is not a readable ZIP archive.";
    QTest::newRow("entry climbing out")
        << 2 << true << "dot-dot"
        << "The entry \"spiff/../../evil.sh\" would land outside the "
           "pack folder.";
    QTest::newRow("absolute entry") << 2 << true << "absolute"
                                    << "The entry \"/tmp/evil.sh\" would land outside the pack "
                                       "folder.";
    QTest::newRow("symbolic link") << 2 << true << "symlink"
                                   << "The entry \"spiff/link\" is a symbolic link.";
    QTest::newRow("no kesto.conf") << 2 << true << "no kesto.conf"
                                   << "The pack holds no kesto.conf.";
    QTest::newRow("kesto.conf not JSON")
        << 2 << true << "kesto.conf not JSON"
        << "kesto.conf does not parse: unterminated object at byte 15";
    QTest::newRow("offset not a number")
        << 2 << true << "bad sketch offset"
        << "\"partitions\"/\"sketch.bin\" is not a number: \"0x1000O\"";
    QTest::newRow("offset not a text") << 2 << true << "numeric filesystem offset"
                                       << "\"spiff.bin\" is not a string";
    QTest::newRow("no bootloader offset")
        << 2 << true << "no bootloader offset"
        << "\"partitions\" has no bootloader offset (none of \"bootloader_qio_80m.bin\", "
           "\"bootloader_dio_80m.bin\", \"bootloader_qio_40m.bin\" or \"bootloader_dio_40m.bin\")";
    QTest::newRow("SPIFFS without a filesystem size") << 1 << false << "no spiff_size"
                                                      << "\"spiff_size\" is missing";
    // The job needs every value of kesto.conf on every road, and the check says so.
    QTest::newRow("LittleFS without a filesystem size") << 2 << true << "no spiff_size"
                                                        << "\"spiff_size\" is missing";
    QTest::newRow("no flash tool") << 2 << true << "leave out uploadtool.exe"
                                   << "The pack holds no uploadtool.exe (the flash tool).";
    QTest::newRow("no application image")
        << 1 << false << "leave out sketch.bin"
        << "The pack holds no sketch.bin (an image of the firmware write).";
    QTest::newRow("LittleFS without its image")
        << 2 << true << "leave out spiffs.bin"
        << "The pack holds no spiffs.bin (the LittleFS image written to the device).";
    QTest::newRow("SPIFFS image not needed from the pack") << 2 << false << "leave out spiffs.bin"
                                                           << "";
    QTest::newRow("SPIFFS without its image tool")
        << 1 << false << "leave out mkspiffs.exe"
        << "The pack holds no mkspiffs.exe (the SPIFFS image tool).";
    QTest::newRow("generation 1 without its identity file")
        << 1 << false << "leave out spiff/static_config.json"
        << "The pack holds no spiff/static_config.json (the identity file of the device).";
    QTest::newRow("generation 2 needs no identity file")
        << 2 << false << "leave out spiff/static_config.json"
        << "";
}

// The pack check on its own: what a job on the chosen road would need, read from the
// archive's directory and kesto.conf.
void FlashCliTest::checkPack()
{
    QFETCH(int, generation);
    QFETCH(bool, littleFs);
    QFETCH(QString, breakage);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    const QString path = dir.path() + "/firmware.bin";
    QJsonObject kesto = PackBuilder::typicalKestoConf();
    QJsonObject partitions = kesto["partitions"].toObject();
    QByteArray kestoText;
    if (breakage == "bad sketch offset")
        partitions["sketch.bin"] = "0x1000O";
    if (breakage == "no bootloader offset")
        partitions.remove("bootloader_dio_40m.bin");
    if (breakage == "80 MHz bootloader only") {
        partitions.remove("bootloader_dio_40m.bin");
        partitions["bootloader_qio_80m.bin"] = "0x1000";
    }
    kesto["partitions"] = partitions;
    if (breakage == "numeric filesystem offset")
        kesto["spiff.bin"] = 0x290000;
    if (breakage == "no spiff_size")
        kesto.remove("spiff_size");
    kestoText = breakage == "kesto.conf not JSON" ? QByteArray("{ \"spiff.bin\": ")
                                                  : QJsonDocument(kesto).toJson();

    const QByteArray script = PackBuilder::shellScript("exit 0\n");
    const QMap<QString, QByteArray> files{ { "kesto.conf", kestoText },
        { "boot_app0.bin", "boot_app0 image" },
        { "bootloader_dio_40m.bin", "bootloader dio 40m image" }, { "sketch.bin", "sketch image" },
        { "partitions.bin", "partition table image" }, { "spiffs.bin", "LITTLEFS IMAGE" },
        { "spiff/static_config.json", "{}" }, { "spiff/conf/static_config.json", "{}" },
        { "spiff/index.html", "<html/>" } };
    PackBuilder pack;
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        const bool left = breakage == "leave out " + file.key() ||
            (breakage == "no kesto.conf" && file.key() == "kesto.conf") ||
            (breakage == "80 MHz bootloader only" && file.key() == "bootloader_dio_40m.bin");
        if (!left)
            pack.addFile(file.key(), file.value());
    }
    for (const QString tool : { "uploadtool.exe", "mkspiffs.exe", "mklittlefs.exe" }) {
        if (breakage != "leave out " + tool)
            pack.addExecutable(tool, script);
    }
    if (breakage == "80 MHz bootloader only")
        pack.addFile("bootloader_qio_80m.bin", "bootloader qio 80m image");
    if (breakage == "dot-dot")
        pack.addFile("spiff/../../evil.sh", script);
    if (breakage == "absolute")
        pack.addFile("/tmp/evil.sh", script);
    if (breakage == "symlink")
        pack.addSymlink("spiff/link", "/etc");
    QVERIFY(pack.write(path));
    if (breakage == "not a zip" || breakage == "empty") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (breakage == "not a zip")
            file.write("PK but not really a ZIP archive\n");
    }

    const PackCheck check = ::checkPack(path, generation, littleFs);
    const QByteArray content = readFile(path);
    QCOMPARE(check.summary,
        QString("firmware.bin, %1 bytes, SHA-256 %2")
            .arg(content.size())
            .arg(QString(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(12))));
    if (problem.isEmpty()) {
        QVERIFY2(check.ok && check.problems.isEmpty(), qPrintable(check.problems.join('\n')));
    } else {
        QVERIFY(!check.ok);
        QVERIFY2(check.problems.contains(problem), qPrintable(check.problems.join('\n')));
    }
}

// --check through the program: the summary or the problems, and no device, no tool, no
// data folder touched.
void FlashCliTest::checkOption()
{
    CliBench bench;
    QVERIFY(bench.writePack());
    const QByteArray content = readFile(bench.packPath());
    const QString summary =
        QString("firmware.bin, %1 bytes, SHA-256 %2")
            .arg(content.size())
            .arg(QString(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(12)));

    const CliRun good = runCli({ "--check", "--pack", bench.packPath() });
    QVERIFY2(good.ended && good.exitCode == 0, good.describe());
    QCOMPARE(good.outLines(),
        QStringList({ summary, "Boot check: none; a PASS will say \"not boot-checked\"",
            "PASS: the pack has what generation 2 with LittleFS needs." }));

    // The same pack on the generation 1 road with LittleFS lacks nothing either; without its
    // flash tool and with a link in it, it is refused.
    PackBuilder broken = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
        { { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
    broken.addFile("spiffs.bin", "LITTLEFS IMAGE FROM THE PACK").addSymlink("spiff/etc", "/etc");
    const QString brokenPath = bench.env.root() + "/broken.bin";
    QVERIFY(broken.write(brokenPath));
    const CliRun bad = runCli({ "--check", "--pack", brokenPath, "--generation", "1",
        "--filesystem", "littlefs", "--json" });
    QVERIFY2(bad.ended && bad.exitCode == 4, bad.describe());
    const QStringList out = bad.outLines();
    QCOMPARE(out.mid(1),
        QStringList({ "Boot check: none; a PASS will say \"not boot-checked\"",
            "problem: The entry \"spiff/etc\" is a symbolic link.",
            "problem: A pack with such an entry is refused whole.",
            "problem: Generation 1 with LittleFS cannot give the device its identity: the "
            "pack's ready-made image is written unchanged. Choose SPIFFS.",
            "problem: The pack holds no uploadtool.exe (the flash tool).",
            "FAIL: the pack is not usable for generation 1 with LittleFS (4 problems).",
            bad.lastLine() }));
    const QJsonObject json = bad.lastJson();
    QCOMPARE(json["ok"].toBool(), false);
    QCOMPARE(json["problems"].toArray().size(), 4);

    // The bench's size limit holds for the check as for the job.
    {
        QSettings settings(bench.env.settingsFile(), QSettings::IniFormat);
        settings.setValue(Settings::PackLimitKey, 100);
    }
    const CliRun limited = runCli({ "--check", "--pack", bench.packPath() });
    QVERIFY2(limited.ended && limited.exitCode == 4, limited.describe());
    QVERIFY2(limited.outLines().contains(
                 "problem: The pack would expand beyond the limit of 100 bytes."),
        limited.describe());

    QCOMPARE(bench.flashTool.runs().size(), 0);
    QVERIFY(!QFileInfo::exists(bench.env.dataFolder()));
}

// An interrupt that comes while the pack is unpacked (the program is busy and cannot listen)
// ends the run before any tool starts: cancelled, nothing written.
void FlashCliTest::interruptedWhileUnpacking()
{
    CliBench bench;
    bench.flashTool.exitCodes = { FakeTool::Hang };
    // Large enough that unpacking takes a while: its bytes are stored as they are.
    QByteArray noise(48 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(), bench.tools());
    pack.setCompressed(false)
        .addFile("spiffs.bin", "LITTLEFS IMAGE")
        .addFile("spiff/noise.bin", noise);
    noise.clear();
    QVERIFY(pack.write(bench.packPath()));
    pack = PackBuilder();

    Cli cli(bench.arguments({ "--port", "/dev/ttyUSB0", "--json" }));
    QString err;
    bool signalled = false;
    // The moment the phase line says so, from the program's own report.
    QObject::connect(&cli.process, &QProcess::readyReadStandardError, [&] {
        err += QString::fromUtf8(cli.process.readAllStandardError());
        if (!signalled && err.contains("Unpacking the firmware pack")) {
            signalled = true;
            ::kill(pid_t(cli.process.processId()), SIGINT);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(signalled || cli.process.state() == QProcess::NotRunning, 60000);
    QVERIFY(signalled);
    CliRun run = cli.finish();
    run.err = err + run.err;
    QVERIFY2(
        run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == 130, run.describe());

    const QString reason =
        "Cancelled before anything was written. Nothing was written to the device.";
    const QStringList out = run.outLines();
    QCOMPARE(out.value(out.size() - 2), "CANCELLED: " + reason);
    const QJsonObject record = run.lastJson();
    QCOMPARE(record["outcome"].toString(), QString("cancelled"));
    QCOMPARE(record["partly_written"].toBool(), false);
    QCOMPARE(record["tools"].toArray(), QJsonArray());
    QCOMPARE(bench.flashTool.runs().size(), 0);
    QCOMPARE(entriesOf(bench.dataFolder() + "/runs"), QStringList());
}

void FlashCliTest::interrupted_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("inFilesystem");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("toGroup");

    QTest::newRow("SIGTERM during the filesystem write")
        << int(SIGTERM) << true << "SIGTERM" << false;
    QTest::newRow("SIGINT during the filesystem write") << int(SIGINT) << true << "SIGINT" << false;
    QTest::newRow("SIGTERM during the firmware write")
        << int(SIGTERM) << false << "SIGTERM" << false;
    // Ctrl+C in a terminal reaches the tool as well: the run is still cancelled.
    QTest::newRow("SIGINT to the process group during the filesystem write")
        << int(SIGINT) << true << "SIGINT" << true;
    QTest::newRow("SIGINT to the process group during the firmware write")
        << int(SIGINT) << false << "SIGINT" << true;
}

// An interrupt cancels the job: the hanging tool is stopped, the record says cancelled and
// the device partly written, and nothing of the run is left.
void FlashCliTest::interrupted()
{
    QFETCH(int, signal);
    QFETCH(bool, inFilesystem);
    QFETCH(QString, name);
    QFETCH(bool, toGroup);

    CliBench bench;
    // The flash tool hangs on its second run (the filesystem) or on its first.
    bench.flashTool.exitCodes =
        inFilesystem ? QList<int>{ 0, FakeTool::Hang } : QList<int>{ FakeTool::Hang };
    QVERIFY(bench.writePack());
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // In a process group of its own (setsid execs it, keeping its process id), the program
    // and its tools are signalled together, as a terminal signals its foreground job.
    Cli cli(bench.arguments({ "--port", "/dev/ttyUSB0", "--json" }), marker,
        toGroup ? QString("setsid") : QString());
    const int runs = inFilesystem ? 2 : 1;
    QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), runs, 30000);
    if (!inFilesystem) {
        // Past "Connecting....": the tool has reached the device and writes.
        cli.process.setReadChannel(QProcess::StandardError);
        QTRY_VERIFY_WITH_TIMEOUT(cli.process.peek(1 << 20).contains("Writing the firmware"), 30000);
        cli.process.setReadChannel(QProcess::StandardOutput);
    }
    QVERIFY(!processesMarked(marker).isEmpty());
    const pid_t pid = pid_t(cli.process.processId());
    if (toGroup)
        QCOMPARE(::getpgid(pid), pid);
    QCOMPARE(::kill(toGroup ? -pid : pid, signal), 0);
    const CliRun run = cli.finish();
    QVERIFY2(
        run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == 130, run.describe());

    const QString reason = (inFilesystem ? "Cancelled during the filesystem write."
                                         : "Cancelled during the firmware write.") +
        QString(" The device is partly written and must be flashed again.");
    QVERIFY2(lines(run.err).contains("Interrupted (" + name + "): the job is cancelled."),
        run.describe());
    const QStringList out = run.outLines();
    QCOMPARE(out.value(out.size() - 2), "CANCELLED: " + reason);
    const QJsonObject record = run.lastJson();
    QCOMPARE(record["outcome"].toString(), QString("cancelled"));
    QCOMPARE(record["reason"].toString(), reason);
    QCOMPARE(record["partly_written"].toBool(), true);
    QCOMPARE(records(bench.recordPath()), QList<QJsonObject>{ record });

    // No tool is left running, no work folder, no lock.
    QCOMPARE(processesMarked(marker), QStringList());
    QCOMPARE(entriesOf(bench.dataFolder() + "/runs"), QStringList());
    QCOMPARE(entriesOf(bench.dataFolder() + "/locks"), QStringList());
}

void FlashCliTest::toolsEndWithTheRun_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("daemon");
    QTest::addColumn<int>("exitCode");

    // The flash tool hangs writing; the run is killed outright (kill -9).
    QTest::newRow("the run killed outright") << "kill" << false << -1;
    // The flash tool starts a daemon that leaves its group and session, and hangs.
    QTest::newRow("SIGTERM, the tool's daemon still writing") << "term" << true << 130;
    QTest::newRow("SIGINT, the tool's daemon still writing") << "int" << true << 130;
    // The flash tool leaves a daemon and exits 0: the run passes, the daemon is ended.
    QTest::newRow("the run passes, the tool's daemon left behind") << "pass" << true << 0;
}

// Nothing a run started goes on writing after it, however the run ends and wherever the
// tool's processes have gone.
void FlashCliTest::toolsEndWithTheRun()
{
    QFETCH(QString, end);
    QFETCH(bool, daemon);
    QFETCH(int, exitCode);

    CliBench bench;
    bench.flashTool.detachesChild = daemon;
    if (end == "pass") {
        bench.flashTool.leavesChild = true;
    } else {
        bench.flashTool.hangInChild = daemon;
        bench.flashTool.exitCodes = { FakeTool::Hang };
    }
    QVERIFY(bench.writePack());
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    Cli cli(bench.arguments({ "--port", "/dev/ttyUSB0" }), marker);
    if (end != "pass") {
        QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), 1, 30000);
        if (daemon)
            QTRY_VERIFY(bench.flashTool.childPid() > 0);
        QVERIFY(!processesMarked(marker).isEmpty());
        const pid_t pid = pid_t(cli.process.processId());
        QCOMPARE(::kill(pid, end == "kill" ? SIGKILL : end == "term" ? SIGTERM : SIGINT), 0);
    }
    const CliRun run = cli.finish();
    QVERIFY(run.ended);
    if (exitCode >= 0)
        QVERIFY2(
            run.exitStatus == QProcess::NormalExit && run.exitCode == exitCode, run.describe());
    else
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
    if (daemon)
        QVERIFY(bench.flashTool.childPid() > 0);
    QTRY_COMPARE(processesMarked(marker), QStringList());
}

void FlashCliTest::recordLost_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("a PASS whose record's folder is a file")
        << "folder is a file" << false << 10 << "success";
    QTest::newRow("a failed write whose record's folder is a file")
        << "folder is a file" << true << 3 << "error banner";
    QTest::newRow("a PASS on a full disk") << "full disk" << false << 10 << "success";
}

// A job whose record cannot be written says so, and --json still shows what the job did.
void FlashCliTest::recordLost()
{
    QFETCH(QString, where);
    QFETCH(bool, writeFails);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);

    CliBench bench;
    if (writeFails)
        bench.flashTool.exitCodes = { 2 };
    QVERIFY(bench.writePack());
    std::unique_ptr<SmallFilesystem> disk;
    QString recordPath;
    if (where == "full disk") {
        disk = std::make_unique<SmallFilesystem>(64 * 1024);
        if (!disk->isMounted())
            QSKIP(qPrintable("no small filesystem to fill: " + disk->whyNot()));
        recordPath = disk->path() + "/jobs.jsonl";
        QVERIFY(SmallFilesystem::fill(disk->path() + "/filler"));
    } else {
        QVERIFY(QDir().mkpath(bench.env.root() + "/logs"));
        QFile blocker(bench.env.root() + "/logs/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        recordPath = blocker.fileName() + "/jobs.jsonl";
    }

    const CliRun run =
        runCli(bench.arguments({ "--port", "/dev/ttyUSB0", "--record", recordPath, "--json" }));
    QVERIFY2(run.ended && run.exitStatus == QProcess::NormalExit && run.exitCode == exitCode,
        run.describe());
    QVERIFY2(run.err.contains("zoradedor-flash: the job record could not be written to " +
                 recordPath + ": nothing will show later what this device was flashed with\n"),
        run.describe());
    const QJsonObject record = run.lastJson();
    QCOMPARE(record["outcome"].toString(), outcome);
    QCOMPARE(record["port"].toString(), QString("/dev/ttyUSB0"));
    const QStringList out = run.outLines();
    const QString verdict = out.value(out.size() - 2);
    if (writeFails)
        QCOMPARE(verdict, "FAIL: " + record["reason"].toString());
    else
        QVERIFY2(verdict.startsWith("PASS"), qPrintable(verdict));
    QCOMPARE(readFile(recordPath), QByteArray());
}

// Two generation 1 devices on two ports at once, sharing the data folder, the record and the
// MAC list server: each gets its own identity in its own filesystem image.
void FlashCliTest::parallelPorts()
{
    CliBench bench;
    HttpServer server;
    server.setReply(200, macList());

    struct Station {
        QString port;
        QString serialNumber;
        QString wifiMac;
        QString ethMac;
        QString state;
        std::unique_ptr<FakeTool> tool;
        QString pack;
        std::unique_ptr<Cli> cli;
    };
    Station stations[2] = {
        { "/dev/ttyUSB0", SerialNumber, WifiMac, EthMac, {}, {}, {}, {} },
        { "/dev/ttyUSB1", OtherSerialNumber, OtherWifiMac, OtherEthMac, {}, {}, {}, {} },
    };
    for (int i = 0; i < 2; ++i) {
        Station &s = stations[i];
        s.state = bench.env.root() + QString("/station%1").arg(i);
        QVERIFY(QDir().mkpath(s.state));
        // The flash step waits until released, so that both runs are under way together.
        s.tool = std::make_unique<FakeTool>(s.state);
        s.tool->output = FakeTool::esptoolOutput();
        s.tool->exitCodes = { FakeTool::Release, 0 };
        QVERIFY(s.tool->writeScript(s.state + "/uploadtool.sh"));
        // The pack's flash tool keeps a copy of the filesystem image it is given; the image
        // tool makes the image from the identity file, so the copy shows what the device got.
        const QByteArray upload = PackBuilder::shellScript(
            QString("case \"$*\" in *spiffs.bin) cp \"${20}\" '%1/filesystem-image' ;; esac\n"
                    "exec '%1/uploadtool.sh' \"$@\"\n")
                .arg(s.state)
                .toUtf8());
        const QByteArray image =
            PackBuilder::shellScript("cat \"$2/static_config.json\" > \"$9\"\n");
        s.pack = s.state + "/firmware.bin";
        QVERIFY(PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", upload }, { "mkspiffs.exe", image } })
                    .write(s.pack));
        s.cli = std::make_unique<Cli>(QStringList{ "--port", s.port, "--pack", s.pack,
            "--generation", "1", "--serial", s.serialNumber, "--server", server.baseUrl(),
            "--data-dir", bench.dataFolder(), "--fs-pause-ms", "0", "--json" });
    }

    // Both flash steps are running at the same time, each in a work folder of its own. A tool
    // writes its command line one argument after the other: read once the image's is there.
    const auto started = [](const Station &s) {
        return s.tool->runs().size() == 1 && !workFolderOf(s.tool->runs()[0]).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(started(stations[0]) && started(stations[1]), 30000);
    const QString T0 = workFolderOf(stations[0].tool->runs()[0]);
    const QString T1 = workFolderOf(stations[1].tool->runs()[0]);
    QVERIFY(!T0.isEmpty() && !T1.isEmpty() && T0 != T1);
    for (Station &s : stations) {
        QFile release(s.tool->releasePath());
        QVERIFY(release.open(QIODevice::WriteOnly));
    }

    for (Station &s : stations) {
        const CliRun run = s.cli->finish();
        QVERIFY2(run.ended && run.exitCode == 0, run.describe());
        const QJsonObject record = run.lastJson();
        QCOMPARE(record["port"].toString(), s.port);
        QCOMPARE(record["serial_number"].toString(), s.serialNumber);
        QCOMPARE(record["wifi_mac"].toString(), s.wifiMac);
        QCOMPARE(record["eth_mac"].toString(), s.ethMac);

        const QList<QStringList> runs = s.tool->runs();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].value(3), s.port);
        QCOMPARE(runs[1].value(3), s.port);
        const QJsonObject identity =
            QJsonDocument::fromJson(readFile(s.state + "/filesystem-image")).object();
        QCOMPARE(identity["serial_number"].toString(), s.serialNumber);
        QCOMPARE(identity["wifi_mac"].toString(), s.wifiMac);
        QCOMPARE(identity["eth_mac"].toString(), s.ethMac);
    }

    // One line per run in the shared record, each whole.
    const QList<QJsonObject> lines = records(bench.recordPath());
    QCOMPARE(lines.size(), 2);
    QStringList serials{ lines[0]["serial_number"].toString(),
        lines[1]["serial_number"].toString() };
    serials.sort();
    QCOMPARE(serials, QStringList({ SerialNumber, OtherSerialNumber }));
    QCOMPARE(entriesOf(bench.dataFolder() + "/runs"), QStringList());
}

void FlashCliTest::samePort_data()
{
    QTest::addColumn<bool>("throughLink");

    QTest::newRow("the same name") << false;
    QTest::newRow("a link to the same device") << true;
}

// A second run on a port in use is refused at once and touches nothing; the port is free
// again when the first run has ended.
void FlashCliTest::samePort()
{
    QFETCH(bool, throughLink);

    CliBench bench;
    bench.flashTool.exitCodes = { FakeTool::Release, 0 };
    QVERIFY(bench.writePack());
    // A stand-in device file and a link to it, as /dev/serial/by-id/ links are.
    const QString device = bench.env.root() + "/dev/ttyBENCH0";
    const QString link = bench.env.root() + "/by-id/bench-port";
    if (device.contains('.') || device.contains('\\'))
        QSKIP("The temporary folder's name would be changed by the port name cleaning.");
    QVERIFY(QDir().mkpath(bench.env.root() + "/dev") && QDir().mkpath(bench.env.root() + "/by-id"));
    QVERIFY(QFile(device).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(device, link));

    Cli first(bench.arguments({ "--port", device }));
    QTRY_COMPARE_WITH_TIMEOUT(bench.flashTool.runs().size(), 1, 30000);

    const QString secondPort = throughLink ? link : device;
    const CliRun second = runCli(bench.arguments({ "--port", secondPort, "--json" }));
    QVERIFY2(second.ended && second.exitCode == 8, second.describe());
    const QString complaint = "the port " + secondPort + " is in use by another job.";
    QCOMPARE(lines(second.err).value(0), "zoradedor-flash: " + complaint);
    QCOMPARE(second.outLines().value(0), "FAIL: " + complaint);
    QCOMPARE(second.lastJson()["outcome"].toString(), QString("not started"));
    // The first run still waits in its flash step; the second ran no tool and wrote no record.
    QCOMPARE(first.process.state(), QProcess::Running);
    QCOMPARE(bench.flashTool.runs().size(), 1);
    QVERIFY(!QFileInfo::exists(bench.recordPath()));

    QFile release(bench.flashTool.releasePath());
    QVERIFY(release.open(QIODevice::WriteOnly));
    const CliRun firstRun = first.finish();
    QVERIFY2(firstRun.ended && firstRun.exitCode == 0, firstRun.describe());
    QCOMPARE(records(bench.recordPath()).size(), 1);

    const CliRun third = runCli(bench.arguments({ "--port", secondPort }));
    QVERIFY2(third.ended && third.exitCode == 0, third.describe());
    QCOMPARE(records(bench.recordPath()).size(), 2);
}

QTEST_GUILESS_MAIN(FlashCliTest)
#include "tst_flashcli.moc"
