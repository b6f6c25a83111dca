// The window at arm's length: the result panel's end states with their reasons, overall
// progress that never goes back, the flash button's text per phase, a scanner's Enter,
// the question before a serial number is flashed again, and a bench that stays set up.

#include "support/flashbench.h"
#include "support/modalanswerer.h"

#include "ui/resultpanel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

namespace {

const QString SerialNumber = "ZM-000123";
const QString WifiMac = "24:6F:28:00:01:23";
const QString EthMac = "24:6F:28:00:01:24";
// Button text while a job runs once the device is partly written; before that, the button reads
// plain "Cancel". The progress test compares against both texts, and the cancel row clicks only
// when this one shows.
const QString CancelText = "Cancel (device partly written)";

// Builds the reply the generation 1 job gets from the server: one object keyed by serial number,
// e.g. {"ZM-000123": {"mac_address": ["24:6F:28:00:01:23", "24:6F:28:00:01:24"]}}. The pass row
// then expects both addresses in the reason.
QByteArray macList()
{
    QJsonObject list;
    list[SerialNumber] = QJsonObject{ { "mac_address", QJsonArray{ WifiMac, EthMac } } };
    return QJsonDocument(list).toJson();
}

// Reads the result panel's headline by object name; the end-state and pack tests compare its exact
// text.
QString resultText(FlashBench &bench)
{
    return bench.window->findChild<QLabel *>("resultLabel")->text();
}

// Reads the line under the headline. Rows check that it contains fragments, not that it equals a
// text, so the wording around them may change.
QString reasonText(FlashBench &bench)
{
    return bench.window->findChild<QLabel *>("reasonLabel")->text();
}

// A generation 1 bench with the maker's server answering for SerialNumber.
void setUpGeneration1(FlashBench &bench, HttpServer &server)
{
    // Served with status 200, so the job can look up both addresses for SerialNumber.
    server.setReply(200, macList());
    bench.useServer(server);
    bench.imageTool.output.clear();
    bench.imageTool.writesLastArgument = "SPIFFS IMAGE BUILT FROM spiff/";
    bench.chooseVersion1();
    // The serial number goes in before the pack is chosen. Tests that press Enter or call flash()
    // rely on this field already being filled.
    bench.ui->serialNumberText->setText(SerialNumber);
    bench.choosePack(false);
}

// Writes straight into the settings file in native format before any MainWindow exists, so the
// window starts from these values as the stored bench.
void writeSettings(const TestEnvironment &env, const QVariantMap &values)
{
    QSettings settings(env.settingsFile(), QSettings::NativeFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

} // namespace

class ResultPanelTest : public QObject {
    Q_OBJECT

private slots:
    void endStates_data();
    void endStates();
    void progressAndButtonOverRetries();
    void enterStartsGeneration1Job();
    void repeatedSerialNumber_data();
    void repeatedSerialNumber();
    void benchRestored();
    void portByName();
    void lockedBench();
    void packCheckedWhenChosen_data();
    void packCheckedWhenChosen();
};

// One row per end state. Exit codes are handed to the fake flash tool in run order: the flash step
// first, then each filesystem attempt.
void ResultPanelTest::endStates_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QList<int>>("exitCodes"); // flash step, then each filesystem attempt
    QTest::addColumn<QStringList>("flashOutput"); // empty: the tool's usual write lines
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("reasonHolds");

    // An empty list leaves the fake tool's usual write lines in place, because the test replaces
    // the output only when the list is non-empty.
    const QStringList written;
    // The same exit code 2 as the next row. Only this connect-failure output lets the panel tell
    // that nothing reached the device.
    const QStringList noAnswer{ "Connecting........_____....._____",
        "A fatal error occurred: Failed to connect to ESP32: No serial data received." };
    const QString partly = "partly written and must be flashed again";
    // Taken from ResultPanel itself, so the rows check that the next step is shown without fixing
    // its wording here.
    const QString deviceWrite = ResultPanel::nextStep(FlashJob::Failure::DeviceWrite);

    QTest::newRow("pass, generation 2")
        << 2 << QList<int>{ 0 } << written << false << "PASS \u2013 not boot-checked"
        << QStringList{ "The device is flashed." };
    QTest::newRow("pass, generation 1, identity shown")
        << 1 << QList<int>{ 0 } << written << false << "PASS \u2013 not boot-checked"
        << QStringList{ "Serial number " + SerialNumber, WifiMac, EthMac };
    QTest::newRow("flash step finds no device: nothing written")
        << 2 << QList<int>{ 2 } << noAnswer << false << "FAIL"
        << QStringList{ "Nothing was written", deviceWrite };
    QTest::newRow("flash step fails part-way: partly written")
        << 2 << QList<int>{ 2 } << written << false << "FAIL" << QStringList{ partly, deviceWrite };
    QTest::newRow("filesystem fails after its retries: partly written")
        << 2 << QList<int>{ 0, 2 } << written << false << "FAIL"
        << QStringList{ partly, deviceWrite };
    // Refused before any job: a neutral NOT STARTED, never FAIL.
    QTest::newRow("pack tool missing")
        << 2 << QList<int>{ 0 } << written << false << "NOT STARTED"
        << QStringList{ "Not started: the pack cannot be used", "uploadtool.exe" };
    // Hang keeps the filesystem attempt running, so the timer in endStates can press Cancel while
    // it runs.
    QTest::newRow("cancelled in the filesystem phase")
        << 2 << QList<int>{ 0, FakeTool::Hang } << written << true << "CANCELLED"
        << QStringList{ partly };
}

void ResultPanelTest::endStates()
{
    QFETCH(int, version);
    QFETCH(QList<int>, exitCodes);
    QFETCH(QStringList, flashOutput);
    QFETCH(bool, cancel);
    QFETCH(QString, state);
    QFETCH(QStringList, reasonHolds);

    FlashBench bench;
    bench.flashTool.exitCodes = exitCodes;
    if (!flashOutput.isEmpty())
        bench.flashTool.output = flashOutput;
    HttpServer server;
    // Generation 1 needs the server and the serial number. The row tagged "pack tool missing" gets
    // a pack without uploadtool.exe; every other generation 2 row gets a complete pack.
    if (version == 1)
        setUpGeneration1(bench, server);
    else if (QString(QTest::currentDataTag()) == "pack tool missing")
        bench.choosePack(true, { "uploadtool.exe" });
    else
        bench.choosePack(true);
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));

    // Plays the operator. Every 10 ms it checks the button and clicks once, only after the text
    // has become CancelText, i.e. once the device is partly written; pressed keeps it to one
    // click.
    QTimer operatorHand;
    bool pressed = false;
    connect(&operatorHand, &QTimer::timeout, [&] {
        if (!pressed && bench.ui->uploadBtn->text() == CancelText) {
            pressed = true;
            bench.ui->uploadBtn->click();
        }
    });
    if (cancel)
        operatorHand.start(10);

    // Taken before the job, so the log check below can tell whether the job wrote anything.
    const QString logBefore = bench.console();
    // Answers any message box the job raises, for as long as flash() runs.
    ModalAnswerer answerer;
    bench.flash();
    // The checks below run straight after flash(), so they rely on it returning once the job has
    // ended. In cancel rows, this also proves the button did show CancelText.
    QCOMPARE(pressed, cancel);

    QCOMPARE(resultText(bench), state);
    const QString reason = reasonText(bench);
    for (const QString &part : reasonHolds)
        QVERIFY2(reason.contains(part), qPrintable(reason));
    // Maps the expected headline to the panel's state. A "PASS" prefix gives Pass, "FAIL" gives
    // Fail, "NOT STARTED" gives NotStarted, and anything else gives Cancelled.
    const auto expected = state.startsWith("PASS") ? ResultPanel::State::Pass
        : state == "FAIL"                          ? ResultPanel::State::Fail
        : state == "NOT STARTED"                   ? ResultPanel::State::NotStarted
                                                   : ResultPanel::State::Cancelled;
    QCOMPARE(bench.access->result_panel()->state(), expected);
    // Every end state, including a refused pack and a cancel, gives the button back its idle text.
    QCOMPARE(bench.ui->uploadBtn->text(), QString("Flash Device"));
    // The Log pane still holds the transcript, with its banner where there is one; a pack
    // refused before any job leaves it as it was.
    if (QString(QTest::currentDataTag()) == "pack tool missing")
        QCOMPARE(bench.console(), logBefore);
    else
        QVERIFY(bench.console() != logBefore);
    if (state.startsWith("PASS"))
        QVERIFY(bench.console().contains("UPLOAD Finished Successfully!"));

    // Only the generation 1 road takes a serial number, so only there is the field checked.
    if (version == 1) {
        // Ready for the next device at the scanner.
        QVERIFY(bench.ui->serialNumberText->text().isEmpty());
        QVERIFY(bench.ui->serialNumberText->hasFocus());
    }
}

void ResultPanelTest::progressAndButtonOverRetries()
{
    FlashBench bench;
    // The flash step, two failed filesystem attempts, then one that succeeds.
    bench.flashTool.exitCodes = { 0, 2, 2, 0 };
    bench.choosePack(true);
    // The bar runs 0 to 1000 across the whole job, not per step. The checks below depend on that
    // range.
    auto *bar = bench.window->findChild<QProgressBar *>("jobProgress");
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 1000);

    QList<int> values;
    // Records every value so the test can check that the bar never goes back, even when a
    // filesystem attempt starts again.
    connect(bar, &QProgressBar::valueChanged, [&](int value) { values << value; });
    QStringList phasesAndTexts;
    QMetaObject::Connection watch;
    // Deferred to the event loop that flash() runs, so it connects to the job flash() has just
    // started.
    QTimer::singleShot(0, [&] {
        // Each phase change records "Phase: button text", e.g. "Filesystem: Cancel (device partly
        // written)". The key comes from QMetaEnum, so it matches the enum name.
        watch = connect(bench.access->job(), &FlashJob::phaseChanged, [&](FlashJob::Phase phase) {
            phasesAndTexts << QString("%1: %2")
                                  .arg(
                                      QMetaEnum::fromType<FlashJob::Phase>().valueToKey(int(phase)))
                                  .arg(bench.ui->uploadBtn->text());
            // While it runs, the panel says the phase in words.
            if (phase != FlashJob::Phase::Done)
                QVERIFY(reasonText(bench).startsWith(FlashJob::phaseText(phase)));
        });
    });
    bench.flash();

    // More than three values show that the bar moves in steps, not only at the start and the end.
    QVERIFY(values.size() > 3);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values[i] >= values[i - 1], qPrintable(QString::number(i)));
    QCOMPARE(values.last(), 1000);
    QCOMPARE(resultText(bench), QString("PASS \u2013 not boot-checked"));

    // Before the tool has reached the device a click only cancels; from then on the
    // device is partly written.
    for (const QString &entry : phasesAndTexts) {
        // Flashing, Pause and Filesystem come after the tool has reached the device, so they
        // expect CancelText. Any earlier phase expects plain "Cancel".
        const bool partly = entry.startsWith("Flashing") || entry.startsWith("Pause") ||
            entry.startsWith("Filesystem");
        if (entry.startsWith("Done"))
            continue;
        QCOMPARE(entry.section(": ", 1), partly ? CancelText : QString("Cancel"));
    }
    // Each filesystem retry enters the phase again: two failures plus the success give three
    // entries.
    QCOMPARE(phasesAndTexts.count("Filesystem: " + CancelText), 3);
    QCOMPARE(phasesAndTexts.last(), QString("Done: Flash Device"));
    QVERIFY(bench.ui->uploadBtn->isEnabled());
}

void ResultPanelTest::enterStartsGeneration1Job()
{
    FlashBench bench;
    HttpServer server;
    setUpGeneration1(bench, server);
    bench.window->show();
    QVERIFY(QTest::qWaitForWindowActive(bench.window.get()));

    // Return in the serial number field starts the job at once; job_running() is true straight
    // after the key.
    QTest::keyClick(bench.ui->serialNumberText, Qt::Key_Return);
    QVERIFY(bench.access->job_running());
    QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 30000);
    QCOMPARE(resultText(bench), QString("PASS \u2013 not boot-checked"));
    // A passing generation 1 job makes two flash tool runs, the same count the repeated serial
    // number test expects.
    QCOMPARE(bench.flashTool.runs().size(), 2);
    QVERIFY(bench.ui->serialNumberText->text().isEmpty());

    // Enter in an empty field after the job starts nothing new without a serial number
    // from the scanner; the same number typed again is asked about.
    ModalAnswerer answerer;
    // Answering No to the repeated-number question leaves the run count at 2, which proves no job
    // started.
    answerer.setAnswer(QMessageBox::No);
    bench.ui->serialNumberText->setText(SerialNumber);
    QTest::keyClick(bench.ui->serialNumberText, Qt::Key_Return);
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY(!bench.access->job_running());
    QCOMPARE(bench.flashTool.runs().size(), 2);
}

void ResultPanelTest::repeatedSerialNumber_data()
{
    // Only an earlier "success" for the same serial number brings up the question. An "error
    // banner" does not.
    QTest::addColumn<QString>("earlier"); // the serial number's earlier outcome
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("flashed");

    QTest::newRow("flashed before, answered No")
        << "success" << int(QMessageBox::No) << true << false;
    QTest::newRow("flashed before, answered Yes")
        << "success" << int(QMessageBox::Yes) << true << true;
    QTest::newRow("only failed before: not asked")
        << "error banner" << int(QMessageBox::No) << false << true;
}

void ResultPanelTest::repeatedSerialNumber()
{
    QFETCH(QString, earlier);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, flashed);

    FlashBench bench;
    HttpServer server;
    setUpGeneration1(bench, server);

    // A long record: other devices, failures, and this serial number in the middle.
    QDir().mkpath(QFileInfo(bench.access->job_log_path()).path());
    QFile record(bench.access->job_log_path());
    QVERIFY(record.open(QIODevice::WriteOnly));
    for (int i = 0; i < 5000; ++i) {
        QJsonObject line{ { "serial_number", QString("ZM-%1").arg(100000 + i) },
            { "outcome", i % 7 ? "success" : "error banner" }, { "transcript", "..." } };
        if (i == 2500)
            line = QJsonObject{ { "serial_number", SerialNumber }, { "outcome", earlier } };
        record.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
    }
    record.close();

    ModalAnswerer answerer;
    answerer.setAnswer(answer);
    bench.flash();
    QCOMPARE(answerer.boxes.size(), asked ? 1 : 0);
    if (asked) {
        QVERIFY(answerer.boxes[0].text.contains(SerialNumber));
        QCOMPARE(answerer.boxes[0].icon, int(QMessageBox::Question));
    }
    // Two tool runs when the job went ahead, none when No stopped it.
    QCOMPARE(bench.flashTool.runs().size(), flashed ? 2 : 0);
    if (flashed)
        QCOMPARE(resultText(bench), QString("PASS \u2013 not boot-checked"));

    // The record is read once: a later click asks from what the window keeps, even when
    // the file has gone meanwhile; a success of this run counts as well.
    QVERIFY(QFile::remove(bench.access->job_log_path()));
    answerer.setAnswer(QMessageBox::No);
    bench.ui->serialNumberText->setText(SerialNumber);
    bench.flash();
    QCOMPARE(answerer.boxes.size(), asked || flashed ? (asked ? 2 : 1) : 0);
    QCOMPARE(bench.flashTool.runs().size(), flashed ? 2 : 0);
}

void ResultPanelTest::benchRestored()
{
    TestEnvironment env;
    const QString pack = env.root() + "/a rather long folder name/firmware 2024-05 release.bin";
    QDir().mkpath(QFileInfo(pack).path());
    QFile file(pack);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    {
        // Scoped so the first window is closed and destroyed before the second one reads the
        // settings.
        MainWindow first;
        MainWindowAccess access(first);
        // On a fresh environment the baud box starts at 921600; index 5, set below, is 38400.
        QCOMPARE(access.ui()->baudBox->currentText(), QString("921600"));
        access.ui()->versionBox->setCurrentIndex(1);
        access.ui()->baudBox->setCurrentIndex(5);
        // Written directly, because this test sets the pack through the store rather than by
        // choosing it in the window.
        QSettings().setValue(Settings::FileKey, pack);
        first.show();
        first.resize(700, 800);
        first.close();
    }
    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    QCOMPARE(access.firmware_file(), pack);
    QCOMPARE(access.ui()->filePathText->text(), pack);
    // The cursor is at the end of the text. With a long path, the line edit then shows the file
    // name end, not the folder.
    QCOMPARE(access.ui()->filePathText->cursorPosition(), pack.size());
    QCOMPARE(access.ui()->versionBox->currentText(), QString("Version 1"));
    // Version 1 brings its own file system choice and shows the serial number field.
    QCOMPARE(access.ui()->fileSystemBox->currentText(), QString("SFS (deprecated)"));
    QCOMPARE(access.device_version(), 1);
    QVERIFY(!access.ui()->serialNumberText->isHidden());
    QCOMPARE(access.ui()->baudBox->currentText(), QString("38400"));
    QCOMPARE(window.size(), QSize(700, 800));
    QVERIFY(!window.windowTitle().contains("locked"));

    // A pack that has gone is not shown.
    QVERIFY(QFile::remove(pack));
    MainWindow later;
    MainWindowAccess laterAccess(later);
    QVERIFY(laterAccess.firmware_file().isEmpty());
    QVERIFY(laterAccess.ui()->filePathText->text().isEmpty());
}

void ResultPanelTest::portByName()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    QComboBox *ports = access.ui()->portBox;
    ports->clear();
    ports->addItem("ttyUSB0", "/dev/ttyUSB0");
    ports->addItem("ttyUSB1", "/dev/ttyUSB1");
    ports->setCurrentIndex(1);
    // Both the position (as always) and the name are stored.
    QCOMPARE(QSettings().value(Settings::PortKey).toInt(), 1);
    QCOMPARE(QSettings().value(Settings::PortNameKey).toString(), QString("ttyUSB1"));

    // Another list: the same adapter is now first; a new one took its place.
    ports->blockSignals(true);
    ports->clear();
    ports->addItem("ttyUSB1", "/dev/ttyUSB1");
    ports->addItem("ttyACM0", "/dev/ttyACM0");
    ports->setCurrentIndex(-1);
    ports->blockSignals(false);
    access.selectStoredPort();
    QCOMPARE(ports->currentText(), QString("ttyUSB1"));

    // Selecting it stored its new position, as any change does.
    QCOMPARE(QSettings().value(Settings::PortKey).toInt(), 0);

    // A store from before names were kept, or a name not listed: the stored position.
    const auto otherList = [&] {
        ports->blockSignals(true);
        ports->clear();
        ports->addItem("ttyACM0", "/dev/ttyACM0");
        ports->addItem("ttyACM1", "/dev/ttyACM1");
        ports->setCurrentIndex(-1);
        ports->blockSignals(false);
    };
    otherList();
    access.selectStoredPort();
    // The stored name ttyUSB1 is not listed, so the stored position 0 picks ttyACM0.
    QCOMPARE(ports->currentText(), QString("ttyACM0"));
    // With no name stored, position 1 picks ttyACM1.
    QSettings().remove(Settings::PortNameKey);
    QSettings().setValue(Settings::PortKey, 1);
    otherList();
    access.selectStoredPort();
    QCOMPARE(ports->currentText(), QString("ttyACM1"));
}

void ResultPanelTest::lockedBench()
{
    TestEnvironment env;
    const QString pack = env.root() + "/locked.bin";
    QFile file(pack);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // BaudKey 7 is an index into the baud box; the window shows it as 115200.
    writeSettings(env,
        { { Settings::LockedKey, true }, { Settings::FileKey, pack }, { Settings::VersionKey, 2 },
            { Settings::FileSystemKey, 0 }, { Settings::BaudKey, 7 } });

    MainWindow window;
    MainWindowAccess access(window);
    Ui::MainWindow *ui = access.ui();
    QVERIFY(access.bench_locked());
    QVERIFY(window.windowTitle().endsWith(" (locked bench)"));
    QCOMPARE(access.firmware_file(), pack);
    QCOMPARE(ui->baudBox->currentText(), QString("115200"));
    QCOMPARE(ui->versionBox->currentText(), QString("Version 2"));
    // The bench's own choices are disabled. The port box and the upload button stay usable for the
    // operator.
    for (QWidget *control :
        { static_cast<QWidget *>(ui->baudBox), static_cast<QWidget *>(ui->versionBox),
            static_cast<QWidget *>(ui->fileSystemBox), static_cast<QWidget *>(ui->browseBtn) })
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(ui->portBox->isEnabled());
    QVERIFY(ui->uploadBtn->isEnabled());

    // A job that ends (here: no port) unlocks the operator's controls, not the bench's.
    ui->portBox->clear();
    ModalAnswerer answerer;
    ui->uploadBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!access.job_running(), 20000);
    QCOMPARE(access.result_panel()->state(), ResultPanel::State::NotStarted);
    QVERIFY(ui->portBox->isEnabled());
    QVERIFY(!ui->baudBox->isEnabled());
    QVERIFY(!ui->browseBtn->isEnabled());
    QVERIFY(!ui->versionBox->isEnabled());

    // The program never writes the lock, nor changes the bench's stored choices.
    window.close();
    QSettings settings(env.settingsFile(), QSettings::NativeFormat);
    QCOMPARE(settings.value(Settings::LockedKey).toBool(), true);
    QCOMPARE(settings.value(Settings::FileKey).toString(), pack);
    QCOMPARE(settings.value(Settings::BaudKey).toInt(), 7);
    QCOMPARE(settings.value(Settings::VersionKey).toInt(), 2);
}

void ResultPanelTest::packCheckedWhenChosen_data()
{
    // Each breakage value is matched by name in the test to damage one part of the pack.
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reasonHolds");

    QTest::newRow("good pack") << "" << 2 << "READY"
                               << "Pack: firmware.bin, ";
    QTest::newRow("not a ZIP") << "not a zip" << 2 << "BAD PACK"
                               << "not a readable ZIP";
    QTest::newRow("no kesto.conf") << "no kesto" << 2 << "BAD PACK"
                                   << "holds no kesto.conf";
    // An option string in place of a number for the sketch offset must be refused when the pack is
    // checked.
    QTest::newRow("an option as offset") << "option as offset" << 2 << "BAD PACK"
                                         << "\"partitions\"/\"sketch.bin\" is not a number";
    QTest::newRow("no flash tool") << "no flash tool" << 2 << "BAD PACK"
                                   << "uploadtool.exe";
    // The road decides: Version 1 needs the SPIFFS image tool and the identity file.
    QTest::newRow("Version 1 without the image tool") << "no mkspiffs" << 1 << "BAD PACK"
                                                      << "mkspiffs.exe";
}

// A broken pack shows as soon as it is chosen, before any device is plugged; a good one
// shows its summary.
void ResultPanelTest::packCheckedWhenChosen()
{
    QFETCH(QString, breakage);
    QFETCH(int, version);
    QFETCH(QString, state);
    QFETCH(QString, reasonHolds);

    FlashBench bench;
    if (version == 1)
        bench.chooseVersion1();
    QStringList leaveOut;
    if (breakage == "no flash tool")
        leaveOut << "uploadtool.exe";
    if (breakage == "no mkspiffs")
        leaveOut << "mkspiffs.exe";
    QJsonObject kesto = PackBuilder::typicalKestoConf();
    // Replaces the sketch.bin offset with an option string, keeping the rest of the typical
    // configuration.
    if (breakage == "option as offset") {
        QJsonObject partitions = kesto["partitions"].toObject();
        partitions["sketch.bin"] = "--erase-all";
        kesto["partitions"] = partitions;
    }
    bench.choosePack(true, leaveOut, kesto);
    const QString path = bench.access->firmware_file();
    // Overwrites the chosen file with a ZIP that holds only sketch.bin and no kesto.conf.
    if (breakage == "no kesto") {
        PackBuilder pack;
        pack.addFile("sketch.bin", "APP");
        QVERIFY(pack.write(path));
    }
    // Overwrites the pack with bytes that are not a ZIP.
    if (breakage == "not a zip") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ not a pack");
    }
    bench.access->firmware_file().clear();

    ModalAnswerer answerer;
    // The answerer gives the file dialog this path, so browseFile() picks it as an operator would.
    answerer.setFileName(path);
    bench.access->browseFile();
    QCOMPARE(bench.access->firmware_file(), path);
    QCOMPARE(bench.window->findChild<QLabel *>("resultLabel")->text(), state);
    const QString reason = bench.window->findChild<QLabel *>("reasonLabel")->text();
    QVERIFY2(reason.contains(reasonHolds), qPrintable(reason));
    // The check happens at choice time: the flash tool never ran.
    QCOMPARE(bench.flashTool.runs().size(), 0);
}

QTEST_MAIN(ResultPanelTest)
#include "tst_resultpanel.moc"
