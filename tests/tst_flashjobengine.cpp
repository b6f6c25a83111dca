// The flash job on its own, without a window: what it reports (outcome, reason, progress,
// phases) for the tools' behaviours, with real packs, the pack's tools as small scripts
// and a MAC list server on 127.0.0.1.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "flash/flashjob.h"
#include "runner/toolrun.h"
#include "runner/writeprogress.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>

namespace {

const QString SerialNumber = "ZM-000123";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An isolated account with a pack whose tools are fake, and a job set up for it.
class JobBench {
public:
    JobBench()
        : flashTool(env.root() + "/state", "uploadtool")
        , imageTool(env.root() + "/state", "mkspiffs")
    {
        QDir().mkpath(env.root() + "/state");
        QDir().mkpath(env.tempPath());
        flashTool.output = FakeTool::esptoolOutput();
        setup.portName = "/dev/ttyUSB0";
        setup.portData = "/dev/ttyUSB0";
        setup.baudText = "921600";
        setup.generation = 2;
        setup.littleFs = true;
        setup.fileSystemText = "LFS";
        setup.packFile = env.root() + "/firmware.bin";
        setup.workFolder = env.tempPath();
        setup.macListPath = env.macListPath();
        setup.recordPath = env.dataFolder() + "/logs/jobs.jsonl";
        setup.filesystemPauseMs = 20;
        setup.macDownloadTimeoutMs = 5000;
    }

    // Writes the pack with the tools as configured now.
    void writePack(const QStringList &leaveOut = {})
    {
        QMap<QString, QByteArray> tools;
        tools["uploadtool.exe"] = script(flashTool);
        tools["mkspiffs.exe"] = script(imageTool);
        tools["mklittlefs.exe"] = PackBuilder::shellScript("exit 0\n");
        for (const QString &name : leaveOut)
            tools.remove(name);
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(), tools);
        pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
        QVERIFY(pack.write(setup.packFile));
    }

    QByteArray script(const FakeTool &tool)
    {
        const QString path = env.root() + "/script.tmp";
        tool.writeScript(path);
        return readAll(path);
    }

    // Starts the job; its reports are recorded.
    FlashJob *start()
    {
        job = std::make_unique<FlashJob>(setup);
        phases = std::make_unique<QSignalSpy>(job.get(), &FlashJob::phaseChanged);
        progress = std::make_unique<QSignalSpy>(job.get(), &FlashJob::progressChanged);
        boxes = std::make_unique<QSignalSpy>(job.get(), &FlashJob::messageRequested);
        finished = std::make_unique<QSignalSpy>(job.get(), &FlashJob::finished);
        job->start();
        return job.get();
    }

    bool waitForEnd(int ms = 20000)
    {
        if (finished->isEmpty())
            finished->wait(ms);
        return finished->size() == 1;
    }

    bool reached(FlashJob::Phase phase) const
    {
        for (const QList<QVariant> &args : *phases) {
            if (args.at(0).value<FlashJob::Phase>() == phase)
                return true;
        }
        return false;
    }

    QList<int> progressValues() const
    {
        QList<int> values;
        for (const QList<QVariant> &args : *progress)
            values << args.at(0).toInt();
        return values;
    }

    QJsonObject lastRecord() const
    {
        const QList<QByteArray> lines = readAll(setup.recordPath).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

    TestEnvironment env;
    FakeTool flashTool;
    FakeTool imageTool;
    FlashJobSetup setup;
    std::unique_ptr<FlashJob> job;
    std::unique_ptr<QSignalSpy> phases;
    std::unique_ptr<QSignalSpy> progress;
    std::unique_ptr<QSignalSpy> boxes;
    std::unique_ptr<QSignalSpy> finished;
};

} // namespace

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
};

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
    QTest::newRow("connection lost part-way") << "connection lost" << int(O::ErrorBanner)
                                              << int(F::DeviceWrite) << "lost at 26 %" << true;
    QTest::newRow("unknown failure")
        << "exit 7" << int(O::ErrorBanner) << int(F::DeviceWrite) << "ended with code 7" << false;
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
    HttpServer server;
    QJsonObject list{ { SerialNumber,
        QJsonObject{
            { "mac_address", QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } } } };
    server.setReply(200, QJsonDocument(list).toJson());
    bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");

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
    if (situation == "filesystem fails")
        bench.flashTool.exitCodes = { 0, 2 };
    if (situation == "image tool fails") {
        bench.setup.littleFs = false;
        bench.imageTool.exitCodes = { 4 };
    }
    if (situation == "no server" || situation == "not listed") {
        bench.setup.generation = 1;
        bench.setup.serialNumber = situation == "not listed" ? "ZM-404" : SerialNumber;
        if (situation == "no server")
            bench.setup.macListUrl = QUrl(HttpServer::refusedBaseUrl() + "/list.json");
    }
    bench.writePack();
    if (situation == "tool not executable") {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        pack.addFile("uploadtool.exe", "not a program", 0644);
        pack.addFile("spiffs.bin", "IMAGE");
        QVERIFY(pack.write(bench.setup.packFile));
    }
    if (situation == "no kesto") {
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

    QTest::newRow("success at once") << QList<int>{ 0, 0 } << true;
    QTest::newRow("success on the third attempt") << QList<int>{ 0, 2, 2, 0 } << true;
    QTest::newRow("filesystem never written") << QList<int>{ 0, 2 } << false;
    QTest::newRow("flash step fails") << QList<int>{ 2 } << false;
}

void FlashJobEngineTest::progressOnlyGoesForward()
{
    QFETCH(QList<int>, exitCodes);
    QFETCH(bool, success);

    JobBench bench;
    // Four images in their command-line order, each from a few percent to 100 %.
    QStringList output{ "Connecting...." };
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
    QVERIFY(values.size() > 3);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values[i] > values[i - 1], qPrintable(QString::number(i)));
    if (success) {
        QCOMPARE(values.last(), 1000);
        QCOMPARE(values.count(1000), 1);
    } else {
        QVERIFY(values.last() < 1000);
    }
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

    const QString output = "Connecting....\n"
                           "Writing at 0x00001000... (50 %)\r\n"
                           "Writing at 0x00001800... (100 %)\n"
                           "Wrote 8192 bytes at 0x00001000\n" +
        QString(5000, QLatin1Char('x')) +
        "\nWriting at 0x00010000... (25 %)\n"
        "Writing at 0x00010000... (25 %) not the end";
    WriteProgress progress({ { 0x1000, 8192 }, { 0x10000, 40000 } });
    for (int i = 0; i < output.size(); i += chunkSize)
        progress.feed(output.mid(i, chunkSize));
    QCOMPARE(progress.totalBytes(), qint64(48192));
    QCOMPARE(progress.writtenBytes(), qint64(8192 + 10000));
    QCOMPARE(progress.lastPercent(), 25);
    QVERIFY(progress.started());
}

void FlashJobEngineTest::toolRunTimeLimit()
{
    TestEnvironment env;
    FakeTool tool(env.root());
    tool.output = QStringList{ "Connecting...." };
    tool.hang = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    ToolRun run(ToolRun::Filter::Flash);
    QSignalSpy finished(&run, &ToolRun::finished);
    QSignalSpy errors(&run, &ToolRun::processError);
    run.start(env.root() + "/tool", {}, 300);
    QTRY_COMPARE(run.process()->state(), QProcess::Running);
    const qint64 pid = run.process()->processId();

    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(0).value<ToolRun::Result>().kind, ToolRun::Result::TimedOut);
    // Stopped for overrunning: that is not a process error of its own.
    QCOMPARE(errors.size(), 0);
    QVERIFY(!FakeTool::running(pid));
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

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
    server.setSilent(true);
    if (target == FlashJob::Phase::Identity) {
        bench.setup.generation = 1;
        bench.setup.serialNumber = SerialNumber;
        bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");
    }
    if (target == FlashJob::Phase::Image) {
        bench.setup.littleFs = false;
        bench.imageTool.exitCodes = { FakeTool::Hang };
    }
    if (target == FlashJob::Phase::Flashing)
        bench.flashTool.exitCodes = { FakeTool::Hang };
    if (target == FlashJob::Phase::Connecting) {
        // A device that never answers: the tool keeps trying.
        bench.flashTool.output = QStringList{ "Serial port /dev/ttyUSB0", "Connecting...." };
        bench.flashTool.exitCodes = { FakeTool::Hang };
    }
    if (target == FlashJob::Phase::Pause)
        bench.setup.filesystemPauseMs = 60000;
    if (target == FlashJob::Phase::Filesystem)
        bench.flashTool.exitCodes = { 0, FakeTool::Hang };
    bench.writePack();

    FlashJob *job = bench.start();
    QTRY_VERIFY_WITH_TIMEOUT(job->phase() == target, 20000);
    QProcess *tool = target == FlashJob::Phase::Flashing || target == FlashJob::Phase::Connecting
        ? job->flashProcess()
        : target == FlashJob::Phase::Filesystem ? job->filesystemProcess()
                                                : nullptr;
    qint64 pid = 0;
    if (tool) {
        QTRY_COMPARE(tool->state(), QProcess::Running);
        pid = tool->processId();
    }

    job->cancel();
    QCOMPARE(bench.finished->size(), 1);
    QCOMPARE(job->result().outcome, FlashJob::Outcome::Cancelled);
    QCOMPARE(job->result().partlyWritten, partlyWritten);
    QCOMPARE(job->phase(), FlashJob::Phase::Done);
    if (pid)
        QVERIFY(!FakeTool::running(pid));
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
    bench.setup.imageToolTimeoutMs = 1000;
    bench.imageTool.exitCodes = { FakeTool::Hang };
    bench.writePack();

    int ticks = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    heartbeat.start(20);

    bench.start();
    QVERIFY(bench.waitForEnd());
    QCOMPARE(bench.job->result().failure, FlashJob::Failure::ImageTool);
    QVERIFY2(bench.job->result().reason.contains("did not finish within 1 s"),
        qPrintable(bench.job->result().reason));
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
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
    server.setDelay(200);
    bench.setup.generation = 1;
    bench.setup.littleFs = true;
    bench.setup.macListUrl = QUrl(server.baseUrl() + "/list.json");
    bench.setup.packCacheFolder = bench.env.root() + "/packs";
    bench.flashTool.exitCodes = { 0 };
    bench.writePack();

    std::vector<std::unique_ptr<FlashJob>> jobs;
    std::vector<std::unique_ptr<QSignalSpy>> ends;
    for (int i = 1; i <= 2; ++i) {
        FlashJobSetup setup = bench.setup;
        setup.serialNumber = QString("ZM-%1").arg(i);
        setup.portName = setup.portData = QString("/dev/ttyUSB%1").arg(i);
        setup.workFolder = bench.env.root() + QString("/work%1").arg(i);
        setup.panel = QString::number(i);
        QDir().mkpath(setup.workFolder);
        jobs.push_back(std::make_unique<FlashJob>(setup));
        ends.push_back(std::make_unique<QSignalSpy>(jobs.back().get(), &FlashJob::finished));
    }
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
            readAll(jobs[i]->setup().workFolder + "/pack/spiff/conf/static_config.json"))
                                         .object();
        QCOMPARE(identity["serial_number"].toString(), QString("ZM-%1").arg(i + 1));
        QCOMPARE(identity["wifi_mac"].toString(), QString("24:6F:28:00:00:0%1").arg(2 * i + 1));
        QCOMPARE(identity["eth_mac"].toString(), QString("24:6F:28:00:00:0%1").arg(2 * i + 2));
    }
    // The cache's own identity file is never written through a job's folder.
    const QString cached = QDir(bench.setup.packCacheFolder)
                               .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)
                               .first()
                               .filePath();
    QCOMPARE(
        QJsonDocument::fromJson(readAll(cached + "/pack/spiff/conf/static_config.json")).object(),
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
    bench.flashTool.exitCodes = { FakeTool::Hang };
    bench.writePack();
    FlashJob *first = bench.start();
    QTRY_VERIFY_WITH_TIMEOUT(first->phase() == FlashJob::Phase::Flashing, 20000);

    FlashJobSetup setup = bench.setup;
    setup.workFolder = bench.env.root() + "/other";
    FlashJob second(setup);
    QSignalSpy secondEnd(&second, &FlashJob::finished);
    second.start();
    QCOMPARE(secondEnd.size(), 1);
    QCOMPARE(second.result().failure, FlashJob::Failure::Choices);
    QVERIFY(second.result().reason.contains("in use by another job"));
    QCOMPARE(first->phase(), FlashJob::Phase::Flashing);

    // Once the first job has ended, the port is free again.
    first->cancel();
    FlashJob third(setup);
    QSignalSpy thirdPhases(&third, &FlashJob::phaseChanged);
    third.start();
    QTRY_VERIFY(third.phase() == FlashJob::Phase::Flashing || !third.isRunning());
    QVERIFY(third.result().failure != FlashJob::Failure::Choices);
    third.cancel();
}

QTEST_MAIN(FlashJobEngineTest)
#include "tst_flashjobengine.moc"
