// The main window's button during a job: it cancels in every phase, says when the device
// is partly written, and every choice stays locked until the job has ended.

#include "support/flashbench.h"
#include "support/modalanswerer.h"

#include "ui/resultpanel.h"

#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>

namespace {

// Each non-empty line of the job log is parsed as one JSON object. A line that fails to parse
// gives a null document, whose object() is empty.
QList<QJsonObject> records(const FlashBench &bench)
{
    QList<QJsonObject> result;
    const QList<QByteArray> lines =
        readFile(bench.env.dataFolder() + "/logs/jobs.jsonl").split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    }
    return result;
}

// These are the widgets checked for the lock. filePathText must be disabled while a job runs but
// is skipped after the end, since it is never enabled.
QList<QWidget *> choices(Ui::MainWindow *ui)
{
    return { ui->versionBox, ui->fileSystemBox, ui->portBox, ui->baudBox, ui->browseBtn,
        ui->reloadBtn, ui->filePathText };
}

} // namespace

class WindowCancelTest : public QObject {
    Q_OBJECT

private slots:
    void cancelInEachPhase_data();
    void cancelInEachPhase();
    void keys();
};

// Each row names a phase to cancel in, the button text expected there, and whether the result
// counts as partly written. From Flashing on, the text and the flag change together.
void WindowCancelTest::cancelInEachPhase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<bool>("partlyWritten");

    using P = FlashJob::Phase;
    const QString partly = "Cancel (device partly written)";
    QTest::newRow("MAC list download") << int(P::Identity) << "Cancel" << false;
    QTest::newRow("image tool") << int(P::Image) << "Cancel" << false;
    QTest::newRow("connecting to the device") << int(P::Connecting) << "Cancel" << false;
    QTest::newRow("firmware write") << int(P::Flashing) << partly << true;
    QTest::newRow("pause before the filesystem") << int(P::Pause) << partly << true;
    QTest::newRow("filesystem write") << int(P::Filesystem) << partly << true;
}

void WindowCancelTest::cancelInEachPhase()
{
    QFETCH(int, phase);
    QFETCH(QString, buttonText);
    QFETCH(bool, partlyWritten);
    const auto target = FlashJob::Phase(phase);

    FlashBench bench;
    HttpServer server;
    server.setSilent(true);
    bench.useServer(server);
    const QStringList connecting = { "esptool.py v3.3", "Serial port /dev/ttyUSB0",
        "Connecting....." };
    // Each case holds the job in its target phase. Identity chooses Version 1 with a serial
    // number, and Image makes the image tool hang. Connecting and Flashing hang the flash tool,
    // with Flashing first waiting for its release file. Pause waits 60 seconds. The default case
    // gives exitCodes {0, Hang} so that the filesystem attempt is left running.
    switch (target) {
    case FlashJob::Phase::Identity:
        bench.chooseVersion1();
        bench.ui->serialNumberText->setText("ZM-1");
        break;
    case FlashJob::Phase::Image:
        bench.setRoad(2, false);
        bench.imageTool.exitCodes = { FakeTool::Hang };
        break;
    case FlashJob::Phase::Connecting:
        bench.flashTool.output = connecting;
        bench.flashTool.exitCodes = { FakeTool::Hang };
        break;
    case FlashJob::Phase::Flashing:
        bench.flashTool.output = connecting;
        bench.flashTool.waitForFile = bench.flashTool.releasePath();
        bench.flashTool.outputAfterWait = QStringList{ "Chip is ESP32-D0WDQ6 (revision v1.0)",
            "Uploading stub...", "Writing at 0x00010000... (3 %)" };
        bench.flashTool.exitCodes = { FakeTool::Hang };
        break;
    case FlashJob::Phase::Pause:
        bench.access->fs_wait_ms() = 60000;
        break;
    default:
        bench.flashTool.exitCodes = { 0, FakeTool::Hang };
        break;
    }
    bench.choosePack(target != FlashJob::Phase::Image);
    bench.window->show();

    bench.ui->uploadBtn->click();
    QVERIFY(bench.access->job_running());
    // Before anything has been written the button only cancels.
    QCOMPARE(bench.ui->uploadBtn->text(), QString("Cancel"));
    // The Flashing row first proves the button still says Cancel while connecting. Only then does
    // it create the release file, which lets the tool print its write lines.
    if (target == FlashJob::Phase::Flashing) {
        QTRY_VERIFY_WITH_TIMEOUT(
            bench.access->job()->phase() == FlashJob::Phase::Connecting, 20000);
        QTRY_VERIFY(bench.console().contains("Connecting"));
        QCOMPARE(bench.ui->uploadBtn->text(), QString("Cancel"));
        QFile release(bench.flashTool.releasePath());
        QVERIFY(release.open(QIODevice::WriteOnly));
        release.close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(bench.access->job()->phase() == target, 20000);
    // Waiting for progress makes sure a write line was handled before the button text is read.
    if (target == FlashJob::Phase::Flashing)
        QTRY_VERIFY(bench.access->job()->progress() > 0);
    // In the filesystem row the attempt's process must be running, so the cancel meets a live
    // tool.
    if (target == FlashJob::Phase::Filesystem)
        QTRY_VERIFY(
            bench.access->fs_process() && bench.access->fs_process()->state() == QProcess::Running);
    QCOMPARE(bench.ui->uploadBtn->text(), buttonText);
    auto *phaseLine = bench.window->findChild<QLabel *>("reasonLabel");
    // The reason label begins with the phase's own text, so it shows which phase the job is in.
    QVERIFY(phaseLine->text().startsWith(FlashJob::phaseText(target)));
    // Every choice is locked while the job runs.
    for (QWidget *choice : choices(bench.ui))
        QVERIFY2(!choice->isEnabled(), qPrintable(choice->objectName()));

    // This second click cancels the job.
    bench.ui->uploadBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 20000);
    bench.verifyEnded();
    for (QWidget *choice : choices(bench.ui)) {
        if (choice != bench.ui->filePathText) // a display, never editable
            QVERIFY2(choice->isEnabled(), qPrintable(choice->objectName()));
    }
    QCOMPARE(bench.ui->uploadBtn->text(), QString("Flash Device"));
    QCOMPARE(bench.access->result_panel()->state(), ResultPanel::State::Cancelled);
    const QString reason = phaseLine->text();
    // The reason must match the button: partly written once writing began, and Nothing was written
    // before that.
    QVERIFY2(reason.contains(partlyWritten ? "partly written" : "Nothing was written"),
        qPrintable(reason));

    // There is exactly one record, marked cancelled, and its partly_written flag agrees with the
    // row.
    const QList<QJsonObject> lines = records(bench);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value("outcome").toString(), QString("cancelled"));
    QCOMPARE(lines.first().value("partly_written").toBool(), partlyWritten);
    // No tool goes on after the cancel.
    if (QProcess *tool = bench.access->job()->flashProcess())
        QTRY_COMPARE(tool->state(), QProcess::NotRunning);
    if (QProcess *tool = bench.access->job()->filesystemProcess())
        QTRY_COMPARE(tool->state(), QProcess::NotRunning);
}

// F5 starts as Flash Device does and never cancels; Esc asks, and cancels only on Yes.
void WindowCancelTest::keys()
{
    FlashBench bench;
    // The flash tool hangs, so the job stays in Flashing until cancelled.
    bench.flashTool.exitCodes = { FakeTool::Hang };
    bench.choosePack(true);
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));

    QTest::keyClick(bench.window.get(), Qt::Key_F5);
    QVERIFY(bench.access->job_running());
    QTRY_VERIFY_WITH_TIMEOUT(bench.access->job()->phase() == FlashJob::Phase::Flashing, 20000);
    // A second F5 during Flashing must leave the job running rather than cancel it.
    QTest::keyClick(bench.window.get(), Qt::Key_F5);
    QVERIFY(bench.access->job_running());
    {
        ModalAnswerer no;
        no.setAnswer(QMessageBox::No);
        // Each Esc press is expected to open exactly one box, which the answerer closes with its
        // set answer.
        QTest::keyClick(bench.window.get(), Qt::Key_Escape);
        QCOMPARE(no.boxes.size(), 1);
    }
    // Answering No leaves the job running.
    QVERIFY(bench.access->job_running());
    // The closed question hands the focus back.
    bench.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));
    {
        ModalAnswerer yes;
        yes.setAnswer(QMessageBox::Yes);
        QTest::keyClick(bench.window.get(), Qt::Key_Escape);
        QCOMPARE(yes.boxes.size(), 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 20000);
    QCOMPARE(bench.access->result_panel()->state(), ResultPanel::State::Cancelled);
    // There is one flash tool run in all: neither the second F5 nor the refused cancel started
    // another.
    QCOMPARE(bench.flashTool.runs().size(), 1);
}

QTEST_MAIN(WindowCancelTest)
#include "tst_windowcancel.moc"
