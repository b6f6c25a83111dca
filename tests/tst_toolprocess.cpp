/*
 * Runs the main window's and the flash job's tool-process handlers on scripts that FakeTool writes
 * under a TestEnvironment folder. It then checks what they leave in the console pane, in the
 * control lock and in the lifetime of each QProcess. Most tests are data-driven over a step
 * column, so each check runs once for the flash step and once for a filesystem attempt. Each data
 * function calls addStepColumn() first, and the test hands the fetched value to start() and
 * process(). Lock checks take enabledStates() snapshots, diff them with changedWidgets() and
 * compare the result with LockedControls.
 */
#include "support/faketool.h"
#include "support/flashjobaccess.h"
#include "support/mainwindowaccess.h"
#include "support/testenvironment.h"

#include "flash/flashjob.h"
#include "ui/console.h"

#include <QPointer>
#include <QScrollBar>
#include <QtTest>

#include <signal.h>

// Tool processes started with their handlers, on small scripts standing in for the
// flash tool.
class ToolProcessTest : public QObject {
    Q_OBJECT

private slots:
    void outputStreamedChunkByChunk_data();
    void outputStreamedChunkByChunk();
    void outputInsertedAtEnd_data();
    void outputInsertedAtEnd();
    void standardErrorNeverShown_data();
    void standardErrorNeverShown();
    void toolThatCannotStart_data();
    void toolThatCannotStart();
    void killedTool_data();
    void killedTool();
    void controlLockCoversEveryChoice();
    void lockAppliedWhenFlashStepStarts();
    void argumentsPassedUnchanged_data();
    void argumentsPassedUnchanged();
    void previousProcessReleased_data();
    void previousProcessReleased();
    void toolsStoppedWithWindow();
};

namespace {
// Stored as int in each row's step column, so the value from QFETCH(int, step) compares directly
// with Flash; any other value takes the filesystem branch in start() and process().
enum Step { Flash, Filesystem };

// Every data-driven test here adds this column before its own, so each row's first value is its
// step.
void addStepColumn()
{
    QTest::addColumn<int>("step");
}

// Starts a tool as the flash step or a filesystem attempt does. What follows the end of
// a step (the filesystem phase, retries, banners) belongs to the flash job and is cut
// off here, so that these tests see the runner's handlers alone.
void start(
    MainWindowAccess &access, int step, const QString &program, const QStringList &arguments = {})
{
    if (step == Flash)
        access.startFlashProcess(program, arguments);
    else
        access.startFilesystemProcess(program, arguments);
    // This is read after the start call because the accessor returns the process that call
    // created. Disconnecting every receiver of finished, rather than one slot, means nothing runs
    // when the script ends. Connections to the process's other signals are left in place.
    QProcess *started = step == Flash ? access.flash_process() : access.fs_process();
    QObject::disconnect(
        started, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), nullptr, nullptr);
}

// The process is fetched fresh on each call, since starting again replaces the object the accessor
// returns (see previousProcessReleased).
QProcess *process(MainWindowAccess &access, int step)
{
    return step == Flash ? access.flash_process() : access.fs_process();
}

bool alive(qint64 pid)
{
    // Signal 0 sends nothing; it only tests whether the pid exists. A pid of 0 or below would
    // address a process group, so those count as not alive. A process that has ended but not been
    // reaped still passes, so a false result also means it was collected.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// The widgets of the form, by object name, with whether each can be used.
QMap<QString, bool> enabledStates(MainWindowAccess &access)
{
    QMap<QString, bool> states;
    const auto widgets = access.ui()->centralWidget->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Only named descendants of the central widget count. Names starting with qt_ are skipped
        // because Qt gives them to its own internal children, so the keys are the form's own
        // widgets.
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_"))
            states.insert(widget->objectName(), widget->isEnabled());
    }
    return states;
}

QStringList changedWidgets(const QMap<QString, bool> &before, const QMap<QString, bool> &after)
{
    QStringList changed;
    // Only before's keys are walked, so a widget found only in after is ignored. A name missing
    // from after reads as false, so it counts as changed if it was enabled.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            changed << it.key();
    }
    // Sorting makes the result comparable with LockedControls, which is already in sorted order.
    changed.sort();
    return changed;
}

// Every choice of the job: nothing the job was set up from can change under it.
const QStringList LockedControls = { "baudBox", "browseBtn", "fileSystemBox", "portBox",
    "reloadBtn", "serialNumberText", "versionBox" };
} // namespace

// firstShown is the console after the lines printed before the wait, and allShown is the console
// after the line printed once the go-on file exists. In the flash row the tool's names are dropped
// from the text, while in the filesystem row they are replaced, so each row pins down one
// handler's rewriting.
void ToolProcessTest::outputStreamedChunkByChunk_data()
{
    addStepColumn();
    QTest::addColumn<QString>("firstShown");
    QTest::addColumn<QString>("allShown");

    QTest::newRow("flash step, names removed")
        << int(Flash) << " v4.5\nChip is -\n"
        << " v4.5\nChip is -\nWriting at 0x00010000... (50 %)\n";
    QTest::newRow("filesystem attempt, names replaced")
        << int(Filesystem) << "vadiruzizAvozuVudi v4.5\nChip is ZM-ZM5400\n"
        << "vadiruzizAvozuVudi v4.5\nChip is ZM-ZM5400\nWriting at 0x00010000... (50 %)\n";
}

void ToolProcessTest::outputStreamedChunkByChunk()
{
    QFETCH(int, step);
    QFETCH(QString, firstShown);
    QFETCH(QString, allShown);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    FakeTool tool(env.root());
    // The checks below rely on the script printing output, pausing until waitForFile exists, then
    // printing outputAfterWait and exiting.
    tool.output = QStringList{ "esptool.py v4.5", "Chip is ESP32-D0WDQ6" };
    tool.waitForFile = env.root() + "/go-on";
    tool.outputAfterWait = QStringList{ "Writing at 0x00010000... (50 %)" };
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    start(access, step, env.root() + "/tool");

    // The first part is shown while the tool still runs.
    QTRY_COMPARE(access.console(), firstShown);
    // This is checked only after the console matched, so the first lines were shown while the
    // process still ran. That proves output is handled chunk by chunk, not at the end.
    QCOMPARE(process(access, step)->state(), QProcess::Running);

    // Creating the empty file lets the script go on.
    QFile goOn(tool.waitForFile);
    QVERIFY(goOn.open(QIODevice::WriteOnly));
    goOn.close();
    QTRY_COMPARE(access.console(), allShown);
    QTRY_COMPARE(process(access, step)->state(), QProcess::NotRunning);
    // The console is compared again after the process stopped, proving the end of the run adds
    // nothing to it.
    QCOMPARE(access.console(), allShown);
}

void ToolProcessTest::outputInsertedAtEnd_data()
{
    addStepColumn();
    QTest::addColumn<QString>("shown");

    QTest::newRow("flash step") << int(Flash) << " v4.5\n";
    QTest::newRow("filesystem attempt") << int(Filesystem) << "vadiruzizAvozuVudi v4.5\n";
}

void ToolProcessTest::outputInsertedAtEnd()
{
    QFETCH(int, step);
    QFETCH(QString, shown);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    // The window is shown and exposed so the pane has a real height and its scroll bar a maximum
    // above zero.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FakeTool tool(env.root());
    tool.output = QStringList{ "esptool.py v4.5" };
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    QPlainTextEdit *pane = access.ui()->outputText;
    // A hundred lines give the pane room to scroll, and the insert leaves a header as the last
    // text.
    for (int line = 0; line < 100; ++line)
        Console::append(pane, "earlier line " + QString::number(line));
    Console::insert(pane, "\nSTARTING FW UPLOAD\n");
    const QString earlier = access.console();
    // The operator scrolls up and selects a word at the start of the pane.
    QScrollBar *bar = pane->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTextCursor cursor(pane->document());
    cursor.setPosition(0);
    // Seven characters at the very start are selected and the view is scrolled to the top, far
    // from where new output belongs.
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    pane->setTextCursor(cursor);
    bar->setValue(0);

    start(access, step, env.root() + "/tool");
    // New output lands after everything earlier, not at the user's cursor.
    QTRY_COMPARE(access.console(), earlier + shown);
    // The cursor ends at the end of the text, since its position equals the console length, and
    // the view is at the bottom, so the selection at the top is gone.
    QCOMPARE(pane->textCursor().position(), access.console().size());
    QCOMPARE(bar->value(), bar->maximum());
}

void ToolProcessTest::standardErrorNeverShown_data()
{
    addStepColumn();
    QTest::addColumn<bool>("scrolled");

    // Both rows expect no text from standard error. They differ only in whether the view moves:
    // the flash row expects the bottom, the filesystem row expects it left at the top.
    QTest::newRow("flash step scrolls") << int(Flash) << true;
    QTest::newRow("filesystem attempt does not scroll") << int(Filesystem) << false;
}

void ToolProcessTest::standardErrorNeverShown()
{
    QFETCH(int, step);
    QFETCH(bool, scrolled);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    FakeTool tool(env.root());
    // Only errorOutput is set, so the script prints nothing to standard output.
    tool.errorOutput =
        QStringList{ "A fatal error occurred: Failed to connect to ESP32", "esptool.py failed" };
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    QPlainTextEdit *pane = access.ui()->outputText;
    for (int line = 0; line < 200; ++line)
        Console::append(pane, "earlier line " + QString::number(line));
    const QString earlier = access.console();
    QScrollBar *bar = pane->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(0);

    start(access, step, env.root() + "/tool");
    // The spy connects after start() has run its disconnect, so it still sees finished. wait()
    // returns true once that signal fires within its default timeout.
    QSignalSpy finished(
        process(access, step), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    QVERIFY(finished.wait());

    QCOMPARE(access.console(), earlier);
    // Two checks are needed so the flash row proves a move to the maximum and the filesystem row
    // proves the value stayed at 0.
    QCOMPARE(bar->value() == bar->maximum(), scrolled);
    QCOMPARE(bar->value() == 0, !scrolled);
}

void ToolProcessTest::toolThatCannotStart_data()
{
    addStepColumn();
    QTest::addColumn<QString>("program");

    // There are two kinds of start failure for each step: a path that does not exist, and a real
    // script without execute permission.
    QTest::newRow("flash step, missing") << int(Flash) << "/missing/pack/uploadtool.exe";
    QTest::newRow("filesystem attempt, missing")
        << int(Filesystem) << "/missing/pack/uploadtool.exe";
    QTest::newRow("flash step, not executable") << int(Flash) << "not-executable";
    QTest::newRow("filesystem attempt, not executable") << int(Filesystem) << "not-executable";
}

void ToolProcessTest::toolThatCannotStart()
{
    QFETCH(int, step);
    QFETCH(QString, program);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    // The placeholder name is swapped for a file created here. It is written through QFile with no
    // permissions set, so it cannot be executed.
    if (program == "not-executable") {
        program = env.root() + "/uploadtool.exe";
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/bash\necho started\n");
        file.close();
    }

    // A job under way: earlier output, the controls locked, the busy indicator shown.
    Console::append(access.ui()->outputText, "...\n");
    Console::insert(access.ui()->outputText, "STARTING FW UPLOAD\n");
    access.setControlsDisabled(true);
    access.ui()->label_pix->show();
    access.upload_running() = true;
    access.job_running() = true;

    start(access, step, program);
    QTRY_COMPARE(access.console(), QString("An error occurred: 0"));
    // All earlier output is cleared: the pane holds the error line alone, as one block.
    QCOMPARE(access.ui()->outputText->blockCount(), 1);
    for (const QString &name : LockedControls)
        QVERIFY2(
            access.ui()->centralWidget->findChild<QWidget *>(name)->isEnabled(), qPrintable(name));
    QVERIFY(access.ui()->label_pix->isHidden());
    QCOMPARE(access.upload_running(), false);
    QCOMPARE(access.job_running(), false);
}

void ToolProcessTest::killedTool_data()
{
    addStepColumn();
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("outcome");

    // The banner is shared by the two rows ending in ErrorBanner. The flash row expects the error
    // line and banner with no transcript, while the filesystem row keeps Connecting.... before
    // them.
    const QString banner = "\n###################################\n"
                           " UPLOAD Finished With Error Code:9\n"
                           "###################################";
    QTest::newRow("flash step") << int(Flash) << false << "An error occurred: 1" + banner
                                << int(FlashJob::Outcome::ErrorBanner);
    // A crashed attempt is a failed attempt: the transcript stays and the phase goes on
    // (here with no retry left, so to its error banner).
    QTest::newRow("filesystem attempt")
        << int(Filesystem) << false << "Connecting....\n\nAn error occurred: 1\n" + banner
        << int(FlashJob::Outcome::ErrorBanner);
    // An attempt stopped by a cancel is not reported as a process error.
    QTest::newRow("filesystem attempt of a cancelled job")
        << int(Filesystem) << true << "Connecting....\n"
        << int(FlashJob::Outcome::Cancelled);
}

// Driven on the flash job itself, without a window: its console operations go to a pane
// as the window applies them.
void ToolProcessTest::killedTool()
{
    QFETCH(int, step);
    QFETCH(bool, cancelled);
    QFETCH(QString, shown);
    QFETCH(int, outcome);

    TestEnvironment env;
    FakeTool tool(env.root());
    tool.output = QStringList{ "Connecting...." };
    // With hang set, the script keeps running after its output, so only the kill or the cancel
    // below ends it.
    tool.hang = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    FlashJobSetup setup;
    setup.workFolder = env.root() + "/work";
    // With no retries, a failed filesystem attempt goes straight to its error banner.
    setup.retryLimit = 0;
    FlashJob job(setup);
    QPlainTextEdit pane;
    // The pane gets the job's three console signals through the same Console functions, so its
    // text is built the way a window's would be.
    connect(&job, &FlashJob::consoleAppend, &pane,
        [&](const QString &t) { Console::append(&pane, t); });
    connect(&job, &FlashJob::consoleInsert, &pane,
        [&](const QString &t) { Console::insert(&pane, t); });
    connect(&job, &FlashJob::consoleClear, &pane, [&] { Console::clear(&pane); });
    QSignalSpy phases(&job, &FlashJob::phaseChanged);
    QSignalSpy finished(&job, &FlashJob::finished);

    // FlashJobAccess runs one step directly, skipping the job's earlier phases.
    if (step == Flash)
        FlashJobAccess(job).runFlashStep(env.root() + "/tool", {});
    else
        FlashJobAccess(job).runFilesystemAttempt(env.root() + "/tool", {});
    QTRY_COMPARE(pane.toPlainText(), QString("Connecting....\n"));
    // QPointer turns null if the job deletes the process, so the last check accepts either a
    // deleted or a stopped process.
    QPointer<QProcess> running = step == Flash ? job.flashProcess() : job.filesystemProcess();
    QVERIFY(running);

    // Cancel goes through the job, while kill acts on the process alone, as a crash would.
    if (cancelled)
        job.cancel();
    else
        running->kill();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(pane.toPlainText(), shown);
    QCOMPARE(int(job.result().outcome), outcome);
    // Nothing was seen written before the crash; a cancelled filesystem phase may have.
    QCOMPARE(job.result().partlyWritten, cancelled);
    // Every outcome in these rows must carry a non-empty reason.
    QVERIFY(!job.result().reason.isEmpty());
    // The job's end is its last phase: a window unlocks its controls and hides its busy
    // indicator on it.
    QVERIFY(!phases.isEmpty());
    QCOMPARE(phases.last().at(0).value<FlashJob::Phase>(), FlashJob::Phase::Done);
    // A stopped tool is killed and collected once it has ended; nobody waits for it.
    QTRY_VERIFY(!running || running->state() == QProcess::NotRunning);
}

// The lock must touch exactly LockedControls, no more and no fewer, and leave uploadBtn usable.
void ToolProcessTest::controlLockCoversEveryChoice()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    // Shown, as in a Version 1 job, so that nothing hides a change.
    access.ui()->versionBox->setCurrentIndex(1);

    const QMap<QString, bool> unlocked = enabledStates(access);
    access.setControlsDisabled(true);
    const QMap<QString, bool> locked = enabledStates(access);
    // changedWidgets is sorted, so the comparison checks the same names rather than their order.
    QCOMPARE(changedWidgets(unlocked, locked), LockedControls);
    QVERIFY(access.ui()->uploadBtn->isEnabled());
    for (const QString &name : LockedControls)
        QVERIFY2(!locked.value(name), qPrintable(name));

    access.setControlsDisabled(false);
    // The round trip must restore the exact earlier map, so no widget stays changed after
    // unlocking.
    QCOMPARE(enabledStates(access), unlocked);
}

void ToolProcessTest::lockAppliedWhenFlashStepStarts()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    FakeTool tool(env.root());
    tool.output = QStringList{ "Connecting...." };
    tool.hang = true;
    QVERIFY(tool.writeScript(env.root() + "/tool"));
    // The snapshot is taken before any process starts.
    const QMap<QString, bool> unlocked = enabledStates(access);

    // The window's own start call is used rather than start(), so finished keeps its connections.
    access.startFlashProcess(env.root() + "/tool", {});
    // Waiting for the output first means the lock is checked while the tool runs.
    QTRY_COMPARE(access.console(), QString("Connecting....\n"));
    QCOMPARE(changedWidgets(unlocked, enabledStates(access)), LockedControls);
    QVERIFY(access.ui()->uploadBtn->isEnabled());

    // The filesystem attempt that follows keeps them locked; the job's end unlocks them.
    access.startFilesystemProcess(env.root() + "/tool", {});
    QTRY_COMPARE(access.console(), QString("Connecting....\nConnecting....\n"));
    QCOMPARE(changedWidgets(unlocked, enabledStates(access)), LockedControls);
    // No wait follows: the controls must match the unlocked map as soon as cancel() returns.
    access.windowJob().cancel();
    QCOMPARE(enabledStates(access), unlocked);
}

void ToolProcessTest::argumentsPassedUnchanged_data()
{
    addStepColumn();

    QTest::newRow("flash step") << int(Flash);
    QTest::newRow("filesystem attempt") << int(Filesystem);
}

void ToolProcessTest::argumentsPassedUnchanged()
{
    QFETCH(int, step);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    FakeTool tool(env.root());
    QVERIFY(tool.writeScript(env.root() + "/tool"));

    // The list holds an empty argument, one with a space, backslashes and a single quote. A shell
    // would split, drop or reinterpret each of these, so they must reach the program as separate
    // arguments, unchanged.
    const QStringList arguments = { "--chip", "esp32", "--port", "/dev/ttyUSB0", "", "a b",
        "C:\\pack\\spiffs.bin", "it's" };
    start(access, step, env.root() + "/tool", arguments);
    // The test waits for the end so every run has been recorded before runs() is read.
    QTRY_COMPARE(process(access, step)->state(), QProcess::NotRunning);
    // Exactly one run, with arguments equal to the list.
    QCOMPARE(tool.runs(), QList<QStringList>{ arguments });
}

void ToolProcessTest::previousProcessReleased_data()
{
    addStepColumn();

    QTest::newRow("flash step") << int(Flash);
    QTest::newRow("filesystem attempt") << int(Filesystem);
}

void ToolProcessTest::previousProcessReleased()
{
    QFETCH(int, step);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    FakeTool finishing(env.root(), "finishing");
    finishing.output = QStringList{ "done" };
    // finishing prints done and exits, while hanging prints and keeps running.
    QVERIFY(finishing.writeScript(env.root() + "/finishing"));
    FakeTool hanging(env.root());
    hanging.output = QStringList{ "still running" };
    hanging.hang = true;
    QVERIFY(hanging.writeScript(env.root() + "/hanging"));

    // A finished process is freed once replaced.
    start(access, step, env.root() + "/finishing");
    // QPointer turns null when the QProcess is deleted; that is how the test sees it freed.
    QPointer<QProcess> first = process(access, step);
    QTRY_COMPARE(first->state(), QProcess::NotRunning);
    start(access, step, env.root() + "/hanging");
    // QTRY gives the deletion time to happen in the event loop.
    QTRY_VERIFY(first.isNull());
    // Replacing a process does not clear the pane: both outputs stay.
    QTRY_COMPARE(access.console(), QString("done\nstill running\n"));

    // One that still runs is stopped first, and its end reports nothing.
    QPointer<QProcess> second = process(access, step);
    // The pid is taken before the replacement, since the QProcess may be gone afterwards.
    const qint64 pid = second->processId();
    QVERIFY(alive(pid));
    start(access, step, env.root() + "/finishing");
    QTRY_VERIFY(!alive(pid));
    QTRY_VERIFY(second.isNull());
    QTRY_COMPARE(process(access, step)->state(), QProcess::NotRunning);
    // Nothing from the stopped process's end reaches the console; only the new run's done follows.
    QCOMPARE(access.console(), QString("done\nstill running\ndone\n"));
    // finishing ran twice and hanging once, so stopping a process did not start anything again.
    QCOMPARE(finishing.runs().size(), 2);
    QCOMPARE(hanging.runs().size(), 1);
}

void ToolProcessTest::toolsStoppedWithWindow()
{
    TestEnvironment env;
    FakeTool hanging(env.root());
    hanging.hang = true;
    QVERIFY(hanging.writeScript(env.root() + "/hanging"));

    // The window is on the heap so the test can delete it while both tools run.
    auto *window = new MainWindow;
    MainWindowAccess access(*window);
    access.startFlashProcess(env.root() + "/hanging", {});
    access.startFilesystemProcess(env.root() + "/hanging", {});
    QTRY_COMPARE(access.flash_process()->state(), QProcess::Running);
    QTRY_COMPARE(access.fs_process()->state(), QProcess::Running);
    const qint64 flashPid = access.flash_process()->processId();
    // Only the filesystem process is also held through a QPointer; the flash process is followed
    // by its pid alone.
    const QPointer<QProcess> fsProcess = access.fs_process();
    const qint64 fsPid = fsProcess->processId();

    delete window;
    // Killed with the window, and collected once they have ended.
    QTRY_VERIFY(!alive(flashPid));
    QTRY_VERIFY(!alive(fsPid));
    // Deletion of the process object may come later than the kill, hence the QTRY.
    QTRY_VERIFY(fsProcess.isNull());
}

// With the widgets module linked, QTEST_MAIN creates the QApplication that MainWindow needs.
QTEST_MAIN(ToolProcessTest)
#include "tst_toolprocess.moc"
