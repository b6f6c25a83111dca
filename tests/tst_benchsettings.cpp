// The bench's stored settings, read alike by the main window and the station: what locks a
// bench, the generation and filesystem coupled one way, a locked bench's baud rate that is not
// in the list, and a bounded list of station panels.

#include "app/stationwindow.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/testenvironment.h"
#include "ui/resultpanel.h"
#include "ui/settingskeys.h"

#include <QLabel>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

void writeSettings(const TestEnvironment &env, const QVariantMap &values)
{
    QSettings settings(env.settingsFile(), QSettings::NativeFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// Both windows of a bench, made from the settings as they are stored.
struct Bench {
    Bench()
    {
        StationWindow::setPortLister([] {
            return QList<StationPort>{ { "ttyUSB1", "/dev/ttyUSB1" },
                { "ttyUSB2", "/dev/ttyUSB2" } };
        });
        window = std::make_unique<MainWindow>();
        station = std::make_unique<StationWindow>();
        station->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    ~Bench()
    {
        station.reset();
        window.reset();
        StationWindow::setPortLister({});
    }
    Ui::MainWindow *ui() const { return MainWindowAccess(*window).ui(); }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<StationWindow> station;
};

} // namespace

class BenchSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void lockedValue_data();
    void lockedValue();
    void generationCoupled_data();
    void generationCoupled();
    void lockedBaudNotInList_data();
    void lockedBaudNotInList();
    void stationPanelsBounded();
};

void BenchSettingsTest::lockedValue_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("locked");

    QTest::newRow("true") << QVariant("true") << true;
    QTest::newRow("TRUE") << QVariant("TRUE") << true;
    QTest::newRow("1") << QVariant("1") << true;
    QTest::newRow("the number 1") << QVariant(1) << true;
    QTest::newRow("false") << QVariant("false") << false;
    QTest::newRow("0") << QVariant("0") << false;
    QTest::newRow("no") << QVariant("no") << false;
    QTest::newRow("off") << QVariant("off") << false;
    QTest::newRow("yes") << QVariant("yes") << false;
    QTest::newRow("2") << QVariant("2") << false;
    QTest::newRow("empty") << QVariant("") << false;
}

// Only "true" or 1 lock a bench; anything else leaves both windows free.
void BenchSettingsTest::lockedValue()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, locked);

    TestEnvironment env;
    writeSettings(env, { { Settings::LockedKey, stored }, { Settings::BaudKey, 7 } });
    Bench bench;
    QCOMPARE(MainWindowAccess(*bench.window).bench_locked(), locked);
    QCOMPARE(bench.ui()->baudBox->isEnabled(), !locked);
    QCOMPARE(bench.window->windowTitle().endsWith(" (locked bench)"), locked);
    QCOMPARE(bench.station->isLocked(), locked);
    QCOMPARE(bench.station->controls().baudBox->isEnabled(), !locked);
}

void BenchSettingsTest::generationCoupled_data()
{
    QTest::addColumn<QVariant>("version"); // invalid: not stored
    QTest::addColumn<QVariant>("fileSystem");
    QTest::addColumn<int>("generation");

    QTest::newRow("nothing stored") << QVariant() << QVariant() << 2;
    QTest::newRow("1 with SPIFFS") << QVariant(1) << QVariant(1) << 1;
    QTest::newRow("2 with LittleFS") << QVariant(2) << QVariant(0) << 2;
    // Edited by hand: the generation decides, the filesystem follows it.
    QTest::newRow("1 with LittleFS") << QVariant(1) << QVariant(0) << 1;
    QTest::newRow("2 with SPIFFS") << QVariant(2) << QVariant(1) << 2;
    QTest::newRow("only SPIFFS") << QVariant() << QVariant(1) << 1;
    QTest::newRow("only LittleFS") << QVariant() << QVariant(0) << 2;
    QTest::newRow("only 1") << QVariant(1) << QVariant() << 1;
    QTest::newRow("a version that is none, SPIFFS") << QVariant("x") << QVariant(1) << 1;
    QTest::newRow("version 3, LittleFS") << QVariant(3) << QVariant(0) << 2;
}

// A locked bench flashes the same generation with the same filesystem in both windows.
void BenchSettingsTest::generationCoupled()
{
    QFETCH(QVariant, version);
    QFETCH(QVariant, fileSystem);
    QFETCH(int, generation);

    TestEnvironment env;
    QVariantMap stored{ { Settings::LockedKey, "true" } };
    if (version.isValid())
        stored[Settings::VersionKey] = version;
    if (fileSystem.isValid())
        stored[Settings::FileSystemKey] = fileSystem;
    writeSettings(env, stored);
    Bench bench;
    MainWindowAccess window(*bench.window);
    QCOMPARE(window.device_version(), generation);
    QCOMPARE(bench.ui()->versionBox->currentIndex(), generation == 1 ? 1 : 0);
    QCOMPARE(bench.ui()->fileSystemBox->currentIndex(), generation == 1 ? 1 : 0);
    QCOMPARE(bench.station->generation(), generation);
    QCOMPARE(bench.station->controls().fileSystemBox->currentIndex(), generation == 1 ? 1 : 0);
}

void BenchSettingsTest::lockedBaudNotInList_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown"); // empty: the rate is used

    QTest::newRow("not a number") << QVariant("fast") << "fast";
    QTest::newRow("beyond the list") << QVariant(42) << "42";
    QTest::newRow("-1") << QVariant(-1) << "-1";
    QTest::newRow("a rate, not a position") << QVariant(115200) << "115200";
    QTest::newRow("position 7: 115200") << QVariant(7) << "";
}

// A locked bench whose stored rate is no position of the list flashes nothing, and says why.
void BenchSettingsTest::lockedBaudNotInList()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);

    TestEnvironment env;
    const QString pack = env.root() + "/locked.bin";
    QFile file(pack);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    writeSettings(env,
        { { Settings::LockedKey, true }, { Settings::FileKey, pack }, { Settings::BaudKey, stored },
            { Settings::VersionKey, 2 } });
    Bench bench;
    MainWindowAccess window(*bench.window);
    bench.ui()->portBox->clear();
    bench.ui()->portBox->addItem("ttyUSB0", "/dev/ttyUSB0");

    const QString refusal = "stored baud rate (\"" + shown + "\") is not one of the offered rates";
    if (shown.isEmpty()) {
        QCOMPARE(bench.ui()->baudBox->currentText(), QString("115200"));
        QCOMPARE(bench.station->controls().baudBox->currentText(), QString("115200"));
        return;
    }
    {
        ModalAnswerer answerer;
        bench.ui()->uploadBtn->click();
        QTRY_COMPARE(answerer.boxes.size(), 1);
        QVERIFY2(
            answerer.boxes.first().text.contains(refusal), qPrintable(answerer.boxes.first().text));
    }
    QVERIFY(!window.job_running());
    QCOMPARE(window.job(), nullptr);

    StationPanel *panel = bench.station->panels().value(0);
    QVERIFY(panel);
    bench.station->startAll();
    QVERIFY(!panel->isRunning());
    // The whole reason: a station panel shows its first line, shortened to the width.
    const QString reason = panel->resultPanel()->reason();
    QVERIFY2(reason.contains(refusal), qPrintable(reason));
}

// A list of remembered ports longer than any bench (by hand, or a damaged store) makes no
// more than 64 panels.
void BenchSettingsTest::stationPanelsBounded()
{
    TestEnvironment env;
    QStringList ports;
    for (int i = 0; i < 1000; ++i)
        ports << QString("ttyUSB%1").arg(i);
    writeSettings(env, { { "station/ports", ports } });
    Bench bench;
    QCOMPARE(bench.station->panels().size(), 64);
    QCOMPARE(bench.station->panels().last()->portName(), QString("ttyUSB63"));
    QVERIFY(!bench.station->controls().addPanelButton->isEnabled());
    QCOMPARE(bench.station->addPanel(), nullptr);
    QCOMPARE(bench.station->panels().size(), 64);
    bench.station->removePanel(bench.station->panels().last());
    QVERIFY(bench.station->controls().addPanelButton->isEnabled());
}

QTEST_MAIN(BenchSettingsTest)
#include "tst_benchsettings.moc"
