// The record each flash job leaves in the data folder's logs/jobs.jsonl: one JSON line
// per job that passed the operator's checks, whatever its outcome.

#include "support/debuglog.h"
#include "support/flashbench.h"
#include "support/modalanswerer.h"

#include "runner/jobrecord.h"
#include "runner/recordfile.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// Parses each non-empty line of the record file as one JSON object. At the first line that is not
// a JSON object, it returns a single placeholder holding that raw line. Any expected count then
// fails, and the failure output shows the bad line.
QList<QJsonObject> records(const QString &path)
{
    QList<QJsonObject> result;
    for (const QByteArray &line : readFile(path).split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return { QJsonObject{ { "unreadable line", QString::fromUtf8(line) } } };
        result << document.object();
    }
    return result;
}

// The tool runs of a record as "tool code status" texts.
QStringList toolRuns(const QJsonObject &record)
{
    // A run that carries "failure" reads "tool failure", for example "filesystem upload stopped".
    // Otherwise it reads "tool exit_code exit_status", for example "flash tool 3 normal". The exit
    // code is ignored when there is a failure.
    QStringList runs;
    for (const QJsonValue &value : record["tools"].toArray()) {
        const QJsonObject run = value.toObject();
        runs << (run.contains("failure") ? run["tool"].toString() + " " + run["failure"].toString()
                                         : QString("%1 %2 %3")
                                               .arg(run["tool"].toString())
                                               .arg(run["exit_code"].toInt())
                                               .arg(run["exit_status"].toString()));
    }
    return runs;
}

// Gives the lowercase hex digest of the file's bytes, in the form the record's pack "sha256" field
// is compared against.
QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
}

} // namespace

class JobRecordTest : public QObject {
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void versionOneIdentity();
    void transcriptSurvivesClearedPane();
    void oneLinePerJob();
    void unwritableRecordNeverStopsAJob();
    void floodedStandardErrorGivesBoundedRecord();
};

// Columns: "situation" picks a special setup, and empty means a plain run. "exitCodes" feeds the
// flash tool's runs in order. "outcome" and "code" are the expected record fields, and "tools" is
// the expected toolRuns list. An invalid QVariant code means the record must have no "code" key.
void JobRecordTest::outcomes_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QList<int>>("exitCodes");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QVariant>("code");
    QTest::addColumn<QStringList>("tools");

    const QString flash0 = "flash tool 0 normal";
    QTest::newRow("success") << "" << QList<int>{ 0, 0 } << "success" << QVariant()
                             << QStringList{ flash0, "filesystem upload 0 normal" };
    // Only two codes are fed here, yet the record must list the flash step and then five
    // filesystem upload runs, all exiting with 2.
    QTest::newRow("error banner after five attempts")
        << "" << QList<int>{ 0, 2 } << "error banner" << QVariant(2)
        << QStringList{ flash0, "filesystem upload 2 normal", "filesystem upload 2 normal",
               "filesystem upload 2 normal", "filesystem upload 2 normal",
               "filesystem upload 2 normal" };
    QTest::newRow("flash step fails") << "" << QList<int>{ 3 } << "error banner" << QVariant(3)
                                      << QStringList{ "flash tool 3 normal" };
    QTest::newRow("cancelled during an attempt")
        << "cancel" << QList<int>{ 0, FakeTool::Hang } << "cancelled" << QVariant()
        << QStringList{ flash0, "filesystem upload stopped" };
    // The flash tool is replaced by a file that is not a program, so the run is recorded as a
    // start failure. The code is expected to be 0, not the missing exit code.
    QTest::newRow("flash tool cannot start")
        << "broken tool" << QList<int>{ 0 } << "process error" << QVariant(0)
        << QStringList{ "flash tool failed to start" };
    // The image tool exits with 4, and the flash tool is never run, so the only tool run is the
    // image tool.
    QTest::newRow("SPIFFS image tool fails")
        << "image tool fails" << QList<int>{ 0 } << "early exit" << QVariant()
        << QStringList{ "image tool 4 normal" };
    QTest::newRow("pack without kesto.conf")
        << "no kesto" << QList<int>{ 0 } << "early exit" << QVariant() << QStringList();
}

void JobRecordTest::outcomes()
{
    QFETCH(QString, situation);
    QFETCH(QList<int>, exitCodes);
    QFETCH(QString, outcome);
    QFETCH(QVariant, code);
    QFETCH(QStringList, tools);

    FlashBench bench;
    bench.flashTool.exitCodes = exitCodes;
    if (situation == "image tool fails") {
        bench.setRoad(2, false);
        bench.imageTool.exitCodes = { 4 };
        bench.imageTool.errorOutput = QStringList{ "mkspiffs: esptool.py-like complaint" };
    }
    bench.choosePack(true);
    // Overwrites the chosen firmware file with a pack that holds only the application binary.
    if (situation == "no kesto") {
        PackBuilder pack;
        pack.addFile("sketch.bin", "APP");
        QVERIFY(pack.write(bench.access->firmware_file()));
    }
    if (situation == "broken tool") {
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", "not a program" }, { "mklittlefs.exe", "exit 0\n" } });
        pack.addFile("spiffs.bin", "IMAGE");
        QVERIFY(pack.write(bench.access->firmware_file()));
    }
    ModalAnswerer answerer;

    // Taken before the click, so the record's start time can be checked against it.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    if (situation == "cancel") {
        bench.ui->uploadBtn->click();
        // Waits until both the flash step and the hanging attempt have started and the attempt is
        // still running. Only then does the second click on the same button cancel mid-attempt.
        QTRY_VERIFY_WITH_TIMEOUT(bench.flashTool.runs().size() == 2 && bench.access->fs_process() &&
                bench.access->fs_process()->state() == QProcess::Running,
            20000);
        bench.ui->uploadBtn->click();
        QTRY_VERIFY(!bench.access->job_running());
    } else {
        bench.flash();
    }

    const QList<QJsonObject> written = records(bench.env.dataFolder() + "/logs/jobs.jsonl");
    // A pack the check refuses starts no job, and a job that never started leaves no record.
    if (situation == "no kesto") {
        QCOMPARE(written.size(), 0);
        return;
    }
    QCOMPARE(written.size(), 1);
    const QJsonObject record = written.first();
    QCOMPARE(record["outcome"].toString(), outcome);
    // With a missing key, record["code"].toInt() is 0, and so is QVariant().toInt(). The next line
    // therefore passes for both cases, and this line tells them apart.
    QCOMPARE(record.contains("code"), code.isValid());
    QCOMPARE(record["code"].toInt(), code.toInt());
    QCOMPARE(toolRuns(record), tools);

    const QDateTime start = QDateTime::fromString(record["start"].toString(), Qt::ISODateWithMs);
    const QDateTime end = QDateTime::fromString(record["end"].toString(), Qt::ISODateWithMs);
    // The start string must carry a UTC marker. A local or offset time would parse with another
    // timeSpec.
    QCOMPARE(start.timeSpec(), Qt::UTC);
    // One millisecond of slack below the click time.
    QVERIFY(start >= before.addMSecs(-1));
    QVERIFY(end >= start);

    QCOMPARE(record["generation"].toInt(), bench.access->device_version());
    QCOMPARE(record["filesystem"].toString(), bench.ui->fileSystemBox->currentText());
    QCOMPARE(record["port"].toString(), QString("/dev/ttyUSB0"));
    QCOMPARE(record["baud"].toString(), QString("115200"));
    const QJsonObject pack = record["pack"].toObject();
    QCOMPARE(pack["file"].toString(), QString("firmware.bin"));
    // Read through QVariant as a 64-bit integer, because JSON numbers are stored as doubles.
    QCOMPARE(
        pack["size"].toVariant().toLongLong(), QFileInfo(bench.access->firmware_file()).size());
    QCOMPARE(pack["sha256"].toString().toLatin1(), sha256(bench.access->firmware_file()));
    // This bench's job carries no serial number, so the record must leave out the key rather than
    // write an empty one.
    QVERIFY(!record.contains("serial_number"));

    // The transcript is what the pane showed, also what a process error cleared away;
    // standard error is kept, filtered like the output.
    const QString transcript = record["console"].toString();
    // The record's transcript opens with an ellipsis line. The pane's final text must be its tail.
    QVERIFY2(transcript.startsWith("...\n"), qPrintable(transcript));
    QVERIFY2(transcript.endsWith(bench.console()), qPrintable(transcript));
    // For the image-tool failure, standard error is compared exactly. For plain runs with
    // filesystem attempts, only its first lines are checked, since later attempts add more.
    if (situation == "image tool fails")
        QCOMPARE(record["stderr"].toString(), QString("mkspiffs: -like complaint\n"));
    else if (exitCodes.size() > 1 && situation.isEmpty())
        QVERIFY2(record["stderr"].toString().startsWith(": warning on stderr\n"
                                                        "vadiruzizAvozuVudi: warning on stderr\n"),
            qPrintable(record["stderr"].toString()));
}

void JobRecordTest::versionOneIdentity()
{
    // The server answers the MAC lookup for "ZM-7" with two addresses. The record keeps the first
    // as "wifi_mac" and the second as "eth_mac".
    FlashBench bench;
    HttpServer server;
    QJsonObject list{ { "ZM-7",
        QJsonObject{
            { "mac_address", QJsonArray{ "24:6F:28:00:00:AA", "24:6F:28:00:00:BB" } } } } };
    server.setReply(200, QJsonDocument(list).toJson());
    bench.useServer(server);
    bench.imageTool.writesLastArgument = "IMAGE";
    bench.setRoad(1, false);
    bench.ui->serialNumberText->setText("ZM-7");
    bench.choosePack(false);
    bench.flash();

    const QList<QJsonObject> written = records(bench.env.dataFolder() + "/logs/jobs.jsonl");
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0]["generation"].toInt(), 1);
    QCOMPARE(written[0]["filesystem"].toString(), QString("SFS (deprecated)"));
    QCOMPARE(written[0]["serial_number"].toString(), QString("ZM-7"));
    QCOMPARE(written[0]["wifi_mac"].toString(), QString("24:6F:28:00:00:AA"));
    QCOMPARE(written[0]["eth_mac"].toString(), QString("24:6F:28:00:00:BB"));
    // In this job the image tool runs before the flash step and the filesystem upload.
    QCOMPARE(toolRuns(written[0]),
        QStringList(
            { "image tool 0 normal", "flash tool 0 normal", "filesystem upload 0 normal" }));
}

void JobRecordTest::transcriptSurvivesClearedPane()
{
    // The flash step crashes, and a crash clears the pane down to the error line.
    FlashBench bench;
    bench.flashTool.exitCodes = { FakeTool::Crash };
    bench.choosePack(true);
    bench.flash();

    // The crash cleared the pane; the record still has what the operator saw before it.
    QVERIFY(bench.console().startsWith("An error occurred: 1"));
    const QList<QJsonObject> written = records(bench.env.dataFolder() + "/logs/jobs.jsonl");
    QCOMPARE(written.size(), 1);
    const QString transcript = written[0]["console"].toString();
    // The record still starts with the ellipsis and the upload header that the pane showed before
    // the crash.
    QVERIFY2(transcript.startsWith("...\nSTARTING FW UPLOAD\n v4.5\n"), qPrintable(transcript));
    QVERIFY2(transcript.endsWith(bench.console()), qPrintable(transcript));
}

void JobRecordTest::oneLinePerJob()
{
    FlashBench bench;
    bench.choosePack(true);
    ModalAnswerer answerer;

    // Three attempts: the middle one runs with an empty port list and is stopped by the checks.
    // Its message box is caught by the answerer, then the port is put back for the third.
    bench.flash();
    // A job stopped at the operator's checks leaves no record.
    bench.ui->portBox->clear();
    bench.flash();
    bench.ui->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");
    bench.flash();

    const QList<QJsonObject> written = records(bench.env.dataFolder() + "/logs/jobs.jsonl");
    // Only the two jobs that passed the checks are recorded.
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[0]["outcome"].toString(), QString("success"));
    QCOMPARE(written[1]["outcome"].toString(), QString("success"));
    QCOMPARE(
        answerer.texts(), QStringList({ "The device seems to be unplugged from the USB port." }));
}

void JobRecordTest::unwritableRecordNeverStopsAJob()
{
    FlashBench bench;
    bench.choosePack(true);
    // A folder where the record file should be: the append fails.
    QVERIFY(QDir().mkpath(bench.env.dataFolder() + "/logs/jobs.jsonl"));

    DebugLog log;
    // The job must still reach the success banner and end normally, and the failure must be
    // reported exactly once in the debug log.
    bench.flash();

    QVERIFY(bench.console().endsWith("  UPLOAD Finished Successfully!   \n"
                                     "###################################"));
    bench.verifyEnded();
    int reports = 0;
    for (const QString &line : log.lines())
        reports += line.startsWith("Job record not written") ? 1 : 0;
    QCOMPARE(reports, 1);
}

void JobRecordTest::floodedStandardErrorGivesBoundedRecord()
{
    // Builds a record directly, without a window or tools.
    TestEnvironment env;
    const QString path = env.dataFolder() + "/logs/jobs.jsonl";
    const QString start = "Traceback (most recent call last):\n";
    const QString end = "serial.serialutil.SerialException: could not open port\n";
    // A tool that repeats itself for megabytes, in several pieces as a process delivers it.
    const QString flood = QString("Writing at 0x00010000... (3 %)\n").repeated(4 * 1024);

    JobRecord record;
    record.setChoices(2, "LittleFS", "/dev/ttyUSB0", "115200");
    record.addErrorOutput(start);
    for (int i = 0; i < 30; ++i)
        record.addErrorOutput(flood);
    record.addErrorOutput(end);
    // Finishing writes the record and returns true once the line has been appended to the file.
    QVERIFY(record.finish("process error", 1, QString(), path));

    const QByteArray file = readFile(path);
    // Escaped line ends make the line somewhat longer than the text it holds.
    QVERIFY2(file.size() < 2 * RecordTextLimit, qPrintable(QString::number(file.size())));
    const QList<QJsonObject> written = records(path);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written[0]["outcome"].toString(), QString("process error"));
    const QString errorOutput = written[0]["stderr"].toString();
    QVERIFY(errorOutput.size() <= RecordTextLimit);
    // The trimmed text keeps its head and its tail, with a marker between them giving the number
    // of characters dropped.
    QVERIFY(errorOutput.startsWith(start + "Writing at"));
    QVERIFY(errorOutput.endsWith("(3 %)\n" + end));
    QVERIFY(errorOutput.contains(
        QRegularExpression("\\[\\.\\.\\. \\d+ characters left out \\.\\.\\.\\]")));
}

QTEST_MAIN(JobRecordTest)
#include "tst_jobrecord.moc"
