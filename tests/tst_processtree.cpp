// Stopping a pack tool with every process it started. A flash tool that does its work in a
// child process (the launcher and child of a one-file bundled build) must not go on writing to
// the device once it has been stopped, nor hold the port for the next job.

#include "runner/processtree.h"
#include "support/faketool.h"
#include "support/testenvironment.h"

#include <QtTest>

#include <cstdio>
#include <memory>
#include <signal.h>
#include <unistd.h>

class ProcessTreeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hangingToolStopped_data();
    void hangingToolStopped();
    void childLeftWhenToolEnds_data();
    void childLeftWhenToolEnds();
    void leftoverOfUnheardEndStopped_data();
    void leftoverOfUnheardEndStopped();
    void toolStoppedAsItStarts();
    void nullOrEndedProcessLeftAlone();
    void detachedChildEnded_data();
    void detachedChildEnded();
    void toolDiesWithProgram();

private:
    // Starts the tool; returns the process id of the child it started.
    qint64 startWithChild(QProcess &process, const QString &program, const FakeTool &tool);

    // Children a test leaves running on purpose, killed after it.
    QList<qint64> m_children;
};

namespace {
// Makes the test program start a tool and wait, in a process of its own, until it is killed.
const char *const StartToolOption = "--start-tool";

using Finished = void (QProcess::*)(int, QProcess::ExitStatus);
const Finished FinishedSignal = QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished);

std::unique_ptr<QProcess> makeProcess(bool toolProcess)
{
    return toolProcess ? std::make_unique<ToolProcess>() : std::make_unique<QProcess>();
}
} // namespace

void ProcessTreeTest::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessError>();
}

void ProcessTreeTest::cleanup()
{
    for (qint64 pid : qAsConst(m_children))
        ::kill(pid_t(pid), SIGKILL);
    m_children.clear();
}

qint64 ProcessTreeTest::startWithChild(
    QProcess &process, const QString &program, const FakeTool &tool)
{
    process.start(program, QStringList());
    if (!QTest::qWaitFor([&] { return tool.childPid() > 0; }))
        return 0;
    m_children << tool.childPid();
    return tool.childPid();
}

void ProcessTreeTest::hangingToolStopped_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toolProcess");
    QTest::addColumn<bool>("childEnds");

    QTest::newRow("ToolProcess, killTool") << "killTool" << true << true;
    QTest::newRow("ToolProcess, killTree") << "killTree" << true << true;
    QTest::newRow("ToolProcess, destroyed") << "destroyed" << true << true;
    // The fault: a plain QProcess ends the launcher only.
    QTest::newRow("QProcess, kill: the child goes on") << "kill" << false << false;
    QTest::newRow("QProcess, killTool: the child goes on") << "killTool" << false << false;
}

void ProcessTreeTest::hangingToolStopped()
{
    QFETCH(QString, how);
    QFETCH(bool, toolProcess);
    QFETCH(bool, childEnds);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.output = QStringList{ "Writing at 0x00010000... (3 %)" };
    tool.hang = true;
    tool.hangInChild = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    std::unique_ptr<QProcess> process = makeProcess(toolProcess);
    QSignalSpy finished(process.get(), FinishedSignal);
    const qint64 child = startWithChild(*process, env.root() + "/tool", tool);
    QVERIFY(child > 0);
    QTRY_COMPARE(process->state(), QProcess::Running);
    const qint64 pid = process->processId();
    QVERIFY(FakeTool::running(child));

    if (how == "destroyed") {
        process.reset();
    } else {
        if (how == "killTool")
            killTool(process.get());
        else if (how == "killTree")
            static_cast<ToolProcess *>(process.get())->killTree();
        else
            process->kill();
        // Nothing waits: the end is reported from the event loop.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
    }
    QVERIFY(!FakeTool::running(pid));
    if (!finished.isEmpty())
        QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);

    if (childEnds) {
        QTRY_VERIFY(!FakeTool::running(child));
    } else {
        QTest::qWait(200);
        QVERIFY(FakeTool::running(child));
    }
}

void ProcessTreeTest::childLeftWhenToolEnds_data()
{
    QTest::addColumn<bool>("toolProcess");

    QTest::newRow("ToolProcess ends it") << true;
    QTest::newRow("QProcess leaves it running") << false;
}

void ProcessTreeTest::childLeftWhenToolEnds()
{
    QFETCH(bool, toolProcess);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.output = QStringList{ "Hash of data verified." };
    tool.leavesChild = true;
    tool.exitCodes = { 2 };
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    std::unique_ptr<QProcess> process = makeProcess(toolProcess);
    QSignalSpy finished(process.get(), FinishedSignal);
    const qint64 child = startWithChild(*process, env.root() + "/tool", tool);
    QVERIFY(child > 0);
    QTRY_COMPARE(finished.count(), 1);
    // The tool's own result is reported as it is.
    QCOMPARE(finished.first().at(0).toInt(), 2);
    QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
    QCOMPARE(process->readAllStandardOutput(), QByteArray("Hash of data verified.\n"));

    if (toolProcess) {
        QTRY_VERIFY(!FakeTool::running(child));
    } else {
        QTest::qWait(200);
        QVERIFY(FakeTool::running(child));
    }
}

void ProcessTreeTest::leftoverOfUnheardEndStopped_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("killTree") << "killTree";
    QTest::newRow("killTool") << "killTool";
    QTest::newRow("destroyed") << "destroyed";
}

// The tool's end went unheard (its signals blocked), so nothing ended the child it left: the
// tool's group is remembered, and stopping the ended tool ends the child. The child was
// adopted by this program; once it has ended, it is collected, and leaves no zombie.
void ProcessTreeTest::leftoverOfUnheardEndStopped()
{
    QFETCH(QString, how);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.leavesChild = true;
    tool.waitForFile = env.root() + "/go-on";
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    auto process = std::make_unique<ToolProcess>();
    const QString program = env.root() + "/tool";
    process->start(program, QStringList());
    QTRY_COMPARE(process->state(), QProcess::Running);
    {
        const QSignalBlocker blocker(process.get());
        QFile goOn(tool.waitForFile);
        QVERIFY(goOn.open(QIODevice::WriteOnly));
        goOn.close();
        QVERIFY(process->waitForFinished(10000));
    }
    const qint64 child = tool.childPid();
    QVERIFY(child > 0);
    m_children << child;
    QVERIFY(FakeTool::running(child));

    if (how == "killTree")
        process->killTree();
    else if (how == "killTool")
        killTool(process.get());
    else
        process.reset();
    QTRY_VERIFY(!FakeTool::running(child));
    QTRY_VERIFY(!QFile::exists(QString("/proc/%1").arg(child)));
}

// Stopped at once, before the tool's start has been reported: whatever got to run ends.
void ProcessTreeTest::toolStoppedAsItStarts()
{
    TestEnvironment env;
    FakeTool tool(env.root());
    tool.hang = true;
    tool.hangInChild = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    for (int attempt = 0; attempt < 20; ++attempt) {
        ToolProcess process;
        process.start(env.root() + "/tool", QStringList());
        const qint64 pid = process.processId();
        QVERIFY(pid > 0);
        // Now and then the tool is given a moment to start its child.
        if (attempt % 2)
            QTest::qWait(attempt);
        killTool(&process);
        QTRY_COMPARE(process.state(), QProcess::NotRunning);
        QVERIFY(!FakeTool::running(pid));
        // A child started just before the stop may have its id only in the unfinished
        // file: it must be gone too.
        for (const QString &path : { tool.childPidPath(), tool.childPidPath() + ".new" }) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const qint64 child = file.readAll().trimmed().toLongLong();
            file.close();
            QVERIFY(QFile::remove(path));
            if (child <= 0)
                continue;
            m_children << child;
            QTRY_VERIFY2(!FakeTool::running(child), qPrintable(QString::number(attempt)));
        }
    }
}

void ProcessTreeTest::nullOrEndedProcessLeftAlone()
{
    killTool(nullptr);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.exitCodes = { 3 };
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    for (bool toolProcess : { true, false }) {
        std::unique_ptr<QProcess> process = makeProcess(toolProcess);
        process->start(env.root() + "/tool", QStringList());
        QVERIFY(process->waitForFinished(10000));
        QSignalSpy finished(process.get(), FinishedSignal);
        QSignalSpy error(process.get(), &QProcess::errorOccurred);
        killTool(process.get());
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(error.count(), 0);
        QCOMPARE(process->exitCode(), 3);
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    }
}

void ProcessTreeTest::detachedChildEnded_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("killTool while it hangs") << "killTool";
    QTest::newRow("killTree while it hangs") << "killTree";
    QTest::newRow("destroyed while it hangs") << "destroyed";
    // A run that passes: the tool exits 0 and leaves its daemon writing.
    QTest::newRow("the tool exits 0 and leaves it") << "exits";
}

// A descendant that leaves the tool's process group and session (a double fork and setsid(),
// as a daemon does) is ended with the tool all the same.
void ProcessTreeTest::detachedChildEnded()
{
    QFETCH(QString, how);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.detachesChild = true;
    if (how == "exits") {
        // The child first, then the tool waits to be released and exits 0.
        tool.leavesChild = true;
        tool.exitCodes = { FakeTool::Release };
    } else {
        tool.hang = true;
        tool.hangInChild = true;
    }
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    auto process = std::make_unique<ToolProcess>();
    QSignalSpy finished(process.get(), FinishedSignal);
    process->start(env.root() + "/tool", QStringList());
    QTRY_COMPARE(process->state(), QProcess::Running);
    QTRY_VERIFY(tool.childPid() > 0);
    const qint64 child = tool.childPid();
    m_children << child;
    QVERIFY(FakeTool::running(child));
    // The child has left the tool: another session, another group.
    QVERIFY(::getsid(pid_t(child)) != ::getsid(0));
    QVERIFY(::getpgid(pid_t(child)) != pid_t(process->processId()));

    if (how == "killTool" || how == "killTree") {
        if (how == "killTool")
            killTool(process.get());
        else
            process->killTree();
        QTRY_COMPARE(finished.count(), 1);
        QTRY_VERIFY(!FakeTool::running(child));
    } else if (how == "destroyed") {
        process.reset();
        QTRY_VERIFY(!FakeTool::running(child));
    } else {
        QFile release(tool.releasePath());
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 0);
        QCOMPARE(finished.first().at(1).value<QProcess::ExitStatus>(), QProcess::NormalExit);
        QTRY_VERIFY(!FakeTool::running(child));
    }
}

// The program that started a tool is killed outright: the tool dies with it instead of going
// on writing to the device.
void ProcessTreeTest::toolDiesWithProgram()
{
    TestEnvironment env;
    FakeTool tool(env.root());
    tool.output = QStringList{ "Writing at 0x00010000... (3 %)" };
    tool.hang = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    QProcess program;
    program.start(
        QCoreApplication::applicationFilePath(), { StartToolOption, env.root() + "/tool" });
    QTRY_VERIFY(program.canReadLine());
    const qint64 toolPid = program.readLine().trimmed().toLongLong();
    QVERIFY(toolPid > 0);
    m_children << toolPid;
    QVERIFY(FakeTool::running(toolPid));

    ::kill(pid_t(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(10000));
    QTRY_VERIFY(!FakeTool::running(toolPid));
}

namespace {
// The other side of toolDiesWithProgram: starts the tool, prints its process id and waits.
int startToolAndWait(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ToolProcess tool;
    tool.start(QString::fromLocal8Bit(argv[2]), QStringList());
    if (!tool.waitForStarted(10000))
        return 1;
    std::printf("%lld\n", tool.processId());
    std::fflush(stdout);
    return app.exec();
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], StartToolOption) == 0)
        return startToolAndWait(argc, argv);
    QCoreApplication app(argc, argv);
    ProcessTreeTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_processtree.moc"
