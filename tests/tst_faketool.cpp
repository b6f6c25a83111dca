// The fake pack tool exists twice: as a bash script (the Linux tests) and as a native program
// (the Windows tests). Both are rendered from the same FakeTool settings; each row runs both
// with the same arguments and asks for the same output, exit, record of runs and image file.

#include "support/faketool.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The outcome of one run; code stays -1 when runTool gives up before the process finishes.
struct Run {
    QByteArray out;
    QByteArray err;
    int code = -1;
    QProcess::ExitStatus status = QProcess::NormalExit;
};

// Waits up to ten seconds, then kills the process and returns the unfilled Run, so a hanging
// rendering fails the comparison instead of stalling the test.
Run runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.code = process.exitCode();
    run.status = process.exitStatus();
    return run;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

} // namespace

class FakeToolTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void bothRenderingsAgree_data();
    void bothRenderingsAgree();
    void childLeftRunning();
};

void FakeToolTest::initTestCase()
{
    // Every row runs the native program, so the whole case stops here when it has not been built.
    QVERIFY2(!FakeTool::nativeProgram().isEmpty(), "the native fake tool has not been built");
}

void FakeToolTest::bothRenderingsAgree_data()
{
    QTest::addColumn<QStringList>("output");
    QTest::addColumn<QStringList>("errorOutput");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("writes");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("the flash tool's output, exit 0")
        << FakeTool::esptoolOutput() << QStringList{ "warning" } << QList<int>{ 0 } << QString()
        << QStringList{ "--port", "COM3", "write_flash" };
    QTest::newRow("a failure, then success")
        << QStringList{ "", "A fatal error occurred: Failed to connect to ESP32" } << QStringList()
        << QList<int>{ 2, 0 } << QString() << QStringList{ "--baud", "921600" };
    QTest::newRow("the image tool writes its last argument")
        << QStringList() << QStringList() << QList<int>{ 0 } << QString("SPIFFS IMAGE\nsecond")
        << QStringList{ "-c", "spiff dir/with blanks", "IMAGE" };
    // Quotes, a dollar sign, backquotes, a backslash, non-ASCII letters, printf-style text and an
    // empty argument must come out as the same bytes from the script as from the native program.
    QTest::newRow("text that is no shell word")
        << QStringList{ "it's $HOME `and` \"quotes\" \\ ünïcödé" } << QStringList{ "%s %d" }
        << QList<int>{ 255 } << QString() << QStringList{ "'", "$x", "" };
    // FakeTool::Crash in place of an exit code gives the crash row, so the exit status is compared
    // as well as the code.
    QTest::newRow("a crash") << QStringList{ "before" } << QStringList()
                             << QList<int>{ FakeTool::Crash } << QString() << QStringList();
}

void FakeToolTest::bothRenderingsAgree()
{
    QFETCH(QStringList, output);
    QFETCH(QStringList, errorOutput);
    QFETCH(QList<int>, codes);
    QFETCH(QString, writes);
    QFETCH(QStringList, arguments);

    QList<Run> results[2];
    QList<QStringList> recorded[2];
    QByteArray written[2];
    // Index 0 is the script rendering and 1 the native one; each gets a fresh temporary folder and
    // the same settings.
    for (int native = 0; native < 2; ++native) {
        QTemporaryDir dir;
        FakeTool tool(dir.path());
        tool.native = native == 1;
        tool.output = output;
        tool.errorOutput = errorOutput;
        tool.exitCodes = codes;
        tool.writesLastArgument = writes;
        const QString program = dir.path() + "/tools/uploadtool.exe";
        QVERIFY(tool.writeScript(program));
        QStringList args = arguments;
        if (!writes.isEmpty())
            args.last() = dir.path() + "/" + args.last();
        // One run more than the listed exit codes, so both renderings are also compared on a run
        // past the end of the list.
        for (int run = 0; run < codes.size() + 1; ++run)
            results[native] << runTool(program, args);
        recorded[native] = tool.runs();
        for (QStringList &run : recorded[native])
            run.replaceInStrings(dir.path(), "<dir>");
        if (!writes.isEmpty())
            written[native] = readAll(args.last());
    }
    QCOMPARE(results[1].size(), results[0].size());
    for (int run = 0; run < results[0].size(); ++run) {
        QCOMPARE(results[1][run].out, results[0][run].out);
        QCOMPARE(results[1][run].err, results[0][run].err);
        QCOMPARE(results[1][run].code, results[0][run].code);
        QCOMPARE(results[1][run].status, results[0][run].status);
    }
    QCOMPARE(recorded[1], recorded[0]);
    QCOMPARE(recorded[0].size(), codes.size() + 1);
    QCOMPARE(written[1], written[0]);
}

// A tool that leaves a child running: both renderings write its process id, and it runs.
void FakeToolTest::childLeftRunning()
{
    for (bool native : { false, true }) {
        QTemporaryDir dir;
        FakeTool tool(dir.path());
        tool.native = native;
        tool.leavesChild = true;
        QVERIFY(tool.writeScript(dir.path() + "/tool"));
        QCOMPARE(runTool(dir.path() + "/tool", {}).code, 0);
        // QTRY_VERIFY polls because the child's id may appear only after the tool itself has
        // exited.
        QTRY_VERIFY(tool.childPid() > 0);
        QVERIFY(FakeTool::running(tool.childPid()));
        // The child is killed with kill -9 so no process outlives the pass, and the wait then
        // checks that running sees it gone.
        QProcess::execute("kill", { "-9", QString::number(tool.childPid()) });
        QTRY_VERIFY(!FakeTool::running(tool.childPid()));
    }
}

QTEST_MAIN(FakeToolTest)
#include "tst_faketool.moc"
