// The station window: several panels, each running its own flash job at the same time,
// on a real pack whose flash tool behaves by the port it is given, and a MAC list server
// on 127.0.0.1.

#include "support/faketool.h"
#include "support/httpserver.h"
#include "support/modalanswerer.h"
#include "support/packbuilder.h"
#include "support/testenvironment.h"

#include "app/mainwindow.h"
#include "app/stationwindow.h"
#include "session/datafolder.h"
#include "session/portclaim.h"
#include "ui/resultpanel.h"
#include "ui/settingskeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

// A file that is missing or cannot be opened reads as empty. The pid and record readers below
// count on this to give empty lists before any tool has run or any record exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written. An empty content counts as written once the file opens,
// because a write of zero bytes returns zero.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An isolated account with a pack whose flash tool looks at its --port argument: a file
// "<state>/behaviour-<port name>" tells it what to do on that port ("pass" when there is
// none, "fail" part-way, "crash", "hang", or "wait" for "<state>/release-<port name>" and
// then pass). Every run appends "<pid> <port>" to "<state>/runs.log".
class StationBench {
public:
    // Each test builds its own bench, so every slot starts with a fresh account, a fresh state
    // folder and a freshly written pack.
    StationBench()
    {
        // These are the names a default-constructed QSettings uses, so the plain QSettings() calls
        // in the tests all address one store.
        QCoreApplication::setOrganizationName(Settings::OrganisationName);
        QCoreApplication::setApplicationName(Settings::ApplicationName);
        // The state folder is where the flash tool and the test talk to each other: behaviour and
        // release files going in, runs.log and daemons coming out.
        state = env.root() + "/state";
        QDir().mkpath(state);
        packFile = env.root() + "/firmware.bin";
        // The tool's port is the argument that follows --port, and its base name picks the files,
        // so /dev/ttyUSB3 reads behaviour-ttyUSB3 and waits for release-ttyUSB3. The pid logged is
        // the shell's own; "hang" execs sleep, which keeps that pid alive, and "crash" kills that
        // pid with SIGKILL. The fail case prints two progress lines, the last at 26 %, before its
        // error and exit 1, which the failing-panel test looks for.
        const QByteArray flashTool = "#!/bin/bash\n"
                                     "port=''; previous=''\n"
                                     "for a in \"$@\"; do\n"
                                     "  [ \"$previous\" = --port ] && port=\"$a\"\n"
                                     "  previous=\"$a\"\n"
                                     "done\n"
                                     "name=$(basename \"$port\")\n"
                                     "state='" +
            state.toUtf8() +
            "'\n"
            "echo \"$$ $port\" >> \"$state/runs.log\"\n"
            "behaviour=pass\n"
            "[ -e \"$state/behaviour-$name\" ] && behaviour=$(cat \"$state/behaviour-$name\")\n"
            "echo \"Serial port $port\"\n"
            "echo 'Connecting....'\n"
            "case $behaviour in\n"
            "  fail)\n"
            "    echo 'Writing at 0x00001000... (10 %)'\n"
            "    echo 'Writing at 0x00004000... (26 %)'\n"
            "    echo 'serial.serialutil.SerialException: device reports readiness to read "
            "but returned no data' >&2\n"
            "    exit 1 ;;\n"
            "  crash) kill -9 $$ ;;\n"
            "  hang) exec sleep 3600 ;;\n"
            // A daemon: out of the tool's group and session (setsid in a child of a subshell
            // that ends), its pid in "daemons".
            "  daemon*) ( setsid sleep 3600 & echo $! >> \"$state/daemons\" )\n"
            "    [ $behaviour = daemon-hang ] && exec sleep 3600 ;;\n"
            "  wait) while [ ! -e \"$state/release-$name\" ]; do sleep 0.02; done ;;\n"
            "esac\n"
            "echo 'Writing at 0x00010000... (50 %)'\n"
            "echo 'Writing at 0x00020000... (100 %)'\n"
            "echo 'Hash of data verified.'\n"
            "exit 0\n";
        // The image tool writes the image named by its last argument.
        const QByteArray imageTool = "#!/bin/bash\n"
                                     "for last in \"$@\"; do :; done\n"
                                     "echo IMAGE > \"$last\"\n";
        // The scripts go into the pack under the tool names typicalPack expects. mklittlefs only
        // exits 0.
        PackBuilder pack = PackBuilder::typicalPack(PackBuilder::typicalKestoConf(),
            { { "uploadtool.exe", flashTool }, { "mkspiffs.exe", imageTool },
                { "mklittlefs.exe", PackBuilder::shellScript("exit 0\n") } });
        pack.addFile("spiffs.bin", QByteArray(4096, 'F'));
        // The result is kept rather than checked here; the tests verify packWritten themselves.
        packWritten = pack.write(packFile);
    }

    // A station on the ports ttyUSB1 .. ttyUSB<count> with one panel on each.
    // choosePack false: the station keeps the pack it starts with (a locked bench's).
    StationWindow *open(int panels, bool choosePack = true)
    {
        // All eight ports are always listed, whatever the panel count. This leaves free ports for
        // panels that are added or switched, such as ttyUSB4.
        QList<StationPort> ports;
        for (int i = 1; i <= 8; ++i)
            ports.append({ QString("ttyUSB%1").arg(i), QString("/dev/ttyUSB%1").arg(i) });
        StationWindow::setPortLister([ports] { return ports; });
        QStringList names;
        for (int i = 1; i <= panels; ++i)
            names << QString("ttyUSB%1").arg(i);
        // The station builds its panels from this setting when it is constructed, so the setting
        // must be written before the window is made.
        QSettings().setValue("station/ports", names);
        // The bench owns the window and deletes it in its destructor. A test that lets the window
        // delete itself on close must set station back to nullptr.
        station = new StationWindow;
        // With delete-on-close off, closing the window never deletes it behind the bench's
        // pointer.
        station->setAttribute(Qt::WA_DeleteOnClose, false);
        // With choosePack false the station keeps whatever pack the settings gave it. The
        // locked-bench test relies on this.
        if (choosePack)
            station->setPackFile(packFile);
        // The short filesystem pause and the 5 s MAC download timeout keep each job within the
        // tests' 20 s waits.
        station->jobDefaults().filesystemPauseMs = 20;
        station->jobDefaults().macDownloadTimeoutMs = 5000;
        station->show();
        return station;
    }

    ~StationBench()
    {
        // The window goes first, while the lister it was built with is still in place; clearing
        // the lister afterwards leaves no port list behind for later tests.
        delete station;
        StationWindow::setPortLister({});
    }

    // The tool reads its behaviour file once, at the start of its run, so a change must be made
    // before the job starts.
    void behave(int port, const QByteArray &behaviour)
    {
        QVERIFY(writeFile(QString("%1/behaviour-ttyUSB%2").arg(state).arg(port), behaviour));
    }
    // A tool in "wait" polls for this file every 0.02 s and then goes on to pass. Releasing a port
    // whose tool has already ended does nothing.
    void release(int port)
    {
        QVERIFY(writeFile(QString("%1/release-ttyUSB%2").arg(state).arg(port), "go"));
    }

    // Pids of the daemons the flash tool runs have left so far.
    QList<qint64> daemonPids() const
    {
        // Each line is the $! of one setsid'd sleep that a "daemon" run left behind; blank lines
        // are skipped.
        QList<qint64> pids;
        for (const QByteArray &line : readAll(state + "/daemons").split('\n')) {
            if (!line.isEmpty())
                pids << line.toLongLong();
        }
        return pids;
    }

    // Pids of the flash tool runs so far.
    QList<qint64> toolPids() const
    {
        // Every run logs "<pid> <port>", so the first field is the pid. An empty list means no
        // tool has run.
        QList<qint64> pids;
        const QList<QByteArray> lines = readAll(state + "/runs.log").split('\n');
        for (const QByteArray &line : lines) {
            if (!line.isEmpty())
                pids << line.split(' ').first().toLongLong();
        }
        return pids;
    }

    QList<QJsonObject> records() const
    {
        QList<QJsonObject> result;
        // This is the job record every job appends to under the data folder.
        const QList<QByteArray> lines = readAll(env.dataFolder() + "/logs/jobs.jsonl").split('\n');
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            // Every line is one whole record.
            if (error.error != QJsonParseError::NoError || !document.isObject())
                return {};
            result << document.object();
        }
        return result;
    }

    TestEnvironment env;
    QString state;
    QString packFile;
    bool packWritten = false;
    StationWindow *station = nullptr;
};

// What the panel's result panel shows, as a Pass, Fail, Cancelled, NotStarted or Idle state.
ResultPanel::State stateOf(const StationPanel *panel)
{
    return panel->resultPanel()->state();
}

// The full reason text, which may hold several lines; the tests match parts of it.
QString reasonOf(const StationPanel *panel)
{
    return panel->resultPanel()->reason();
}

// True once no panel of the station has a job running.
bool allEnded(const StationWindow *station)
{
    return !station->anyRunning();
}

} // namespace

// QtTest runs these private slots in the order they are declared, each of them over every row of
// its _data function.
class StationTest : public QObject {
    Q_OBJECT

private slots:
    void onePanelFailsOthersPass_data();
    void onePanelFailsOthersPass();
    void crashOrHangOnOnePanel_data();
    void crashOrHangOnOnePanel();
    void generationOneOwnIdentities();
    void sameSerialNumber();
    void startAllWithPanelsNotReady();
    void closingStopsEveryTool();
    void panelsRememberedByPort();
    void packCheckedWhenChosen();
    void openedFromTheMainWindow();
    void lockedBench();
    void packCacheLimitFromSettings_data();
    void packCacheLimitFromSettings();
    void startOnPlug_data();
    void startOnPlug();
    void usbSockets();
    void choicesClearPanels();
    void fitsABenchScreen();
    void keys();
    void lostRecordShown_data();
    void lostRecordShown();
    void daemonsEnded_data();
    void daemonsEnded();
};

// Rows give the panel count and the 1-based number of the panel whose tool fails.
void StationTest::onePanelFailsOthersPass_data()
{
    QTest::addColumn<int>("panels");
    QTest::addColumn<int>("failing");
    QTest::newRow("two panels, the first fails") << 2 << 1;
    QTest::newRow("four panels, the third fails") << 4 << 3;
}

void StationTest::onePanelFailsOthersPass()
{
    QFETCH(int, panels);
    QFETCH(int, failing);
    StationBench bench;
    QVERIFY(bench.packWritten);
    StationWindow *station = bench.open(panels);
    QCOMPARE(station->panels().size(), panels);
    // Each panel other than the failing one waits on its release file, so all of them are still
    // writing when the failure comes in.
    for (int i = 1; i <= panels; ++i)
        bench.behave(i, i == failing ? "fail" : "wait");

    station->startAll();
    for (StationPanel *panel : station->panels())
        QCOMPARE(panel->controls().startButton->text(), QString("Cancel"));
    // The shared choices are fixed while any panel runs.
    QVERIFY(!station->controls().browseButton->isEnabled());
    QVERIFY(!station->controls().versionBox->isEnabled());
    QVERIFY(!station->controls().baudBox->isEnabled());

    // The failing panel ends while the others still write.
    StationPanel *failed = station->panels().at(failing - 1);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(failed), ResultPanel::State::Fail, 20000);
    QVERIFY2(reasonOf(failed).contains("lost at 26 %"), qPrintable(reasonOf(failed)));
    QCOMPARE(failed->controls().startButton->text(), QString("Start"));
    for (StationPanel *panel : station->panels()) {
        if (panel != failed)
            QVERIFY(panel->isRunning());
    }
    QVERIFY(!station->controls().baudBox->isEnabled());

    // Releasing the failed panel's port as well does no harm, because its tool has already exited.
    for (int i = 1; i <= panels; ++i)
        bench.release(i);
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
    for (StationPanel *panel : station->panels()) {
        QCOMPARE(
            stateOf(panel), panel == failed ? ResultPanel::State::Fail : ResultPanel::State::Pass);
        QCOMPARE(panel->passed(), panel == failed ? 0 : 1);
        QCOMPARE(panel->failed(), panel == failed ? 1 : 0);
        // The transcript holds the panel's own tool output only.
        QVERIFY(panel->transcript()->toPlainText().contains(
            QString("/dev/ttyUSB%1").arg(panel->number())));
        QVERIFY(!panel->transcript()->isVisible());
    }
    QVERIFY(station->controls().baudBox->isEnabled());
    // With one failure among four panels this comes to 3 passed and 1 failed.
    QCOMPARE(station->passed(), panels - 1);
    QCOMPARE(station->failed(), 1);
    QVERIFY(
        station->controls().countersLabel->text().contains(QString("passed %1").arg(panels - 1)));

    // One whole line per job, with its port and panel, in the main window's record.
    const QList<QJsonObject> records = bench.records();
    // The failed job writes a record too, so there is exactly one record per panel.
    QCOMPARE(records.size(), panels);
    QStringList seen;
    for (const QJsonObject &record : records) {
        const QString panel = record["panel"].toString();
        QCOMPARE(record["port"].toString(), "/dev/ttyUSB" + panel);
        QCOMPARE(record["outcome"].toString(),
            panel == QString::number(failing) ? QString("error banner") : QString("success"));
        seen << panel;
    }
    seen.sort();
    QStringList expected;
    for (int i = 1; i <= panels; ++i)
        expected << QString::number(i);
    QCOMPARE(seen, expected);
    // The pack was unpacked once for all of them.
    QCOMPARE(
        QDir(station->dataFolder() + "/packs").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
        1);

    // The log is shown on demand.
    failed->controls().logButton->click();
    QVERIFY(failed->transcript()->isVisible());

    // The reset button, found by its object name, clears both the station totals and each panel's
    // own counters.
    station->findChild<QPushButton *>("resetButton")->click();
    QCOMPARE(station->passed(), 0);
    QCOMPARE(station->failed(), 0);
    QCOMPARE(failed->failed(), 0);
}

void StationTest::crashOrHangOnOnePanel_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::newRow("crash") << QByteArray("crash");
    QTest::newRow("hang") << QByteArray("hang");
}

// "crash" ends the tool by SIGKILL. "hang" leaves it sleeping after "Connecting....", where only a
// cancel ends it.
void StationTest::crashOrHangOnOnePanel()
{
    QFETCH(QByteArray, behaviour);
    StationBench bench;
    StationWindow *station = bench.open(2);
    bench.behave(1, behaviour);
    bench.behave(2, "pass");
    station->startAll();

    StationPanel *broken = station->panels().at(0);
    StationPanel *good = station->panels().at(1);
    // The good panel's pass comes first in either case; the crash or hang on the other port does
    // not hold it up.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(good), ResultPanel::State::Pass, 20000);
    QCOMPARE(good->passed(), 1);

    if (behaviour == "crash") {
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(broken), ResultPanel::State::Fail, 20000);
        QCOMPARE(broken->failed(), 1);
    } else {
        // The other panel passed while this one still hangs; its button cancels it.
        QVERIFY(broken->isRunning());
        // The tool never got past "Connecting....".
        QCOMPARE(broken->job()->phase(), FlashJob::Phase::Connecting);
        // After exec the sleeping process keeps the shell's pid, so this is the process that
        // cancelling has to end.
        const qint64 pid = broken->job()->flashProcess()->processId();
        QVERIFY(FakeTool::running(pid));
        QCOMPARE(broken->controls().startButton->text(), QString("Cancel"));
        broken->controls().startButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(broken), ResultPanel::State::Cancelled, 20000);
        QTRY_VERIFY(!FakeTool::running(pid));
        // A cancelled job is counted neither as passed nor as failed.
        QCOMPARE(broken->failed(), 0);
        QCOMPARE(broken->controls().startButton->text(), QString("Start"));
    }
    QCOMPARE(station->passed(), 1);
}

void StationTest::generationOneOwnIdentities()
{
    StationBench bench;
    // Generation 1 needs a MAC pair per serial number from this list.
    HttpServer server;
    QJsonObject list;
    list["ZM-1"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } };
    list["ZM-2"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:02:23", "24:6F:28:00:02:24" } } };
    server.setReply(200, QJsonDocument(list).toJson());
    // Both jobs want the list while the first download is still under way.
    server.setDelay(300);

    StationWindow *station = bench.open(2);
    station->jobDefaults().macListUrl = QUrl(server.baseUrl() + "/list.json");
    // Index 1 of the version box is generation 1. Choosing it also moves the filesystem box to
    // index 1.
    station->controls().versionBox->setCurrentIndex(1);
    QCOMPARE(station->generation(), 1);
    QCOMPARE(station->controls().fileSystemBox->currentIndex(), 1);
    for (StationPanel *panel : station->panels()) {
        QVERIFY(!panel->controls().serialField->isHidden());
        panel->controls().serialField->setText(QString("ZM-%1").arg(panel->number()));
    }
    station->startAll();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);

    QCOMPARE(server.requestCount(), 1);
    for (StationPanel *panel : station->panels()) {
        QCOMPARE(stateOf(panel), ResultPanel::State::Pass);
        const int n = panel->number();
        // Each panel has a work folder of its own, so the two identity files do not overwrite each
        // other.
        const QJsonObject identity = QJsonDocument::fromJson(
            // SPIFFS: the identity file at the image folder's root.
            readAll(station->workFolder(panel) + "/pack/spiff/static_config.json"))
                                         .object();
        QCOMPARE(identity["serial_number"].toString(), QString("ZM-%1").arg(n));
        // With n = 2 the arguments give 24:6F:28:00:02:23, which is ZM-2's first address in the
        // list.
        QCOMPARE(identity["wifi_mac"].toString(), QString("24:6F:28:00:0%1:23").arg(n));
        QCOMPARE(identity["eth_mac"].toString(), QString("24:6F:28:00:0%1:24").arg(n));
        QVERIFY2(reasonOf(panel).contains(QString("24:6F:28:00:0%1:23").arg(n)),
            qPrintable(reasonOf(panel)));
        // Ready for the next device.
        QVERIFY(panel->controls().serialField->text().isEmpty());
    }
    // The work folders are the station's own, not the main window's.
    QVERIFY(station->workFolder(station->panels().at(0))
                .startsWith(station->dataFolder() + "/station/"));

    // A serial number flashed now is asked about: "No" starts nothing.
    StationPanel *first = station->panels().at(0);
    // ZM-1 now has a success in the record from the job just ended.
    first->controls().serialField->setText("ZM-1");
    {
        ModalAnswerer no;
        no.setAnswer(QMessageBox::No);
        // Emitting returnPressed acts like Enter in the field: it goes through the start check,
        // which asks about the repeated serial number.
        QMetaObject::invokeMethod(first->controls().serialField, "returnPressed");
        QCOMPARE(no.texts().size(), 1);
        QVERIFY(no.texts().first().contains("ZM-1"));
    }
    QVERIFY(!first->isRunning());
    QVERIFY(reasonOf(first).contains("flashed before"));
    // Refusing the job also leaves the MAC list alone; the server still counts one request.
    QCOMPARE(server.requestCount(), 1);
}

void StationTest::sameSerialNumber()
{
    // A success for ZM-7 is put in the record before the station opens, so that ZM-7 counts as
    // flashed before.
    StationBench bench;
    // An earlier success in the record, read when the first serial number is checked.
    QDir().mkpath(bench.env.dataFolder() + "/logs");
    QVERIFY(writeFile(bench.env.dataFolder() + "/logs/jobs.jsonl",
        "{\"outcome\":\"success\",\"serial_number\":\"ZM-7\"}\n"));
    HttpServer server;
    QJsonObject list;
    list["ZM-7"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:07:23", "24:6F:28:00:07:24" } } };
    server.setReply(200, QJsonDocument(list).toJson());

    StationWindow *station = bench.open(3);
    station->jobDefaults().macListUrl = QUrl(server.baseUrl() + "/list.json");
    station->setGeneration(1);
    StationPanel *one = station->panels().at(0);
    StationPanel *two = station->panels().at(1);
    StationPanel *three = station->panels().at(2);
    one->controls().serialField->setText("ZM-5");
    two->controls().serialField->setText("ZM-5");
    three->controls().serialField->setText("ZM-7");

    {
        // Typed twice: refused in both panels, without a question. Flashed before: asked.
        ModalAnswerer no;
        no.setAnswer(QMessageBox::No);
        // Panels one and two both hold ZM-5 and are refused with no question asked. Panel three's
        // ZM-7 brings up the one question, answered No.
        station->startAll();
        QCOMPARE(no.texts().size(), 1);
        QVERIFY(no.texts().first().contains("ZM-7"));
    }
    QVERIFY(!station->anyRunning());
    QVERIFY2(reasonOf(one).contains("same serial number ZM-5"), qPrintable(reasonOf(one)));
    QVERIFY(reasonOf(two).contains("same serial number ZM-5"));
    QCOMPARE(stateOf(one), ResultPanel::State::NotStarted);
    // No tool ran for any of the three panels.
    QVERIFY(bench.toolPids().isEmpty());

    {
        ModalAnswerer yes;
        yes.setAnswer(QMessageBox::Yes);
        // A single panel's Start asks the same question; Yes lets it run.
        three->controls().startButton->click();
        QCOMPARE(yes.texts().size(), 1);
    }
    QVERIFY(three->isRunning());
    // While it runs, its serial number cannot start in another panel either.
    one->controls().serialField->setText("ZM-7");
    one->controls().startButton->click();
    QVERIFY(!one->isRunning());
    QVERIFY(reasonOf(one).contains("same serial number ZM-7"));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(three), ResultPanel::State::Pass, 20000);
    // Not-started panels count nowhere.
    QCOMPARE(station->failed(), 0);
}

void StationTest::startAllWithPanelsNotReady()
{
    StationBench bench;
    HttpServer server;
    QJsonObject list;
    list["ZM-1"] =
        QJsonObject{ { "mac_address", QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } };
    server.setReply(200, QJsonDocument(list).toJson());

    StationWindow *station = bench.open(2);
    station->jobDefaults().macListUrl = QUrl(server.baseUrl() + "/list.json");
    station->setGeneration(1);
    // A remembered port that is not connected now.
    StationPanel *gone = station->addPanel("ttyUSB9");
    QVERIFY(gone->portData().isEmpty());
    StationPanel *ready = station->panels().at(0);
    StationPanel *noSerial = station->panels().at(1);
    ready->controls().serialField->setText("ZM-1");
    gone->controls().serialField->setText("ZM-2");

    // startAll starts only the panels that are ready. The others each show their own reason
    // instead of stopping the rest.
    station->startAll();
    QVERIFY(ready->isRunning());
    QVERIFY(!noSerial->isRunning());
    QVERIFY(!gone->isRunning());
    QVERIFY(reasonOf(noSerial).contains("no serial number"));
    QVERIFY(reasonOf(gone).contains("ttyUSB9 is not connected"));
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(ready), ResultPanel::State::Pass, 20000);
    // Only the job that ran writes a record; refused panels write none.
    QCOMPARE(bench.records().size(), 1);
}

void StationTest::closingStopsEveryTool()
{
    StationBench bench;
    StationWindow *station = bench.open(2);
    // Here the window deletes itself on close, and the QPointer shows when that has happened.
    station->setAttribute(Qt::WA_DeleteOnClose, true);
    QPointer<StationWindow> watch = station;
    bench.behave(1, "hang");
    bench.behave(2, "hang");
    station->startAll();
    for (StationPanel *panel : station->panels())
        QTRY_VERIFY_WITH_TIMEOUT(panel->job()->phase() == FlashJob::Phase::Connecting, 20000);
    QTRY_COMPARE(bench.toolPids().size(), 2);
    const QList<qint64> pids = bench.toolPids();

    {
        ModalAnswerer no;
        no.setAnswer(QMessageBox::No);
        // Closing while jobs run asks first. No keeps the window open and leaves both tools
        // running.
        QVERIFY(!station->close());
        QCOMPARE(no.texts().size(), 1);
    }
    QVERIFY(station->anyRunning());
    for (qint64 pid : pids)
        QVERIFY(FakeTool::running(pid));

    {
        ModalAnswerer yes;
        yes.setAnswer(QMessageBox::Yes);
        // Yes closes the window, and closing ends every tool it started.
        QVERIFY(station->close());
    }
    for (qint64 pid : pids)
        QTRY_VERIFY(!FakeTool::running(pid));
    QTRY_VERIFY(watch.isNull());
    // The window has deleted itself, so the bench must not delete it a second time.
    bench.station = nullptr;
    // Each stopped job left its record.
    QCOMPARE(bench.records().size(), 2);
}

void StationTest::panelsRememberedByPort()
{
    StationBench bench;
    StationWindow *station = bench.open(2);
    // Panel two moves to ttyUSB4, leaving ttyUSB1 and ttyUSB4 taken.
    station->panels().at(1)->controls().portBox->setCurrentText("ttyUSB4");
    station->controls().addPanelButton->click();
    QCOMPARE(station->panels().size(), 3);
    // A new panel takes a port no other panel has.
    QCOMPARE(station->panels().at(2)->portName(), QString("ttyUSB2"));
    station->removePanel(station->panels().at(0));
    // The saved list follows the panel order after the first panel is removed.
    QCOMPARE(
        QSettings().value("station/ports").toStringList(), QStringList({ "ttyUSB4", "ttyUSB2" }));
    // Deleting the window and making a new one shows what the station keeps in the settings
    // between runs.
    delete bench.station;

    // The new window is the bench's to delete. The lister from open() is still set, which is how
    // panel one finds /dev/ttyUSB4.
    bench.station = new StationWindow;
    QCOMPARE(bench.station->panels().size(), 2);
    QCOMPARE(bench.station->panels().at(0)->portName(), QString("ttyUSB4"));
    QCOMPARE(bench.station->panels().at(0)->portData(), QString("/dev/ttyUSB4"));
    QCOMPARE(bench.station->panels().at(1)->portName(), QString("ttyUSB2"));
    QCOMPARE(bench.station->packFile(), bench.packFile);
}

void StationTest::packCheckedWhenChosen()
{
    StationBench bench;
    StationWindow *station = bench.open(1);
    // open() chose the bench's pack, and its check has already shown its result by now.
    QVERIFY2(station->controls().packStatus->text().contains("ready"),
        qPrintable(station->controls().packStatus->text()));

    const QString broken = bench.env.root() + "/broken.bin";
    QVERIFY(writeFile(broken, "not a pack"));
    station->setPackFile(broken);
    // A file that is not a pack shows a status other than "ready", and never an empty one.
    QVERIFY(!station->controls().packStatus->text().contains("ready"));
    QVERIFY(!station->controls().packStatus->text().isEmpty());
    station->startAll();
    QVERIFY(!station->anyRunning());
    QVERIFY2(reasonOf(station->panels().at(0)).contains("pack cannot be used"),
        qPrintable(reasonOf(station->panels().at(0))));
    QVERIFY(bench.toolPids().isEmpty());

    // Browse opens in the folder of the last pack.
    QVERIFY(QDir().mkpath(bench.env.root() + "/packs"));
    // The path does not exist; only its folder matters to the browse dialog.
    station->setPackFile(bench.env.root() + "/packs/gone.bin");
    // The answerer counts the file dialog and the folder it opens in, and no pack is chosen.
    ModalAnswerer cancel;
    station->controls().browseButton->click();
    QCOMPARE(cancel.fileDialogs, 1);
    QCOMPARE(cancel.dialogFolder, bench.env.root() + "/packs");
}

void StationTest::openedFromTheMainWindow()
{
    TestEnvironment env;
    // The lister is set before the main window exists, so the station it opens sees one port.
    StationWindow::setPortLister([] {
        return QList<StationPort>{ { "ttyUSB1", "/dev/ttyUSB1" } };
    });
    MainWindow window;
    window.show();
    // The first menu of the menu bar has exactly one action, the one that opens the station.
    QMenu *menu = window.menuBar()->actions().first()->menu();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 1);
    menu->actions().first()->trigger();
    // The station is made as a child of the main window, so findChild finds it.
    auto *station = window.findChild<StationWindow *>();
    QVERIFY(station);
    QVERIFY(station->isVisible());
    QCOMPARE(station->panels().size(), 1);
    // A second time shows the same station.
    menu->actions().first()->trigger();
    QCOMPARE(window.findChildren<StationWindow *>().size(), 1);
    // The main window's work folder is not the station's.
    QVERIFY(!station->workFolder(station->panels().first()).startsWith(env.tempPath()));
    station->close();
    // A closed station is no longer among the main window's children.
    QTRY_VERIFY(!window.findChild<StationWindow *>());
    StationWindow::setPortLister({});
}

void StationTest::lockedBench()
{
    StationBench bench;
    // The bench's own pack, not the one the fixture chooses.
    const QString lockedPack = bench.env.root() + "/locked.bin";
    // A copy, so the locked bench's pack has a path other than the one open() would choose.
    QVERIFY(QFile::copy(bench.packFile, lockedPack));
    QSettings settings;
    settings.setValue(Settings::LockedKey, true);
    settings.setValue(Settings::FileKey, lockedPack);
    settings.setValue(Settings::VersionKey, 1);
    settings.setValue(Settings::BaudKey, 7); // 115200
    settings.sync();
    // With choosePack false, open() does not call setPackFile, which leaves the locked settings'
    // pack in place.
    StationWindow *station = bench.open(1, false);
    QVERIFY(station->isLocked());
    QCOMPARE(station->packFile(), lockedPack);
    QCOMPARE(station->generation(), 1);
    QCOMPARE(station->controls().baudBox->currentText(), QString("115200"));
    QVERIFY(!station->controls().browseButton->isEnabled());
    QVERIFY(!station->controls().versionBox->isEnabled());
    QVERIFY(!station->controls().fileSystemBox->isEnabled());
    QVERIFY(!station->controls().baudBox->isEnabled());
    // A job that ends leaves them fixed; the box it asks for is shown.
    ModalAnswerer answerer;
    station->panels().at(0)->controls().serialField->setText("ZM-404");
    // The MAC list download is refused, so the job ends without passing, and the box it shows is
    // caught by the answerer.
    station->jobDefaults().macListUrl = QUrl(HttpServer::refusedBaseUrl() + "/list.json");
    station->startAll();
    QTRY_VERIFY_WITH_TIMEOUT(!station->anyRunning(), 20000);
    QVERIFY(!answerer.boxes.isEmpty());
    QVERIFY(!station->controls().baudBox->isEnabled());
}

// The cache of unpacked packs is bounded by the bench's setting, handed to every job.
void StationTest::packCacheLimitFromSettings_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: not set
    QTest::addColumn<qint64>("limit");

    // Any value that is unset, zero, negative or not a number falls back to the default. 8 GiB
    // does not fit in 32 bits, so it checks that the full qint64 is kept.
    QTest::newRow("not set") << QVariant() << DefaultPackCacheLimit;
    QTest::newRow("1 MiB") << QVariant("1048576") << qint64(1048576);
    QTest::newRow("8 GiB") << QVariant("8589934592") << qint64(8589934592);
    QTest::newRow("0") << QVariant("0") << DefaultPackCacheLimit;
    QTest::newRow("negative") << QVariant("-5") << DefaultPackCacheLimit;
    QTest::newRow("not a number") << QVariant("lots") << DefaultPackCacheLimit;
}

void StationTest::packCacheLimitFromSettings()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, limit);

    StationBench bench;
    // The setting is written before open(), because the station reads it into its job defaults
    // when it is built.
    if (value.isValid())
        QSettings().setValue(Settings::PackCacheLimitKey, value);
    StationWindow *station = bench.open(1);
    QCOMPARE(station->jobDefaults().packCacheLimit, limit);
}

void StationTest::startOnPlug_data()
{
    // Each step is one look at the ports, 500 ms after the one before: the ports listed
    // ("1,2": ttyUSB1 and ttyUSB2; "-": none). "scan N" scans a serial number into panel N;
    // "expect N <words>" checks what panel N says. The settle time is 1000 ms.
    QTest::addColumn<int>("generation");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("jobs"); // per panel
    QTest::addColumn<QStringList>("states"); // per panel, at the end

    // In the first row the device is first listed at 500 ms. It has stayed listed for the 1000 ms
    // settle time by the look at 1500 ms, so its job runs there and the panel then asks for the
    // device to be removed. Removing and plugging again gives the second job.
    const QString waiting = "Waiting for a device";
    const QString remove = "Remove the device";
    QTest::newRow("plugged, flashed, removed, plugged again")
        << 2
        << QStringList{ "-", "1", "expect 1 Waiting for a device", "1", "1",
               "expect 1 Remove the device", "1", "-", "expect 1 Waiting for a device", "1", "1",
               "1", "1" }
        << QList<int>{ 2, 0 } << QStringList{ remove, waiting };
    // A device that stays plugged in is flashed once only, however many looks follow.
    QTest::newRow("left plugged in")
        << 2 << QStringList{ "1", "1", "1", "1", "1", "1", "1", "1", "1", "1" }
        << QList<int>{ 1, 0 } << QStringList{ remove, waiting };
    // The device never stays listed for two looks in a row long enough, at most 500 ms, so no job
    // starts.
    QTest::newRow("flicker shorter than the settle time")
        << 2 << QStringList{ "1", "-", "1", "1", "-", "1", "-", "1", "1", "-" }
        << QList<int>{ 0, 0 } << QStringList{ waiting, waiting };
    // Generation 1 waits at "Waiting for the serial number" even after the settle time. The scan
    // then lets the job start.
    QTest::newRow("generation 1 waits for the serial number")
        << 1
        << QStringList{ "1", "1", "1", "1", "expect 1 Waiting for the serial number", "scan 1", "1",
               "1", "expect 1 Remove the device", "-", "1", "1", "1", "1" }
        << QList<int>{ 1, 0 } << QStringList{ "Waiting for the serial number", waiting };
    QTest::newRow("generation 1 scanned before the device is plugged in")
        << 1 << QStringList{ "scan 1", "expect 1 Waiting for a device", "-", "1", "1", "1" }
        << QList<int>{ 1, 0 } << QStringList{ remove, waiting };
    // Both panels settle together and run one job each. Unplugging ttyUSB2 and then ttyUSB1 brings
    // both back to waiting.
    QTest::newRow("two panels plugged at once")
        << 2 << QStringList{ "1,2", "1,2", "1,2", "1,2", "1", "-" } << QList<int>{ 1, 1 }
        << QStringList{ waiting, waiting };
}

void StationTest::startOnPlug()
{
    QFETCH(int, generation);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, jobs);
    QFETCH(QStringList, states);

    StationBench bench;
    HttpServer server;
    QJsonObject list;
    for (const char *serial : { "ZM-1", "ZM-2" })
        list[serial] = QJsonObject{ { "mac_address",
            QJsonArray{ "24:6F:28:00:01:23", "24:6F:28:00:01:24" } } };
    server.setReply(200, QJsonDocument(list).toJson());
    // This sets the settle time the rows count on.
    QSettings().setValue("settings/plug_settle_ms", 1000);

    StationWindow *station = bench.open(2);
    station->jobDefaults().macListUrl = QUrl(server.baseUrl() + "/list.json");
    station->setGeneration(generation);
    // The lister lambda keeps a copy of the shared pointer, so it sees each list the loop writes.
    auto listed = std::make_shared<QList<StationPort>>();
    StationWindow::setPortLister([listed] { return *listed; });
    qint64 now = 0;
    // The station's plug clock reads the local now, which the loop moves on by 500 ms after each
    // look.
    station->setPlugClock([&now] { return now; });
    station->startOnPlugSwitch()->click();
    QVERIFY(station->startOnPlug());
    // With the timer stopped, only the test's own lookAtPorts calls take a look, so each step is
    // exactly one look.
    station->plugTimer().stop(); // the test looks itself
    QCOMPARE(QSettings().value("station/start_on_plug").toBool(), true);

    for (const QString &step : steps) {
        if (step.startsWith("scan ")) {
            StationPanel *panel = station->panels().at(step.section(' ', 1, 1).toInt() - 1);
            panel->controls().serialField->setText(QString("ZM-%1").arg(panel->number()));
            // Return in the serial field stands for a scanner ending its scan.
            QTest::keyClick(panel->controls().serialField, Qt::Key_Return);
            continue;
        }
        if (step.startsWith("expect ")) {
            StationPanel *panel = station->panels().at(step.section(' ', 1, 1).toInt() - 1);
            QCOMPARE(panel->plugState(), step.section(' ', 2));
            continue;
        }
        listed->clear();
        for (const QString &number : step.split(',')) {
            if (number != "-")
                listed->append({ "ttyUSB" + number, "/dev/ttyUSB" + number });
        }
        station->lookAtPorts();
        now += 500;
        // Any job this look started must end before the next step. Its pass then shows in the very
        // next "expect" step.
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
    }

    QList<int> ran = { 0, 0 };
    for (const QJsonObject &record : bench.records()) {
        QCOMPARE(record.value("outcome").toString(), QString("success"));
        // Record panel "1" counts toward index 0.
        ++ran[record.value("panel").toString().toInt() - 1];
    }
    QCOMPARE(ran, jobs);
    QStringList said;
    for (const StationPanel *panel : station->panels())
        said << panel->plugState();
    QCOMPARE(said, states);
    // No panel was refused on its way: nothing says "Not started".
    for (const StationPanel *panel : station->panels())
        QVERIFY2(!reasonOf(panel).contains("Not started"), qPrintable(reasonOf(panel)));
}

// A panel can be bound to a USB socket: its /dev/serial/by-path name is listed when the
// device it points to is.
void StationTest::usbSockets()
{
    TestEnvironment env;
    // A fake dev folder and a by-path folder under the test root stand for the system ones.
    const QString dev = env.root() + "/dev";
    const QString sockets = env.root() + "/by-path";
    QDir().mkpath(dev);
    QDir().mkpath(sockets);
    QVERIFY(writeFile(dev + "/ttyUSB7", ""));
    const QString socket = sockets + "/pci-0000:00:14.0-usb-0:1.2:1.0-port0";
    // The relative target resolves from the by-path folder to the dev file beside it.
    QVERIFY(QFile::link("../dev/ttyUSB7", socket));
    // A socket whose device is not listed is not offered.
    QVERIFY(QFile::link("../dev/ttyUSB9", sockets + "/pci-0000:00:14.0-usb-0:1.3:1.0-port0"));

    // ttyUSB9 is not in the given list, so its socket is dropped. ttyUSB8 is listed but has no
    // socket, so it adds nothing.
    const QList<StationPort> ports = StationWindow::usbSocketPorts(
        sockets, { { "ttyUSB7", dev + "/ttyUSB7" }, { "ttyUSB8", dev + "/ttyUSB8" } });
    QCOMPARE(ports.size(), 1);
    // The socket path serves both as the name shown and as the port data given to the job.
    QCOMPARE(ports.first().name, socket);
    QCOMPARE(ports.first().data, socket);

    // The socket and its device are one port: a job on one keeps every other off both.
    const DataFolder data(env.root() + "/data");
    PortClaim first;
    PortClaim second;
    QCOMPARE(first.claim(data.portLock(socket)), PortClaim::Claimed);
    // The claim taken on the socket's path refuses a claim on the device it links to.
    QCOMPARE(second.claim(data.portLock(dev + "/ttyUSB7")), PortClaim::InUse);
    first.release();
    // Once the first claim is released, the device path can be claimed.
    QCOMPARE(second.claim(data.portLock(dev + "/ttyUSB7")), PortClaim::Claimed);
    second.release();
}

// A panel not started says so without a verdict; a change of the shared choices clears
// every panel's last result.
void StationTest::choicesClearPanels()
{
    StationBench bench;
    StationWindow *station = bench.open(2);
    StationPanel *passed = station->panels().at(0);
    StationPanel *refused = station->panels().at(1);
    // Panel one is on ttyUSB1 and passes.
    passed->controls().startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(passed), ResultPanel::State::Pass, 20000);
    // Panel two is moved onto ttyUSB1 too, so its start is refused before any tool runs.
    refused->selectPort("ttyUSB1");
    refused->controls().startButton->click();
    QCOMPARE(stateOf(refused), ResultPanel::State::NotStarted);
    QVERIFY(reasonOf(refused).startsWith("Not started: "));
    auto *bar = refused->resultPanel()->findChild<QProgressBar *>("jobProgress");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(
        refused->resultPanel()->findChild<QLabel *>("resultLabel")->text(), QString("NOT STARTED"));

    // A change of generation resets every panel to Idle and READY, the earlier PASS included.
    station->setGeneration(1);
    for (const StationPanel *panel : station->panels()) {
        QCOMPARE(stateOf(panel), ResultPanel::State::Idle);
        QCOMPARE(
            panel->resultPanel()->findChild<QLabel *>("resultLabel")->text(), QString("READY"));
        QCOMPARE(panel->resultPanel()->findChild<QProgressBar *>("jobProgress")->value(), 0);
    }
    // Under generation 1 with an empty serial field the panel is refused again, now for the
    // missing serial number.
    passed->controls().startButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(passed), ResultPanel::State::NotStarted, 20000);
    // Choosing the pack again counts as a change of the shared choices and clears the panel.
    station->setPackFile(bench.packFile);
    QCOMPARE(stateOf(passed), ResultPanel::State::Idle);
}

// At 1366 x 768 (less a title bar and a task bar) eight panels are all in view; sixteen are
// reached by scrolling. Each shows its port, Start, counters, progress and result.
void StationTest::fitsABenchScreen()
{
    StationBench bench;
    StationWindow *station = bench.open(8);
    // 700 pixels of height is what remains of 768 once a title bar and a task bar are taken off.
    station->resize(1366, 700);
    // Together these let the layout settle at the new size before the geometry is read.
    QTest::qWait(0);
    QCoreApplication::processEvents();
    auto *scroll = station->findChild<QScrollArea *>();
    QVERIFY(scroll);
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    for (const StationPanel *panel : station->panels()) {
        // The panel's rectangle in the viewport's coordinates. It has to lie wholly inside the
        // viewport to be in view.
        const QRect inView(panel->mapTo(scroll->viewport(), QPoint(0, 0)), panel->size());
        QVERIFY2(scroll->viewport()->rect().contains(inView), qPrintable(panel->objectName()));
        const QList<QWidget *> parts = { panel->controls().portBox, panel->controls().startButton,
            panel->controls().logButton, panel->findChild<QWidget *>("countersLabel"),
            panel->findChild<QWidget *>("jobProgress"), panel->findChild<QWidget *>("resultLabel"),
            panel->findChild<QWidget *>("reasonLabel") };
        for (const QWidget *part : parts)
            QVERIFY2(part->isVisible(), qPrintable(part->objectName()));
    }
    // The result word is large enough to read at arm's length.
    QVERIFY(
        station->panels().first()->findChild<QLabel *>("resultLabel")->font().pointSize() >= 18);

    // addPanel with no port name adds eight more panels, sixteen in all.
    for (int i = 0; i < 8; ++i)
        station->addPanel();
    QCOMPARE(station->panels().size(), 16);
    // The vertical bar may appear only after a layout pass, so the check waits for it.
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
}

// F5 starts every panel; Esc asks, then cancels the job of the panel with the focus only.
void StationTest::keys()
{
    StationBench bench;
    StationWindow *station = bench.open(2);
    bench.behave(1, "hang");
    bench.behave(2, "hang");
    // Key presses reach the station only while its window is active.
    QVERIFY(QTest::qWaitForWindowActive(station));
    QTest::keyClick(station, Qt::Key_F5);
    StationPanel *one = station->panels().at(0);
    StationPanel *two = station->panels().at(1);
    QVERIFY(one->isRunning());
    QVERIFY(two->isRunning());

    // Esc acts on the panel whose widget has the focus.
    one->controls().startButton->setFocus();
    {
        ModalAnswerer no;
        no.setAnswer(QMessageBox::No);
        QTest::keyClick(one->controls().startButton, Qt::Key_Escape);
        QCOMPARE(no.boxes.size(), 1);
    }
    QVERIFY(one->isRunning());
    // The closed question hands the focus back.
    station->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(station));
    one->controls().startButton->setFocus();
    {
        ModalAnswerer yes;
        yes.setAnswer(QMessageBox::Yes);
        QTest::keyClick(one->controls().startButton, Qt::Key_Escape);
        QCOMPARE(yes.boxes.size(), 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(one), ResultPanel::State::Cancelled, 20000);
    QVERIFY(two->isRunning());
    // Panel two still hangs after panel one is cancelled, so it is cancelled directly to end the
    // test.
    two->cancelJob();
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
}

void StationTest::lostRecordShown_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<ResultPanel::State>("state");

    QTest::newRow("a PASS") << QByteArray("pass") << ResultPanel::State::Pass;
    QTest::newRow("a FAIL") << QByteArray("fail") << ResultPanel::State::Fail;
}

// A job whose record cannot be written (here its folder is a file) says so in its panel.
void StationTest::lostRecordShown()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(ResultPanel::State, state);

    StationBench bench;
    // A plain file named logs stands where the record's folder should be, so jobs.jsonl cannot be
    // created.
    QVERIFY(QDir().mkpath(bench.env.dataFolder()));
    QVERIFY(writeFile(bench.env.dataFolder() + "/logs", "not a folder"));
    StationWindow *station = bench.open(2);
    bench.behave(1, behaviour);
    // Only the first panel is started. Its behaviour decides whether the job passes or fails.
    station->startPanel(station->panels().at(0));
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
    StationPanel *panel = station->panels().at(0);
    QCOMPARE(stateOf(panel), state);
    QVERIFY2(reasonOf(panel).endsWith("\nThe job record could not be written: nothing will show "
                                      "later what this device was flashed with."),
        qPrintable(reasonOf(panel)));
    // No record was written, so the records list is empty.
    QCOMPARE(bench.records(), QList<QJsonObject>());

    // Once the record can be written again, the next job says nothing of the kind.
    QVERIFY(QFile::remove(bench.env.dataFolder() + "/logs"));
    bench.behave(1, "pass");
    station->startPanel(panel);
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
    QCOMPARE(stateOf(panel), ResultPanel::State::Pass);
    QVERIFY2(!reasonOf(panel).contains("record"), qPrintable(reasonOf(panel)));
    QCOMPARE(bench.records().size(), 1);
}

void StationTest::daemonsEnded_data()
{
    QTest::addColumn<QByteArray>("behaviour");

    // In the first row the tools hang after leaving their daemons and the window is closed. In the
    // second the tools pass normally.
    QTest::newRow("the station closed while the tools write") << QByteArray("daemon-hang");
    QTest::newRow("the jobs pass") << QByteArray("daemon");
}

// Flash tools that leave a daemon writing (out of their process group and session): none of
// the daemons outlives its job, however the job ends.
void StationTest::daemonsEnded()
{
    QFETCH(QByteArray, behaviour);

    StationBench bench;
    StationWindow *station = bench.open(2);
    station->setAttribute(Qt::WA_DeleteOnClose, true);
    QPointer<StationWindow> watch = station;
    // Each run records the pid of the sleep it detached with setsid. "daemon" then goes on to
    // pass, while "daemon-hang" execs sleep and waits there.
    bench.behave(1, behaviour);
    bench.behave(2, behaviour);
    station->startAll();
    // Each run appends one line, so two lines mean that both tools have left their daemon.
    QTRY_VERIFY_WITH_TIMEOUT(bench.daemonPids().size() >= 2, 20000);

    if (behaviour == "daemon-hang") {
        ModalAnswerer yes;
        yes.setAnswer(QMessageBox::Yes);
        QVERIFY(station->close());
        QTRY_VERIFY(watch.isNull());
        bench.station = nullptr;
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(allEnded(station), 20000);
        QCOMPARE(station->passed(), 2);
    }
    const QList<qint64> daemons = bench.daemonPids();
    // The daemons have left the tool's process group and session, yet each has to be gone soon
    // after its job ends. QTRY allows the time that takes.
    for (qint64 pid : daemons)
        QTRY_VERIFY2(!FakeTool::running(pid), qPrintable(QString::number(pid)));
    // Both jobs leave a record, whether they passed or were stopped by the close.
    QCOMPARE(bench.records().size(), 2);
}

QTEST_MAIN(StationTest)
#include "tst_station.moc"
