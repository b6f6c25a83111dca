/*
 * Drives the main window's serial monitor against a pseudo-terminal pair: opening the chosen port,
 * showing received bytes in the console, closing, and reacting to hang-ups and port errors. Each
 * test builds a TestEnvironment, a PtyPair and a MainWindow, puts the pty path into the port box
 * with choosePort, then calls openSerialPort or closeSerialPort through MainWindowAccess.
 * ModalAnswerer records every message box, so tests can count boxes and check their title, icon
 * and text. Expected console contents are built from OpenLine and ClosedLine.
 */
#include "support/mainwindowaccess.h"
#include "support/modalanswerer.h"
#include "support/ptypair.h"
#include "support/testenvironment.h"

#include <QMessageBox>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
// Makes the pty the chosen port: entries from the real system are dropped.
void choosePort(MainWindowAccess &access, const QString &text, const QVariant &data = QVariant())
{
    // Clears the system's entries so the only item, and so the current one, is the pty.
    access.ui()->portBox->clear();
    access.ui()->portBox->addItem(text, data);
}

// Console lines are appended as new paragraphs: after the first, each adds a line break.
const QString OpenLine = "\nSerial port open:\n\n";
// After OpenLine, a close gives OpenLine + "\n" + ClosedLine, the console the close and error
// tests expect.
const QString ClosedLine = "\nSerial port closed.";
} // namespace

class SerialMonitorTest : public QObject {
    Q_OBJECT

private slots:
    void opensChosenPort_data();
    void opensChosenPort();
    void receivedTextJoinsSeamlessly();
    void zeroByteCutsRead();
    void closes();
    void closeWhenNotOpenDoesNothing();
    void farEndHangsUp();
    void portLost();
    void portThatCannotBeOpened_data();
    void portThatCannotBeOpened();
};

void SerialMonitorTest::opensChosenPort_data()
{
    QTest::addColumn<bool>("nameAsData");
    QTest::addColumn<QString>("baud");

    // The port path may sit in the item data or only in its text; either way the same device must
    // open.
    QTest::newRow("device node as item data, 115200") << true << "115200";
    QTest::newRow("device node as item text, 9600") << false << "9600";
}

void SerialMonitorTest::opensChosenPort()
{
    QFETCH(bool, nameAsData);
    QFETCH(QString, baud);

    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    if (nameAsData)
        choosePort(access, "ttyTEST0", pty.path());
    else
        choosePort(access, pty.path());
    access.ui()->baudBox->setCurrentText(baud);
    QCOMPARE(access.ui()->baudBox->currentText(), baud);
    // The close button is disabled first, so its being enabled afterwards is the open's doing. The
    // open button must keep its earlier state.
    access.ui()->closeSerialBtn->setEnabled(false);
    const bool openButtonEnabled = access.ui()->openSerialBtn->isEnabled();

    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());
    // QSerialPort reports the name without the leading "/dev/".
    QCOMPARE(access.serial()->portName(), pty.path().mid(QString("/dev/").size()));
    QCOMPARE(access.serial()->baudRate(), baud.toInt());
    QCOMPARE(access.console(), OpenLine);
    QVERIFY(access.ui()->closeSerialBtn->isEnabled());
    QCOMPARE(access.ui()->openSerialBtn->isEnabled(), openButtonEnabled);
    // The error signal that comes with opening reports nothing.
    QTest::qWait(50);
    QVERIFY(answerer.boxes.isEmpty());
}

void SerialMonitorTest::receivedTextJoinsSeamlessly()
{
    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    choosePort(access, pty.path());
    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());

    // The line is split mid-word across two sends to show that a later read continues the same
    // text.
    QVERIFY(pty.send("ets Jun  8 2016 00:22:57\nrst:0x1 (POWERON_RE"));
    QTRY_COMPARE(access.console(), OpenLine + "ets Jun  8 2016 00:22:57\nrst:0x1 (POWERON_RE");
    // The rest of the line comes in a later read; no line break is added, and
    // nothing is filtered.
    QVERIFY(pty.send("SET),boot:0x13 esptool ESP32\n"));
    QTRY_COMPARE(access.console(),
        OpenLine + "ets Jun  8 2016 00:22:57\nrst:0x1 (POWERON_RESET),boot:0x13 esptool ESP32\n");
}

void SerialMonitorTest::zeroByteCutsRead()
{
    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    choosePort(access, pty.path());
    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());

    // 12 bytes with a zero at index 6; the console shows only "before".
    QVERIFY(pty.send(QByteArray("before\0after", 12)));
    QTRY_COMPARE(access.console(), OpenLine + "before");
    // A later read is shown again: the zero byte only cut its own read.
    QVERIFY(pty.send("|next"));
    QTRY_COMPARE(access.console(), OpenLine + "before|next");
}

void SerialMonitorTest::closes()
{
    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    choosePort(access, pty.path());
    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());
    // Disabled first so the close visibly enables it again.
    access.ui()->openSerialBtn->setEnabled(false);

    access.ui()->closeSerialBtn->click();
    QVERIFY(!access.serial()->isOpen());
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
    QVERIFY(access.ui()->openSerialBtn->isEnabled());
    QVERIFY(!access.ui()->closeSerialBtn->isEnabled());

    // Nothing arrives once it is closed.
    QVERIFY(pty.send("late"));
    QTest::qWait(50);
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
    QVERIFY(answerer.boxes.isEmpty());
}

void SerialMonitorTest::closeWhenNotOpenDoesNothing()
{
    TestEnvironment env;
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    // Preset text and button states must survive a close when nothing is open.
    access.ui()->outputText->setPlainText("earlier");
    const bool openEnabled = access.ui()->openSerialBtn->isEnabled();
    const bool closeEnabled = access.ui()->closeSerialBtn->isEnabled();

    access.closeSerialPort();
    QCOMPARE(access.console(), QString("earlier"));
    QCOMPARE(access.ui()->openSerialBtn->isEnabled(), openEnabled);
    QCOMPARE(access.ui()->closeSerialBtn->isEnabled(), closeEnabled);
    QTest::qWait(50);
    QVERIFY(answerer.boxes.isEmpty());
}

void SerialMonitorTest::farEndHangsUp()
{
    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    choosePort(access, pty.path());
    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());

    // Closing the far end makes the window close the port and show one Critical Error box.
    pty.hangUp();
    QTRY_VERIFY(!access.serial()->isOpen());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().title, QString("Critical Error"));
    QCOMPARE(answerer.boxes.first().icon, int(QMessageBox::Critical));
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
    QVERIFY(access.ui()->openSerialBtn->isEnabled());
    QVERIFY(!access.ui()->closeSerialBtn->isEnabled());

    // Once closed, the dead port reports nothing more.
    QTest::qWait(100);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
}

void SerialMonitorTest::portLost()
{
    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    choosePort(access, pty.path());
    access.openSerialPort();
    QVERIFY(access.serial()->isOpen());

    // What an unplugged adapter reports; the box is answered while the signal runs.
    emit access.serial()->errorOccurred(QSerialPort::ResourceError);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().title, QString("Critical Error"));
    QCOMPARE(answerer.boxes.first().text, access.serial()->errorString());
    QVERIFY(!access.serial()->isOpen());
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
    QVERIFY(access.ui()->openSerialBtn->isEnabled());
    QVERIFY(!access.ui()->closeSerialBtn->isEnabled());

    // Errors of a closed port, and other errors, report nothing.
    emit access.serial()->errorOccurred(QSerialPort::ReadError);
    emit access.serial()->errorOccurred(QSerialPort::NoError);
    emit access.serial()->errorOccurred(QSerialPort::FramingError);
    QTest::qWait(50);
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(access.console(), OpenLine + "\n" + ClosedLine);
}

void SerialMonitorTest::portThatCannotBeOpened_data()
{
    QTest::addColumn<bool>("missing");

    QTest::newRow("no such device") << true;
    QTest::newRow("in use elsewhere") << false;
}

void SerialMonitorTest::portThatCannotBeOpened()
{
    QFETCH(bool, missing);

    TestEnvironment env;
    PtyPair pty;
    QVERIFY(pty.isValid());
    // Opened here first in the "in use" row, so the window's open fails. The "missing" row uses a
    // path that does not exist.
    QSerialPort elsewhere(pty.path());
    if (!missing)
        QVERIFY(elsewhere.open(QIODevice::ReadWrite));
    MainWindow window;
    MainWindowAccess access(window);
    ModalAnswerer answerer;
    choosePort(access, missing ? env.root() + "/ttyMISSING" : pty.path());
    // Buttons are preset so the test can see that a failed open leaves them unchanged.
    access.ui()->openSerialBtn->setEnabled(true);
    access.ui()->closeSerialBtn->setEnabled(false);

    access.openSerialPort();
    QVERIFY(!access.serial()->isOpen());
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().title, QString("Error"));
    QCOMPARE(answerer.boxes.first().icon, int(QMessageBox::Critical));
    QVERIFY(!answerer.boxes.first().text.isEmpty());
    QCOMPARE(answerer.boxes.first().text, access.serial()->errorString());
    // Only "Open error" is shown; OpenLine never appears.
    QCOMPARE(access.console(), QString("Open error"));
    QVERIFY(access.ui()->openSerialBtn->isEnabled());
    QVERIFY(!access.ui()->closeSerialBtn->isEnabled());
}

QTEST_MAIN(SerialMonitorTest)
#include "tst_serialmonitor.moc"
