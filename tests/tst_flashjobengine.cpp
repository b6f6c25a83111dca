// The flash job on its own, without a window: what it reports (outcome, reason, progress,
// phases) for the tools' behaviours, with real packs, the pack's tools as small scripts
// and a MAC list server on 127.0.0.1.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/jobsetup.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "flash/flashjob.h"
#include "flash/packcheck.h"
#include "runner/toolrun.h"
#include "runner/writeprogress.h"
#include "session/benchsession.h"
#include "support/smallfilesystem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

namespace {

// Drives FlashJob end to end with packs built by PackBuilder, fake FakeTool scripts as the pack's
// tools and a local HttpServer serving the MAC list. It then checks the job's Result, its signals
// and the JSON record line it appends. JobBench holds one TestEnvironment, the two fake tools and
// a FlashJobSetup. A test adjusts these, calls writePack, then start and waitForEnd, and reads the
// result, the progress values or the last record. Some tests also exercise ToolRun, WriteProgress,
// BenchSession or checkPack directly, or put the work folder on a SmallFilesystem so it runs out
// of space. SerialNumber is the key the served MAC lists use for the device under test.
const QString SerialNumber = "ZM-000123";

// Returns an empty array when the file cannot be opened, so a missing record or image compares as
// empty instead of stopping here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An isolated account with a pack whose tools are fake, and a job set up for it.
class JobBench {
public:
    // Both fake tools keep their state below <root>/state. That folder and the temp path are
    // created before any script runs. The flash tool starts with FakeTool::esptoolOutput() as its
    // output, and the setup targets /dev/ttyUSB0.
    JobBench()
        : flashTool(env.root() + "/state", "uploadtool")
        , imageTool(env.root() + "/state", "mkspiffs")
    {
        QDir().mkpath(env.root() + "/state");
        QDir().mkpath(env.tempPath());
        flashTool.output = FakeTool::esptoolOutput();
        setup = testJobSetup(env, "/dev/ttyUSB0");
    }

    // Writes the pack with the tools as configured now; leaveOut may name the tools and
    // "spiffs.bin", the ready-made image (image).
    void writePack(const QStringList &leaveOut = {},
        const QJsonObject &kestoConf = PackBuilder::typicalKestoConf(),
        const QByteArray &image = QByteArray(4096, 'F'))
    {
        // The pack goes to setup.packFile, the path every later job of this bench reads, so
        // calling this again overwrites the earlier pack.
        QVERIFY(packWith(leaveOut, kestoConf, image).write(setup.packFile));
    }

    // Builds the pack without writing it, so a test can add entries such as a duplicate name or a
    // large file and write it itself. Each tool's bytes come from the script as configured at this
    // call, so later changes to flashTool or imageTool need a new pack.
    PackBuilder packWith(const QStringList &leaveOut = {},
        const QJsonObject &kestoConf = PackBuilder::typicalKestoConf(),
        const QByteArray &image = QByteArray(4096, 'F'))
    {
        // Only the flash tool and the SPIFFS image tool follow the fake tools' settings;
        // mklittlefs.exe is a script that exits 0.
        QMap<QString, QByteArray> tools;
        tools["uploadtool.exe"] = script(flashTool);
        tools["mkspiffs.exe"] = script(imageTool);
        tools["mklittlefs.exe"] = PackBuilder::shellScript("exit 0\n");
        // leaveOut drops tools by their name in the pack; "spiffs.bin" is not among these keys, so
        // it is handled separately below.
        for (const QString &name : leaveOut)
            tools.remove(name);
        PackBuilder pack = PackBuilder::typicalPack(kestoConf, tools);
        if (!leaveOut.contains("spiffs.bin"))
            pack.addFile("spiffs.bin", image);
        return pack;
    }

    // Each call overwrites the same script.tmp and returns its bytes, so the result reflects the
    // tool's fields at this moment only.
    QByteArray script(const FakeTool &tool)
    {
        const QString path = env.root() + "/script.tmp";
        tool.writeScript(path);
        return readAll(path);
    }

    // Starts the job; its reports are recorded.
    FlashJob *start()
    {
        // Replacing job destroys any previous job together with the spies below, so a second start
        // on the same bench reports only the new job.
        job = std::make_unique<FlashJob>(setup);
        // The spies are connected before job->start, so signals emitted during start itself are
        // recorded too.
        phases = std::make_unique<QSignalSpy>(job.get(), &FlashJob::phaseChanged);
        progress = std::make_unique<QSignalSpy>(job.get(), &FlashJob::progressChanged);
        boxes = std::make_unique<QSignalSpy>(job.get(), &FlashJob::messageRequested);
        finished = std::make_unique<QSignalSpy>(job.get(), &FlashJob::finished);
        job->start();
        return job.get();
    }

    // Returns at once when finished has already fired. It is true only for exactly one finished
    // signal, so a job that ends twice fails just like one that does not end within ms.
    bool waitForEnd(int ms = 20000)
    {
        if (finished->isEmpty())
            finished->wait(ms);
        return finished->size() == 1;
    }

    // Looks through every recorded phaseChanged emission, so a phase passed through only briefly
    // still counts.
    bool reached(FlashJob::Phase phase) const
    {
        for (const QList<QVariant> &args : *phases) {
            if (args.at(0).value<FlashJob::Phase>() == phase)
                return true;
        }
        return false;
    }

    // Values in emission order, each taken from the first argument of a progressChanged signal.
    QList<int> progressValues() const
    {
        QList<int> values;
        for (const QList<QVariant> &args : *progress)
            values << args.at(0).toInt();
        return values;
    }

    // The record file holds one JSON object per line. Trimming drops the final newline, so the
    // last element is the latest job's line rather than an empty string.
    QJsonObject lastRecord() const
    {
        const QList<QByteArray> lines = readAll(setup.recordPath).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    TestEnvironment env;
    FakeTool flashTool;
    FakeTool imageTool;
    FlashJobSetup setup;
    // Null until start; the four spies below are replaced together with it.
    std::unique_ptr<FlashJob> job;
    std::unique_ptr<QSignalSpy> phases;
    std::unique_ptr<QSignalSpy> progress;
    std::unique_ptr<QSignalSpy> boxes;
    std::unique_ptr<QSignalSpy> finished;
};

} // namespace

// Each *_data slot supplies rows to the slot of the same name, which QTest runs once per row.
class FlashJobEngineTest : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void progressOnlyGoesForward_data();
    void progressOnlyGoesForward();
    void writeProgressAcrossChunks_data();
    void writeProgressAcrossChunks();
    void toolRunTimeLimit();
    void cancelInEveryPhase_data();
    void cancelInEveryPhase();
    void imageToolLimitKeepsEventsFlowing();
    void jobsSideBySide();
    void onePortOneJob();
    void packFaultsEndBeforeAnyTool_data();
    void packFaultsEndBeforeAnyTool();
    void diskFullWhilePreparing_data();
    void diskFullWhilePreparing();
    void changedCacheIsUnpackedAgain_data();
    void changedCacheIsUnpackedAgain();
    void packReplacedAtSamePath();
    void checkAndJobAgree_data();
    void checkAndJobAgree();
};

// Each row pairs a situation, which outcomes() turns into tool behaviour or a pack, with the
// expected Outcome and Failure as ints, a fragment of the reason and whether the device counts as
// partly written. Faults found before the flash tool runs expect EarlyExit, a flash tool that
// cannot start expects ProcessError, and whatever the flash tool reports expects ErrorBanner.
void FlashJobEngineTest::outcomes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reasonHas");
    QTest::addColumn<bool>("partlyWritten");

    using O = FlashJob::Outcome;
    using F = FlashJob::Failure;
    QTest::newRow("success") << "success" << int(O::Success) << int(F::None) << "" << false;
    QTest::newRow("port missing") << "port missing" << int(O::ErrorBanner) << int(F::DeviceWrite)
                                  << "could not be opened: it does not exist" << false;
    QTest::newRow("port busy") << "port busy" << int(O::ErrorBanner) << int(F::DeviceWrite)
                               << "another program is using it" << false;
    QTest::newRow("device silent") << "device silent" << int(O::ErrorBanner) << int(F::DeviceWrite)
                                   << "did not answer" << false;
    // 26 % matches the last progress line the fake tool prints in this situation before it fails.
    QTest::newRow("connection lost part-way") << "connection lost" << int(O::ErrorBanner)
                                              << int(F::DeviceWrite) << "lost at 26 %" << true;
    QTest::newRow("unknown failure")
        << "exit 7" << int(O::ErrorBanner) << int(F::DeviceWrite) << "ended with code 7" << false;
    // The flash step succeeds and the filesystem step fails, so the device counts as partly
    // written.
    QTest::newRow("filesystem fails after its retries")
        << "filesystem fails" << int(O::ErrorBanner) << int(F::DeviceWrite)
        << "filesystem write failed after 5 attempts" << true;
    QTest::newRow("flash tool cannot start")
        << "tool not executable" << int(O::ProcessError) << int(F::ToolStart)
        << "could not be started" << false;
    QTest::newRow("image tool fails") << "image tool fails" << int(O::EarlyExit)
                                      << int(F::ImageTool) << "ended with code 4" << false;
    QTest::newRow("pack without kesto.conf")
        << "no kesto" << int(O::EarlyExit) << int(F::Pack) << "no kesto.conf" << false;
    // Both identity rows switch the setup to generation 1 in outcomes(), which is where the MAC
    // list gets fetched.
    QTest::newRow("MAC list unreachable") << "no server" << int(O::EarlyExit) << int(F::Identity)
                                          << "MAC list could not be downloaded" << false;
    QTest::newRow("serial number not listed")
        << "not listed" << int(O::EarlyExit) << int(F::Identity) << "not in the MAC list" << false;
}

void FlashJobEngineTest::outcomes()
{
    QFETCH(QString, situation);
    QFETCH(int, outcome);
    QFETCH(int, failure);
    QFETCH(QString, reasonHas);
    QFETCH(bool, partlyWritten);

    JobBench bench;
    // The served list maps SerialNumber to two MAC addresses; rows that never fetch the list
    // ignore it.
    HttpServer server;
    QJsonObject list{ { SerialNumber,
        QJsonObject{
            { "mac_address", QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } } } };
    server.setReply(200, QJsonDocument(list).toJson());
    bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");

    // %1 is the errno and %2 its text: 2 with "No such file or directory" for a missing port, 16
    // with "Device or resource busy" for a busy one.
    const QString traceback = "serial.serialutil.SerialException: [Errno %1] could not open port "
                              "/dev/ttyUSB0: [Errno %1] %2: '/dev/ttyUSB0'";
    if (situation == "port missing" || situation == "port busy") {
        bench.flashTool.output = QStringList{ "esptool.py v3.3", "Serial port /dev/ttyUSB0" };
        bench.flashTool.errorOutput = QStringList{ situation == "port missing"
                ? traceback.arg(2).arg("No such file or directory")
                : traceback.arg(16).arg("Device or resource busy") };
        bench.flashTool.exitCodes = { 1 };
    }
    if (situation == "device silent") {
        bench.flashTool.output = QStringList{ "Connecting........_____", "",
            "A fatal error occurred: Failed to connect to ESP32: No serial data received." };
        bench.flashTool.exitCodes = { 2 };
    }
    if (situation == "connection lost") {
        bench.flashTool.output = QStringList{ "Connecting....", "Writing at 0x00001000... (10 %)",
            "Writing at 0x00004000... (26 %)" };
        bench.flashTool.errorOutput = QStringList{ "serial.serialutil.SerialException: "
                                                   "device reports readiness to read but "
                                                   "returned no data" };
        bench.flashTool.exitCodes = { 1 };
    }
    if (situation == "exit 7") {
        bench.flashTool.output.clear();
        bench.flashTool.exitCodes = { 7 };
    }
    // The flash step exits 0 and the filesystem step exits 2.
    if (situation == "filesystem fails")
        bench.flashTool.exitCodes = { 0, 2 };
    if (situation == "image tool fails") {
        // The SPIFFS image tool is only reached with littleFs off, so this row turns it off to
        // reach the failing tool.
        bench.setup.littleFs = false;
        bench.imageTool.exitCodes = { 4 };
    }
    if (situation == "no server" || situation == "not listed") {
        // littleFs is off because generation 1 on LittleFS is refused as a choices fault (see
        // packFaultsEndBeforeAnyTool). ZM-404 is absent from the served list. "no server" points
        // at a URL that refuses connections.
        bench.setup.generation = 1;
        bench.setup.littleFs = false;
        bench.setup.serialNumber = situation == "not listed" ? "ZM-404" : SerialNumber;
        if (situation == "no server")
            bench.setup.macListUrl = QUrl(HttpServer::refusedBaseUrl() + "/list.json");
    }
    // The typical pack is written first; the next two situations then overwrite it at the same
    // path.
    bench.writePack();
    if (situation == "tool not executable") {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        // Mode 0644 leaves the flash tool without execute permission, so the job cannot start it.
        pack.addFile("uploadtool.exe", "not a program", 0644);
        pack.addFile("spiffs.bin", "IMAGE");
        QVERIFY(pack.write(bench.setup.packFile));
    }
    if (situation == "no kesto") {
        // A pack holding only sketch.bin, so it has no kesto.conf.
        PackBuilder pack;
        pack.addFile("sketch.bin", "APP");
        QVERIFY(pack.write(bench.setup.packFile));
    }

    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(int(result.failure), failure);
    QCOMPARE(result.partlyWritten, partlyWritten);
    // Every row, success or not, must leave the job in Phase::Done.
    QCOMPARE(bench.job->phase(), FlashJob::Phase::Done);
    if (outcome == int(FlashJob::Outcome::Success)) {
        QVERIFY(result.reason.isEmpty());
    } else {
        QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
        // Our own sentence: it says whether the device is partly written, and never
        // quotes the names the console filters remove.
        QVERIFY2(result.reason.contains(partlyWritten ? "partly written" : "Nothing was written"),
            qPrintable(result.reason));
        for (const char *name : { "esp", "ESP32", "D0WDQ6", "serial.serialutil" })
            QVERIFY2(!result.reason.contains(name), qPrintable(result.reason));
    }

    // The record of a job that passed the checks carries the same reason.
    const QJsonObject record = bench.lastRecord();
    QCOMPARE(record["reason"].toString(), result.reason);
    QCOMPARE(record["partly_written"].toBool(), partlyWritten);
}

void FlashJobEngineTest::progressOnlyGoesForward_data()
{
    QTest::addColumn<QList<int>>("exitCodes"); // flash step, then the filesystem attempts
    QTest::addColumn<bool>("success");

    // Flash step, two failed filesystem attempts, then a successful one: progress must keep rising
    // across the retries.
    QTest::newRow("success at once") << QList<int>{ 0, 0 } << true;
    QTest::newRow("success on the third attempt") << QList<int>{ 0, 2, 2, 0 } << true;
    QTest::newRow("filesystem never written") << QList<int>{ 0, 2 } << false;
    // A single code: the flash step fails, so progress must stop short of 1000.
    QTest::newRow("flash step fails") << QList<int>{ 2 } << false;
}

void FlashJobEngineTest::progressOnlyGoesForward()
{
    QFETCH(QList<int>, exitCodes);
    QFETCH(bool, success);

    JobBench bench;
    // Four images in their command-line order, each from a few percent to 100 %.
    QStringList output{ "Connecting...." };
    // Each image reports 5, 50 and 100 %, then a Wrote line and a hash line, so every image yields
    // several progress points.
    for (const char *offset : { "0x0000e000", "0x00001000", "0x00010000", "0x00008000" }) {
        for (int percent : { 5, 50, 100 })
            output << QString("Writing at %1... (%2 %)").arg(offset).arg(percent);
        output << QString("Wrote 4096 bytes (100 compressed) at %1 in 0.1 seconds...").arg(offset);
        output << "Hash of data verified.";
    }
    bench.flashTool.output = output;
    bench.flashTool.exitCodes = exitCodes;
    bench.writePack();

    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome == FlashJob::Outcome::Success, success);

    const QList<int> values = bench.progressValues();
    // More than three values rules out a job that only jumps from start to end.
    QVERIFY(values.size() > 3);
    // Strictly increasing, so a repeated value fails just like a drop.
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values[i] > values[i - 1], qPrintable(QString::number(i)));
    if (success) {
        // 1000 is the full-scale value; it must appear once and only on success.
        QCOMPARE(values.last(), 1000);
        QCOMPARE(values.count(1000), 1);
    } else {
        QVERIFY(values.last() < 1000);
    }
    // The job's progress() must equal the last emitted value.
    QCOMPARE(bench.job->progress(), values.last());
}

void FlashJobEngineTest::writeProgressAcrossChunks_data()
{
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("whole") << 100000;
    QTest::newRow("a character at a time") << 1;
    QTest::newRow("7 characters") << 7;
    QTest::newRow("64 characters") << 64;
}

// The tool's progress lines are read the same however its output is cut into chunks,
// also with carriage returns and long stretches without line ends between them.
void FlashJobEngineTest::writeProgressAcrossChunks()
{
    QFETCH(int, chunkSize);

    // The first region completes at 50 %, then 100 %, then a Wrote line. The 5000 x characters
    // form one long line, and the last Writing line has no trailing newline.
    const QString output = "Connecting....\n"
                           "Writing at 0x00001000... (50 %)\r\n"
                           "Writing at 0x00001800... (100 %)\n"
                           "Wrote 8192 bytes at 0x00001000\n" +
        QString(5000, QLatin1Char('x')) +
        "\nWriting at 0x00010000... (25 %)\n"
        "Writing at 0x00010000... (25 %) not the end";
    // Two regions, 8192 bytes at 0x1000 and 40000 at 0x10000, so totalBytes is 8192 + 40000 =
    // 48192.
    WriteProgress progress({ { 0x1000, 8192 }, { 0x10000, 40000 } });
    // Chunk size 1 splits every line, including the \r\n pair; 7 and 64 cut lines mid-word; 100000
    // feeds everything at once.
    for (int i = 0; i < output.size(); i += chunkSize)
        progress.feed(output.mid(i, chunkSize));
    QCOMPARE(progress.totalBytes(), qint64(48192));
    // 8192 for the completed first region plus 25 % of 40000 = 10000 for the second.
    QCOMPARE(progress.writtenBytes(), qint64(8192 + 10000));
    QCOMPARE(progress.lastPercent(), 25);
    QVERIFY(progress.started());
}

void FlashJobEngineTest::toolRunTimeLimit()
{
    TestEnvironment env;
    // A script that prints one line and then hangs.
    FakeTool tool(env.root());
    tool.output = QStringList{ "Connecting...." };
    tool.hang = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    ToolRun run(ToolRun::Filter::Flash);
    QSignalSpy finished(&run, &ToolRun::finished);
    QSignalSpy errors(&run, &ToolRun::processError);
    // The hanging script overruns the limit of 300 passed here long before the 10000 ms wait below
    // runs out.
    run.start(env.root() + "/tool", {}, 300);
    // The pid is read once the process is Running, so the check below refers to the real child.
    QTRY_COMPARE(run.process()->state(), QProcess::Running);
    const qint64 pid = run.process()->processId();

    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    // The Result travels inside the finished signal as a QVariant.
    QCOMPARE(finished.first().at(0).value<ToolRun::Result>().kind, ToolRun::Result::TimedOut);
    // Stopped for overrunning: that is not a process error of its own.
    QCOMPARE(errors.size(), 0);
    // The timed-out process must be gone, not left running.
    QVERIFY(!FakeTool::running(pid));
    // A short extra wait shows that no second finished signal follows the stop.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

// partlyWritten is expected from the flash step on; the connecting phase and everything before it
// leave the device untouched.
void FlashJobEngineTest::cancelInEveryPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("partlyWritten");

    using P = FlashJob::Phase;
    QTest::newRow("MAC list download") << int(P::Identity) << false;
    QTest::newRow("image tool") << int(P::Image) << false;
    QTest::newRow("connecting to the device") << int(P::Connecting) << false;
    QTest::newRow("flash step") << int(P::Flashing) << true;
    QTest::newRow("pause before an attempt") << int(P::Pause) << true;
    QTest::newRow("filesystem attempt") << int(P::Filesystem) << true;
}

void FlashJobEngineTest::cancelInEveryPhase()
{
    QFETCH(int, phase);
    QFETCH(bool, partlyWritten);
    const auto target = FlashJob::Phase(phase);

    JobBench bench;
    HttpServer server;
    // A silent server never answers, so the Identity phase lasts until it is cancelled.
    server.setSilent(true);
    if (target == FlashJob::Phase::Identity) {
        bench.setup.generation = 1;
        bench.setup.littleFs = false;
        bench.setup.serialNumber = SerialNumber;
        bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");
    }
    if (target == FlashJob::Phase::Image) {
        bench.setup.littleFs = false;
        // FakeTool::Hang as the exit code keeps that run from ending.
        bench.imageTool.exitCodes = { FakeTool::Hang };
    }
    if (target == FlashJob::Phase::Flashing)
        bench.flashTool.exitCodes = { FakeTool::Hang };
    if (target == FlashJob::Phase::Connecting) {
        // A device that never answers: the tool keeps trying.
        bench.flashTool.output = QStringList{ "Serial port /dev/ttyUSB0", "Connecting...." };
        bench.flashTool.exitCodes = { FakeTool::Hang };
    }
    // A 60 s pause holds the job in Pause long enough to cancel it there.
    if (target == FlashJob::Phase::Pause)
        bench.setup.filesystemPauseMs = 60000;
    // The flash step succeeds and the first filesystem attempt never ends.
    if (target == FlashJob::Phase::Filesystem)
        bench.flashTool.exitCodes = { 0, FakeTool::Hang };
    bench.writePack();

    FlashJob *job = bench.start();
    // Waits up to 20 s for the target phase; a hung tool or the long pause keeps the job there.
    QTRY_VERIFY_WITH_TIMEOUT(job->phase() == target, 20000);
    // Only the flash and filesystem phases have a process to watch; in the other phases pid stays
    // 0 and the kill check is skipped.
    QProcess *tool = target == FlashJob::Phase::Flashing || target == FlashJob::Phase::Connecting
        ? job->flashProcess()
        : target == FlashJob::Phase::Filesystem ? job->filesystemProcess()
                                                : nullptr;
    qint64 pid = 0;
    if (tool) {
        QTRY_COMPARE(tool->state(), QProcess::Running);
        pid = tool->processId();
    }

    // cancel ends the job synchronously: finished has fired and the result is set by the next
    // line, with no waiting.
    job->cancel();
    QCOMPARE(bench.finished->size(), 1);
    QCOMPARE(job->result().outcome, FlashJob::Outcome::Cancelled);
    QCOMPARE(job->result().partlyWritten, partlyWritten);
    QCOMPARE(job->phase(), FlashJob::Phase::Done);
    if (pid)
        QTRY_VERIFY(!FakeTool::running(pid)); // killed; nobody waits for it
    // A cancelled job still appends a record line.
    QCOMPARE(bench.lastRecord()["outcome"].toString(), QString("cancelled"));

    // Nothing of the cancelled job goes on afterwards.
    const int runs = bench.flashTool.runs().size();
    QTest::qWait(200);
    QCOMPARE(bench.flashTool.runs().size(), runs);
    QCOMPARE(bench.finished->size(), 1);
}

// The image tool runs while the event loop goes on: a timer keeps firing, and the tool
// is stopped at its limit.
void FlashJobEngineTest::imageToolLimitKeepsEventsFlowing()
{
    JobBench bench;
    bench.setup.littleFs = false;
    // A 1000 ms limit, which the reason reports in seconds.
    bench.setup.imageToolTimeoutMs = 1000;
    bench.imageTool.exitCodes = { FakeTool::Hang };
    bench.writePack();

    // A 20 ms timer counts event loop turns while the job waits on the hanging image tool.
    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);

    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().failure, FlashJob::Failure::ImageTool);
    QVERIFY2(bench.job->result().reason.contains("did not finish within 1 s"),
        qPrintable(bench.job->result().reason));
    // At 20 ms per tick, the 1 s limit allows about 50 ticks; 10 fails only if the loop was
    // blocked most of that time.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    // An image tool failure ends the job before the flash tool runs.
    QCOMPARE(bench.flashTool.runs().size(), 0);
}

// Two generation 1 jobs started together on two ports, as a station runs them: the MAC
// list is fetched once, the pack unpacked once, and each device gets its own identity.
void FlashJobEngineTest::jobsSideBySide()
{
    JobBench bench;
    HttpServer server;
    QJsonObject list;
    list["ZM-1"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:00:01", "24:6F:28:00:00:02" } } };
    list["ZM-2"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:00:03", "24:6F:28:00:00:04" } } };
    server.setReply(200, QJsonDocument(list).toJson());
    // A 200 ms reply delay keeps the first download open while the second job starts, so a second
    // request would be counted.
    server.setDelay(200);
    bench.setup.generation = 1;
    bench.setup.littleFs = false;
    bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");
    // One cache folder for both jobs; the check below expects one unpacked entry in it.
    bench.setup.packCacheFolder = bench.env.root() + "/packs";
    bench.flashTool.exitCodes = { 0 };
    // The image tool writes this text into its last argument, which gives a non-empty SPIFFS
    // image.
    bench.imageTool.writesLastArgument = "SPIFFS IMAGE";
    bench.writePack();

    std::vector<std::unique_ptr<FlashJob>> jobs;
    std::vector<std::unique_ptr<QSignalSpy>> ends;
    for (int i = 1; i <= 2; ++i) {
        // Each job copies the bench setup and changes only the serial, port, work folder and
        // panel, so the record path, the cache and the MAC list URL stay shared.
        FlashJobSetup setup = bench.setup;
        setup.serialNumber = QString("ZM-%1").arg(i);
        setup.portName = setup.portData = QString("/dev/ttyUSB%1").arg(i);
        setup.workFolder = bench.env.root() + QString("/work%1").arg(i);
        setup.panel = QString::number(i);
        QDir().mkpath(setup.workFolder);
        jobs.push_back(std::make_unique<FlashJob>(setup));
        ends.push_back(std::make_unique<QSignalSpy>(jobs.back().get(), &FlashJob::finished));
    }
    // Both jobs start before either is waited on, so they run together in the one event loop.
    for (auto &job : jobs)
        job->start();
    for (auto &end : ends)
        QTRY_COMPARE_WITH_TIMEOUT(end->size(), 1, 20000);

    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(
        QDir(bench.setup.packCacheFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(jobs[i]->result().outcome, FlashJob::Outcome::Success);
        const QJsonObject identity = QJsonDocument::fromJson(
            readAll(jobs[i]->setup().workFolder + "/pack/spiff/static_config.json"))
                                         .object();
        QCOMPARE(identity["serial_number"].toString(), QString("ZM-%1").arg(i + 1));
        // Each serial's first address becomes its wifi_mac and its second its eth_mac: ZM-1 (i =
        // 0) gets 01 and 02, and ZM-2 (i = 1) gets 03 and 04, i.e. 2i+1 and 2i+2.
        QCOMPARE(identity["wifi_mac"].toString(), QString("24:6F:28:00:00:0%1").arg(2 * i + 1));
        QCOMPARE(identity["eth_mac"].toString(), QString("24:6F:28:00:00:0%1").arg(2 * i + 2));
    }
    // The cache's own identity file is never written through a job's folder.
    const QString cached = QDir(bench.setup.packCacheFolder)
                               .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)
                               .first()
                               .filePath();
    QCOMPARE(QJsonDocument::fromJson(readAll(cached + "/pack/spiff/static_config.json")).object(),
        PackBuilder::typicalStaticConfig());

    // One whole record line per job, with its panel.
    const QList<QByteArray> lines = readAll(bench.setup.recordPath).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QStringList panels;
    for (const QByteArray &line : lines)
        panels << QJsonDocument::fromJson(line).object()["panel"].toString();
    panels.sort();
    QCOMPARE(panels, QStringList({ "1", "2" }));
}

void FlashJobEngineTest::onePortOneJob()
{
    JobBench bench;
    // The flash tool hangs, so the first job stays in Flashing and keeps holding the port.
    bench.flashTool.exitCodes = { FakeTool::Hang };
    bench.writePack();
    // The session builds jobs from the user's choices; when it returns null, refusal holds the
    // reason.
    BenchSession session(DataFolder(bench.env.dataFolder()));
    BenchChoices choices;
    choices.portName = "ttyUSB0";
    choices.portData = "/dev/ttyUSB0";
    choices.baudText = "921600";
    choices.packFile = bench.setup.packFile;
    Readiness refusal;
    // No work folder is passed for the first job; the second names another folder, so only the
    // port is shared.
    std::unique_ptr<FlashJob> first(session.createJob(choices, nullptr, &refusal));
    QVERIFY(first);
    first->start();
    QTRY_VERIFY_WITH_TIMEOUT(first->phase() == FlashJob::Phase::Flashing, 20000);

    // A second job on the port, in another work folder, is refused before it starts.
    const QString other = bench.env.root() + "/other";
    QVERIFY(!session.createJob(choices, nullptr, &refusal, other));
    QCOMPARE(refusal.reason, Readiness::PortInUse);
    QCOMPARE(refusal.text, QString("the port /dev/ttyUSB0 is in use by another job."));
    // readiness gives the same refusal without creating a job.
    QCOMPARE(session.readiness(choices).reason, Readiness::PortInUse);
    QCOMPARE(first->phase(), FlashJob::Phase::Flashing);

    // Once the first job has ended, the port is free again.
    first->cancel();
    std::unique_ptr<FlashJob> third(session.createJob(choices, nullptr, &refusal, other));
    QVERIFY(third);
    third->start();
    // The third job either reaches Flashing or ends; either way it must not have been refused as a
    // choices fault.
    QTRY_VERIFY(third->phase() == FlashJob::Phase::Flashing || !third->isRunning());
    QVERIFY(third->result().failure != FlashJob::Failure::Choices);
    // Cancelled so its hanging tool does not outlive the test.
    third->cancel();
}

// Generates main. The moc include provides the slots' meta-object code, and the slot bodies below
// it are ordinary member definitions.
QTEST_MAIN(FlashJobEngineTest)
#include "tst_flashjobengine.moc"

// A pack that cannot give the device exactly what its road writes ends the job before any
// tool runs, with its console line and a reason that names the fault.
void FlashJobEngineTest::packFaultsEndBeforeAnyTool_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("line"); // the console's error line; empty: none
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reasonHas");
    // How often the image tool must have run: 1 where the fault only shows in what the tool
    // produced.
    QTest::addColumn<int>("imageRuns");

    using F = FlashJob::Failure;
    // Error lines: 103 for an empty or oversized image, 109 for a LittleFS pack missing a file,
    // 104 for a missing mkspiffs.exe, 107 for bad kesto.conf offsets or sizes, and ext 101 for a
    // duplicate entry.
    QTest::newRow("LittleFS image in the pack is empty")
        << "empty image"
        << "ERROR\t 103" << int(F::Pack) << "spiffs.bin is empty" << 0;
    QTest::newRow("LittleFS image larger than its partition")
        << "large image"
        << "ERROR\t 103" << int(F::Pack) << "larger than its partition" << 0;
    QTest::newRow("SPIFFS image tool exits 0 and writes nothing")
        << "tool writes nothing"
        << "ERROR\t 103" << int(F::ImageTool) << "wrote no image" << 1;
    QTest::newRow("SPIFFS image larger than its partition")
        << "tool writes too much"
        << "ERROR\t 103" << int(F::ImageTool) << "larger than its partition" << 1;
    QTest::newRow("LittleFS pack without spiffs.bin")
        << "no spiffs.bin"
        << "ERROR\t 109" << int(F::Pack) << "no spiffs.bin (" << 0;
    QTest::newRow("LittleFS pack without mklittlefs.exe")
        << "no mklittlefs"
        << "ERROR\t 109" << int(F::Pack) << "no mklittlefs.exe (" << 0;
    QTest::newRow("SPIFFS pack without mkspiffs.exe")
        << "no mkspiffs"
        << "ERROR\t 104" << int(F::Pack) << "no mkspiffs.exe (" << 0;
    QTest::newRow("image that would end past the flash")
        << "past the flash"
        << "ERROR\t 107" << int(F::Pack) << "beyond the flash" << 0;
    QTest::newRow("kesto.conf with a leading zero")
        << "leading zero"
        << "ERROR\t 107" << int(F::Pack) << "leading zero" << 0;
    QTest::newRow("kesto.conf spiff_size 0")
        << "size 0"
        << "ERROR\t 107" << int(F::Pack) << "\"spiff_size\" is 0" << 0;
    // Generation 1 with LittleFS is refused as a choices fault rather than a pack fault, and no
    // console line is expected.
    QTest::newRow("generation 1 on LittleFS")
        << "generation 1 littlefs"
        << "" << int(F::Choices) << "cannot give the device its identity" << 0;
    QTest::newRow("two entries with the same name")
        << "duplicate"
        << "ERROR\t ext 101" << int(F::Pack) << "same file" << 0;
}

void FlashJobEngineTest::packFaultsEndBeforeAnyTool()
{
    QFETCH(QString, situation);
    QFETCH(QString, line);
    QFETCH(int, failure);
    QFETCH(QString, reasonHas);
    QFETCH(int, imageRuns);

    JobBench bench;
    QJsonObject kesto = PackBuilder::typicalKestoConf();
    QJsonObject partitions = kesto["partitions"].toObject();
    QStringList leaveOut;
    // 4096 bytes, one more than the spiff_size of 4095 set for "large image".
    QByteArray image(4096, 'F');
    if (situation == "empty image")
        image.clear();
    if (situation == "large image")
        kesto["spiff_size"] = "4095";
    if (situation.startsWith("tool writes")) {
        bench.setup.littleFs = false;
        // A null QString makes the tool write nothing; otherwise it writes 64 bytes, one more than
        // the spiff_size of 63.
        bench.imageTool.writesLastArgument =
            situation == "tool writes nothing" ? QString() : QString(64, 'S');
        if (situation == "tool writes too much")
            kesto["spiff_size"] = "63";
    }
    if (situation == "no spiffs.bin")
        leaveOut << "spiffs.bin";
    if (situation == "no mklittlefs")
        leaveOut << "mklittlefs.exe";
    if (situation == "no mkspiffs") {
        bench.setup.littleFs = false;
        leaveOut << "mkspiffs.exe";
    }
    if (situation == "past the flash")
        partitions["sketch.bin"] = "0xfffff8"; // "sketch image" is 12 bytes: 4 too many
    if (situation == "leading zero")
        kesto["spiff_size"] = "01441792";
    if (situation == "size 0")
        kesto["spiff_size"] = "0";
    if (situation == "generation 1 littlefs") {
        bench.setup.generation = 1;
        bench.setup.serialNumber = SerialNumber;
    }
    // toObject returned a copy, so the edited partitions map must be put back before the pack is
    // written.
    kesto["partitions"] = partitions;
    bench.writePack(leaveOut, kesto, image);
    // Replaces the pack just written with packWith's typical pack plus a second sketch.bin entry.
    if (situation == "duplicate") {
        PackBuilder pack = bench.packWith();
        pack.addFile("sketch.bin", "another sketch image");
        QVERIFY(pack.write(bench.setup.packFile));
    }

    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(result.outcome, FlashJob::Outcome::EarlyExit);
    QCOMPARE(int(result.failure), failure);
    QVERIFY2(result.reason.contains(reasonHas), qPrintable(result.reason));
    QVERIFY2(result.reason.contains("Nothing was written"), qPrintable(result.reason));
    QCOMPARE(result.partlyWritten, false);
    // No row may run the flash tool: each fault is found before flashing.
    QCOMPARE(bench.flashTool.runs().size(), 0);
    QCOMPARE(bench.imageTool.runs().size(), imageRuns);
    // Choices rows are skipped here because their expected line is empty.
    if (failure != int(FlashJob::Failure::Choices)) {
        const QString console = bench.lastRecord()["console"].toString();
        QVERIFY2(console.endsWith(line + "\n"), qPrintable(console));
        // Image-size and missing-file faults must also print Corrupted Firmware.
        if (line == "ERROR\t 103" || line == "ERROR\t 109")
            QVERIFY2(console.contains("Corrupted Firmware\n"), qPrintable(console));
    }
}

// A disk that fills while the job makes its own copy of the pack ends the job before any tool
// runs, with the pack as the reason: the device is never half given a pack.
void FlashJobEngineTest::diskFullWhilePreparing_data()
{
    QTest::addColumn<bool>("cache");

    QTest::newRow("the pack's copy in the work folder") << false;
    QTest::newRow("the job's copy of the cached pack") << true;
}

void FlashJobEngineTest::diskFullWhilePreparing()
{
    QFETCH(bool, cache);

    // A 256 KiB filesystem; the test is skipped where one cannot be mounted.
    SmallFilesystem disk(256 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable("no small filesystem for the work folder: " + disk.whyNot()));
    JobBench bench;
    // Only the work folder is on the small disk; the pack file and the cache stay in the test
    // environment.
    bench.setup.workFolder = disk.path() + "/work";
    QVERIFY(QDir().mkpath(bench.setup.workFolder));
    PackBuilder pack = bench.packWith();
    if (cache) {
        // Small as an archive, large unpacked: the copy of the archive fits, the files not.
        bench.setup.packCacheFolder = bench.env.root() + "/packs";
        // 600 KiB of zeros compresses to little but needs more than the 256 KiB disk once
        // unpacked.
        pack.addFile("spiff/zeros.bin", QByteArray(600 * 1024, '\0'));
    } else {
        // The archive itself does not fit.
        QByteArray noise(400 * 1024, Qt::Uninitialized);
        // Seed 7 gives the same noise on every run. fillRange takes a count of quint32 words,
        // hence 409600 / 4 = 102400.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        // Noise does not compress, and stored uncompressed the 400 KiB keeps the archive larger
        // than the disk.
        pack.setCompressed(false).addFile("spiff/noise.bin", noise);
    }
    QVERIFY(pack.write(bench.setup.packFile));

    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();
    QCOMPARE(result.failure, FlashJob::Failure::Pack);
    QVERIFY2(result.reason.contains("could not be prepared: no space left on the disk"),
        qPrintable(result.reason));
    QCOMPARE(bench.flashTool.runs().size(), 0);
    QCOMPARE(bench.imageTool.runs().size(), 0);
    // No partly unpacked pack folder may be left in the work folder.
    QVERIFY(!QFileInfo::exists(bench.setup.workFolder + "/pack"));
}

namespace {

// Every file below root with its content.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    // QDir::Hidden includes dot files, so a stray hidden file shows up as a difference.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to root, so trees in different places compare by layout and content
        // alone.
        files.insert(QDir(root).relativeFilePath(path), readAll(path));
    }
    return files;
}

// How many names the file at path has (hard links).
int linkCount(const QString &path)
{
    // -1 when stat fails, for example on a missing file; otherwise st_nlink, which is 1 for a file
    // with a single name.
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_nlink) : -1;
}

QString cacheEntry(const QString &cacheFolder)
{
    // The pattern is 64 ? wildcards, so it matches only directory names exactly 64 characters
    // long.
    const QStringList entries =
        QDir(cacheFolder)
            .entryList(QStringList{ "????????????????????????????????????????????"
                                    "????????????????????" },
                QDir::Dirs);
    // Empty unless exactly one such entry exists, so a cache holding two entries fails the
    // caller's check.
    return entries.size() == 1 ? cacheFolder + "/" + entries.first() : QString();
}

} // namespace

// A file of the cache that changed after it was unpacked (by hand, a disk fault, a tool that
// wrote into its input) is never flashed: the job finds it, says so, and unpacks the pack
// again. The job's files are its own copies, never links into the cache.
void FlashJobEngineTest::changedCacheIsUnpackedAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("unpackedAgain");

    QTest::newRow("an image changed") << "change"
                                      << "sketch.bin" << true;
    QTest::newRow("the flash tool changed") << "change"
                                            << "uploadtool.exe" << true;
    QTest::newRow("an image gone") << "remove"
                                   << "partitions.bin" << true;
    // An extra file in the cache is not reported as a change, yet it must still be absent from the
    // job's copy.
    QTest::newRow("a file added to the filesystem source") << "add"
                                                           << "spiff/extra.txt" << false;
    QTest::newRow("nothing changed") << "none"
                                     << "" << false;
}

void FlashJobEngineTest::changedCacheIsUnpackedAgain()
{
    QFETCH(QString, change);
    QFETCH(QString, file);
    QFETCH(bool, unpackedAgain);

    JobBench bench;
    bench.setup.packCacheFolder = bench.env.root() + "/packs";
    bench.writePack();
    QVERIFY(QDir().mkpath(bench.env.root() + "/reference"));
    // A separate unpack of the same pack gives the file set every job copy must equal.
    QVERIFY(unpackPack(bench.setup.packFile, bench.env.root() + "/reference"));
    const QMap<QString, QByteArray> packFiles = filesBelow(bench.env.root() + "/reference/pack");

    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome, FlashJob::Outcome::Success);
    const QString entry = cacheEntry(bench.setup.packCacheFolder);
    QVERIFY(!entry.isEmpty());
    const QString cached = entry + "/pack/" + file;
    // Overwrites bytes 2 and 3 in place, keeping the file's size.
    if (change == "change") {
        QFile target(cached);
        QVERIFY(target.open(QIODevice::ReadWrite));
        QVERIFY(target.seek(2));
        target.write("XX");
    }
    if (change == "remove")
        QVERIFY(QFile::remove(cached));
    if (change == "add") {
        QFile extra(cached);
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write("not of the pack");
    }

    // Clears the first job's flash tool runs so the second job's runs are counted on their own.
    bench.flashTool.clearRuns();
    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome, FlashJob::Outcome::Success);
    // Exactly the pack's files, whatever the cache held.
    const QString work = bench.setup.workFolder + "/pack";
    QCOMPARE(filesBelow(work), packFiles);
    // A link count of 1 shows each work file is a copy, not a hard link into the cache that a tool
    // could write through.
    for (const QString &name : packFiles.keys())
        QCOMPARE(linkCount(work + "/" + name), 1);

    const QJsonObject record = bench.lastRecord();
    const QString console = record["console"].toString();
    const QJsonObject pack = record["pack"].toObject();
    if (unpackedAgain) {
        QVERIFY2(
            console.contains("Unpacked pack changed on the disk (" + file + "): unpacked again\n"),
            qPrintable(console));
        // The record must list exactly the one changed file.
        QCOMPARE(pack["unpacked_again"].toArray(), QJsonArray{ file });
        // The cache holds the pack again.
        QCOMPARE(readAll(cached), packFiles.value(file));
    } else {
        QVERIFY2(!console.contains("unpacked again"), qPrintable(console));
        QVERIFY(!pack.contains("unpacked_again"));
    }
    // The recorded hash must match the pack file's bytes as they are read now.
    QCOMPARE(pack["sha256"].toString(),
        QString(QCryptographicHash::hash(readAll(bench.setup.packFile), QCryptographicHash::Sha256)
                    .toHex()));
}

// A pack replaced by another of the same size and modification time is told apart: the job
// flashes the new pack's bytes and the record names the hash of exactly those bytes.
void FlashJobEngineTest::packReplacedAtSamePath()
{
    JobBench bench;
    bench.setup.packCacheFolder = bench.env.root() + "/packs";
    PackBuilder first = bench.packWith();
    // Stored uncompressed, the two version texts of equal length give archives of equal size.
    first.setCompressed(false).addFile("spiff/version.txt", "version AAAA");
    QVERIFY(first.write(bench.setup.packFile));
    // Kept so the second pack can be stamped with the first pack's modification time.
    const QDateTime modified = QFileInfo(bench.setup.packFile).lastModified();
    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome, FlashJob::Outcome::Success);

    PackBuilder second = bench.packWith();
    second.setCompressed(false).addFile("spiff/version.txt", "version BBBB");
    const QString secondPath = bench.env.root() + "/second.bin";
    QVERIFY(second.write(secondPath));
    const QByteArray secondBytes = readAll(secondPath);
    // Same size, different bytes: only the content tells the two packs apart.
    QCOMPARE(secondBytes.size(), readAll(bench.setup.packFile).size());
    QVERIFY(secondBytes != readAll(bench.setup.packFile));
    {
        QFile pack(bench.setup.packFile);
        QVERIFY(pack.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(pack.write(secondBytes), qint64(secondBytes.size()));
        // Closed after writing so buffered data is flushed before the time is set. It is then
        // reopened because setFileTime works on an open file.
        pack.close();
        QVERIFY(pack.open(QIODevice::ReadWrite));
        QVERIFY(pack.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // Size and modification time now both match the first pack.
    QCOMPARE(QFileInfo(bench.setup.packFile).lastModified(), modified);

    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().outcome, FlashJob::Outcome::Success);
    // The job's copy must hold the second pack's text, even though the cache was filled from the
    // first pack.
    QCOMPARE(
        readAll(bench.setup.workFolder + "/pack/spiff/version.txt"), QByteArray("version BBBB"));
    QCOMPARE(bench.lastRecord()["pack"].toObject()["sha256"].toString(),
        QString(QCryptographicHash::hash(secondBytes, QCryptographicHash::Sha256).toHex()));
}

// The pack check when a pack is chosen and the job read a pack by the same rules: what one
// refuses the other refuses, before any tool runs.
void FlashJobEngineTest::checkAndJobAgree_data()
{
    QTest::addColumn<QString>("oddity");
    QTest::addColumn<bool>("usable");

    QTest::newRow("typical pack") << "none" << true;
    QTest::newRow("kesto.conf as ./kesto.conf") << "dot kesto" << true;
    QTest::newRow("two entries with the same name") << "duplicate" << false;
    QTest::newRow("names that differ only in letter case") << "case" << false;
    QTest::newRow("the same file through ./") << "dot duplicate" << false;
    QTest::newRow("an entry whose data fails its CRC") << "crc" << false;
    QTest::newRow("offset with a leading zero") << "leading zero" << false;
    QTest::newRow("offset past 32 bits") << "past 32 bits" << false;
    QTest::newRow("offset beyond the flash") << "offset past flash" << false;
    QTest::newRow("filesystem partition ending beyond the flash")
        << "partition past flash" << false;
    QTest::newRow("spiff_size 0") << "size 0" << false;
    QTest::newRow("empty LittleFS image") << "empty image" << false;
    QTest::newRow("LittleFS image larger than spiff_size") << "large image" << false;
}

void FlashJobEngineTest::checkAndJobAgree()
{
    QFETCH(QString, oddity);
    QFETCH(bool, usable);

    JobBench bench;
    QJsonObject kesto = PackBuilder::typicalKestoConf();
    QJsonObject partitions = kesto["partitions"].toObject();
    // Each oddity changes one thing in kesto.conf or in the entries; everything else stays the
    // typical pack.
    if (oddity == "leading zero")
        partitions["sketch.bin"] = "065536";
    if (oddity == "past 32 bits")
        partitions["sketch.bin"] = "0x100010000";
    if (oddity == "offset past flash")
        partitions["sketch.bin"] = "0x1000000";
    if (oddity == "partition past flash")
        kesto["spiff.bin"] = "0xf00000";
    if (oddity == "size 0")
        kesto["spiff_size"] = "0";
    if (oddity == "large image")
        kesto["spiff_size"] = "4095";
    kesto["partitions"] = partitions;
    // No mkspiffs.exe here: this bench keeps littleFs on, so only mklittlefs.exe is needed.
    QMap<QString, QByteArray> tools{ { "uploadtool.exe", bench.script(bench.flashTool) },
        { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } };
    // For "dot kesto" the pack starts empty, so kesto.conf exists only under the ./ name.
    PackBuilder pack =
        oddity == "dot kesto" ? PackBuilder() : PackBuilder::typicalPack(kesto, tools);
    if (oddity == "dot kesto") {
        pack.addFile("./kesto.conf", QJsonDocument(kesto).toJson());
        // The rest of a typical pack, without its kesto.conf.
        pack.addFile("boot_app0.bin", "boot_app0 image")
            .addFile("bootloader_dio_40m.bin", "bootloader dio 40m image")
            .addFile("sketch.bin", "sketch image")
            .addFile("partitions.bin", "partition table image")
            .addExecutable("uploadtool.exe", tools["uploadtool.exe"])
            .addExecutable("mklittlefs.exe", tools["mklittlefs.exe"]);
    }
    // Added in every case, so only "empty image" gets an empty spiffs.bin.
    pack.addFile("spiffs.bin", oddity == "empty image" ? QByteArray() : QByteArray(4096, 'F'));
    if (oddity == "duplicate")
        pack.addFile("sketch.bin", "another sketch image");
    if (oddity == "case")
        pack.addFile("Sketch.bin", "another sketch image");
    if (oddity == "dot duplicate")
        pack.addFile("./sketch.bin", "another sketch image");
    // Stored uncompressed, so the page text lies verbatim in the archive bytes and can be found
    // below.
    if (oddity == "crc")
        pack.setCompressed(false).addFile("spiff/page.html", "<html>THE PAGE</html>");
    QVERIFY(pack.write(bench.setup.packFile));
    if (oddity == "crc") {
        // One byte of the entry's data changed in place: its CRC no longer matches.
        QFile file(bench.setup.packFile);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        // The text appears only in that entry's data, so its first occurrence is inside the stored
        // page.
        const int at = bytes.indexOf("THE PAGE");
        QVERIFY(at > 0);
        QVERIFY(file.seek(at));
        file.write("X");
    }

    // The check reads the same file before the job starts, so both see identical bytes.
    const PackCheck check = checkPack(bench.setup.packFile, 2, true);
    bench.start();
    QVERIFY(bench.waitForEnd());
    const FlashJob::Result result = bench.job->result();

    // Check and job must agree: both accept the pack or both refuse it.
    QVERIFY2(check.ok == usable, qPrintable(check.problems.join('\n')));
    QCOMPARE(result.outcome == FlashJob::Outcome::Success, usable);
    if (!usable) {
        QCOMPARE(result.failure, FlashJob::Failure::Pack);
        // A refused pack must never reach the flash tool.
        QCOMPARE(bench.flashTool.runs().size(), 0);
    }
    if (oddity == "crc") {
        QVERIFY2(check.problems.join('\n').contains("\"spiff/page.html\" is damaged"),
            qPrintable(check.problems.join('\n')));
        QVERIFY2(result.reason.contains("damaged"), qPrintable(result.reason));
    }
}
