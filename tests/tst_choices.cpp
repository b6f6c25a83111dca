// The operator's choices: remembered port and baud positions, the coupled version and
// filesystem boxes, the firmware file dialog, the port list and the two-second wait.

#include "support/debuglog.h"
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/testenvironment.h"

#include "ui/settingskeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSerialPortInfo>
#include <QSettings>
#include <QtTest>

// Each slot creates its own TestEnvironment before any MainWindow, and reads or sets the window's
// widgets and members through MainWindowAccess.
class ChoicesTest : public QObject {
    Q_OBJECT

private slots:
    void restoredPositions_data();
    void restoredPositions();
    void indexChangesAreStored();
    void versionAndFileSystemMoveTogether_data();
    void versionAndFileSystemMoveTogether();
    void browseFile_data();
    void browseFile();
    void reloadRebuildsPortList();
    void delayKeepsEventsFlowing();
};

// Returns an empty array when the file can't be opened, so two reads of a missing file still
// compare equal.
static QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The QSettings object writes its values out when it is destroyed at the end of this function,
// which is why restoredPositions can read the file right after calling it.
static void writeSettings(const TestEnvironment &env, const QVariantMap &values)
{
    QSettings settings(env.settingsFile(), QSettings::NativeFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// Each row pairs a stored baud value with the text the box should show; an invalid QVariant means
// no baud key is written. Positions run 0 = 1200, 3 = 9600 and 8 = 921600. "fast" converts to 0
// through toInt, and 42 or -1 lie outside the list, so the box is left with no current entry and
// empty text.
void ChoicesTest::restoredPositions_data()
{
    QTest::addColumn<QVariant>("storedBaud");
    QTest::addColumn<QString>("expectedBaud");

    QTest::newRow("nothing stored: 921600") << QVariant() << "921600";
    QTest::newRow("first") << QVariant(0) << "1200";
    QTest::newRow("9600") << QVariant(3) << "9600";
    QTest::newRow("last") << QVariant(8) << "921600";
    QTest::newRow("not a number counts as 0") << QVariant("fast") << "1200";
    QTest::newRow("beyond the list: no entry") << QVariant(42) << "";
    QTest::newRow("-1: no entry") << QVariant(-1) << "";
}

void ChoicesTest::restoredPositions()
{
    QFETCH(QVariant, storedBaud);
    QFETCH(QString, expectedBaud);

    TestEnvironment env;
    const int portCount = QSerialPortInfo::availablePorts().size();
    QVariantMap stored;
    if (storedBaud.isValid())
        stored[Settings::BaudKey] = storedBaud;
    // The port position is restored the same way, whatever ports this machine has.
    stored[Settings::PortKey] = portCount > 1 ? 1 : 5;
    writeSettings(env, stored);
    // The file is captured after writeSettings has written it, so the final comparison catches any
    // write the window makes while starting.
    const QByteArray before = readFile(env.settingsFile());

    MainWindow window;
    MainWindowAccess access(window);
    QCOMPARE(access.ui()->baudBox->currentText(), expectedBaud);
    QCOMPARE(access.ui()->portBox->count(), portCount);
    // With two or more ports, the stored 1 comes back as 1; with one port or none, the stored 5
    // lies past the end and the box is left at -1.
    QCOMPARE(access.ui()->portBox->currentIndex(), portCount > 1 ? 1 : -1);

    // Starting reads the store and writes nothing to it.
    QCOMPARE(readFile(env.settingsFile()), before);
}

void ChoicesTest::indexChangesAreStored()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    // No settings file exists after the window is built, so every value read back below comes from
    // the index changes that follow.
    QVERIFY(!QFileInfo::exists(env.settingsFile()));

    // 921600 (8) is already shown at a first start: a change to 115200 is stored.
    access.ui()->baudBox->setCurrentIndex(7);
    QCOMPARE(QSettings().value(Settings::BaudKey).toInt(), 7);
    access.ui()->baudBox->setCurrentIndex(2);
    QCOMPARE(QSettings().value(Settings::BaudKey).toInt(), 2);

    // The port list holds whatever this machine has; add entries of our own.
    access.ui()->portBox->addItem("ttyTEST0", "/dev/ttyTEST0");
    access.ui()->portBox->addItem("ttyTEST1", "/dev/ttyTEST1");
    access.ui()->portBox->setCurrentIndex(access.ui()->portBox->count() - 1);
    QCOMPARE(QSettings().value(Settings::PortKey).toInt(), access.ui()->portBox->count() - 1);

    // A second start in the same account shows the same positions.
    MainWindow second;
    MainWindowAccess secondAccess(second);
    // Index 2 was the last baud position stored, and the second window shows it as 4800.
    QCOMPARE(secondAccess.ui()->baudBox->currentText(), QString("4800"));
}

// Each row applies index changes to the two boxes in order and gives where both must end, the
// device version and whether the serial row shows. Index 1 in either box pulls the other to 1 with
// version 1 and the serial shown; index 0 pulls both to 0 with version 2 and the serial hidden.
// The last change decides, as when fs:1 ends the back-and-forth row.
void ChoicesTest::versionAndFileSystemMoveTogether_data()
{
    QTest::addColumn<QStringList>("changes"); // "version:N" or "fs:N", in order
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("fileSystem");
    QTest::addColumn<int>("deviceVersion");
    QTest::addColumn<bool>("serialShown");

    QTest::newRow("Version 1 chosen") << QStringList({ "version:1" }) << 1 << 1 << 1 << true;
    QTest::newRow("SFS chosen") << QStringList({ "fs:1" }) << 1 << 1 << 1 << true;
    QTest::newRow("Version 1, then LFS")
        << QStringList({ "version:1", "fs:0" }) << 0 << 0 << 2 << false;
    QTest::newRow("SFS, then Version 2")
        << QStringList({ "fs:1", "version:0" }) << 0 << 0 << 2 << false;
    QTest::newRow("back and forth")
        << QStringList({ "version:1", "version:0", "fs:1" }) << 1 << 1 << 1 << true;
}

void ChoicesTest::versionAndFileSystemMoveTogether()
{
    QFETCH(QStringList, changes);
    QFETCH(int, version);
    QFETCH(int, fileSystem);
    QFETCH(int, deviceVersion);
    QFETCH(bool, serialShown);

    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    DebugLog log;
    for (const QString &change : changes) {
        // section(':', 1) takes the text after the colon, so "version:1" gives 1; a change not
        // starting with "version" goes to the filesystem box.
        const int index = change.section(':', 1).toInt();
        if (change.startsWith("version"))
            access.ui()->versionBox->setCurrentIndex(index);
        else
            access.ui()->fileSystemBox->setCurrentIndex(index);
    }
    QCOMPARE(access.ui()->versionBox->currentIndex(), version);
    QCOMPARE(access.ui()->fileSystemBox->currentIndex(), fileSystem);
    QCOMPARE(access.device_version(), deviceVersion);
    QCOMPARE(!access.ui()->serialLabel->isHidden(), serialShown);
    QCOMPARE(!access.ui()->serialNumberText->isHidden(), serialShown);
    if (fileSystem == 0)
        QVERIFY(log.contains("FS index: 0"));
}

void ChoicesTest::browseFile_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("file chosen") << false;
    QTest::newRow("dialog cancelled") << true;
}

void ChoicesTest::browseFile()
{
    QFETCH(bool, cancel);

    TestEnvironment env;
    // The blank in the pack name checks that a path with a space comes through the dialog answer,
    // the path field and the settings as it is.
    const QString pack = env.root() + "/firmware v2.bin";
    QFile file(pack);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    MainWindow window;
    MainWindowAccess access(window);
    window.show();
    // An earlier choice, which a cancelled dialog must leave alone.
    const QString earlier = env.root() + "/packs/pack.bin";
    QVERIFY(QDir().mkpath(env.root() + "/packs"));
    access.firmware_file() = earlier;
    access.ui()->filePathText->setText(earlier);

    ModalAnswerer answerer;
    answerer.setFileName(cancel ? QString() : pack);
    access.ui()->browseBtn->click();

    QCOMPARE(answerer.fileDialogs, 1);
    QCOMPARE(answerer.dialogTitle, QString("Load Firmware"));
    QCOMPARE(answerer.dialogFilters, QStringList({ "Firmware (*.bin)" }));
    // The dialog opens in the folder of the last pack.
    QCOMPARE(answerer.dialogFolder, env.root() + "/packs");
    const QString expected = cancel ? earlier : pack;
    QCOMPARE(access.firmware_file(), expected);
    QCOMPARE(access.ui()->filePathText->text(), expected);
    // On cancel the file key stays absent, so a default QVariant is expected; otherwise the chosen
    // path is stored.
    QCOMPARE(QSettings().value(Settings::FileKey), cancel ? QVariant() : QVariant(pack));
    QVERIFY(!access.ui()->filePathText->isEnabled());
}

void ChoicesTest::reloadRebuildsPortList()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    QComboBox *ports = access.ui()->portBox;

    // The stale entry is not one of the machine's ports, so a count equal to the available ports
    // shows the list was cleared before being refilled.
    ports->addItem("stale", "/dev/stale");
    access.ui()->reloadBtn->click();

    const auto available = QSerialPortInfo::availablePorts();
    QCOMPARE(ports->count(), available.size());
    for (int i = 0; i < available.size(); ++i) {
        QCOMPARE(ports->itemText(i), available[i].portName());
        // The flash tool and the monitor open the device node.
        QCOMPARE(ports->itemData(i).toString(), available[i].systemLocation());
    }
    // Refilling the list moves the current entry, and the store follows it.
    QCOMPARE(QSettings().value(Settings::PortKey, -2).toInt(), ports->currentIndex());
}

void ChoicesTest::delayKeepsEventsFlowing()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);

    int ticks = 0;
    // A 100 ms timer fires about 20 times in two seconds if events keep flowing; asking for only 5
    // ticks leaves margin for a slow machine.
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(100);

    QElapsedTimer clock;
    clock.start();
    access.delay();
    const qint64 waited = clock.elapsed();

    // The lower bound allows for timer rounding just under two seconds; the upper bound only
    // catches a wait that runs far too long.
    QVERIFY2(waited >= 1990, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 15000, qPrintable(QString::number(waited)));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

QTEST_MAIN(ChoicesTest)
#include "tst_choices.moc"
