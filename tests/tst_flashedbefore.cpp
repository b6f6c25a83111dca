// The question asked before a serial number with a successful job is flashed again: only
// a deliberate answer (a click on Yes, or Ctrl+Y) starts the job; whatever a barcode
// scanner can type is dropped.

#include "support/flashbench.h"
#include "support/modalanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

// One key as typed: the key, its modifiers and the text it produces.
struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
};
using Keys = QVector<Key>;

Keys typed(const QString &characters)
{
    Keys keys;
    for (const QChar c : characters) {
        const int key = c == '\r' ? int(Qt::Key_Return)
            : c.isLetter()        ? int(Qt::Key_A + (c.toUpper().unicode() - 'A'))
                                  : int(c.unicode());
        keys.append({ key, Qt::NoModifier, QString(c) });
    }
    return keys;
}

} // namespace

Q_DECLARE_METATYPE(Keys)

class FlashedBeforeTest : public QObject {
    Q_OBJECT

private slots:
    void onlyDeliberateYesFlashes_data();
    void onlyDeliberateYesFlashes();
};

void FlashedBeforeTest::onlyDeliberateYesFlashes_data()
{
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<bool>("clickYes");
    QTest::addColumn<bool>("flashes");
    QTest::addColumn<bool>("staysOpen"); // the keys neither answer nor close the question

    QTest::newRow("Y") << typed("Y") << false << false << true;
    QTest::newRow("y") << typed("y") << false << false << true;
    QTest::newRow("Enter") << Keys{ { Qt::Key_Enter, Qt::NoModifier, "\r" } } << false << false
                           << true;
    QTest::newRow("Return") << typed("\r") << false << false << true;
    QTest::newRow("Space") << typed(" ") << false << false << true;
    QTest::newRow("Alt+Y") << Keys{ { Qt::Key_Y, Qt::AltModifier, QString() } } << false << false
                           << true;
    QTest::newRow("Tab to Yes, then Space and Enter")
        << Keys{ { Qt::Key_Tab, Qt::NoModifier, "\t" }, { Qt::Key_Space, Qt::NoModifier, " " },
               { Qt::Key_Return, Qt::NoModifier, "\r" } }
        << false << false << true;
    QTest::newRow("a scanned label") << typed("YES-ZM-7Y\r") << false << false << true;
    QTest::newRow("Esc answers No")
        << Keys{ { Qt::Key_Escape, Qt::NoModifier, QString() } } << false << false << false;
    QTest::newRow("Ctrl+Y") << Keys{ { Qt::Key_Y, Qt::ControlModifier, QString() } } << false
                            << true << false;
    QTest::newRow("a click on Yes") << Keys{} << true << true << true;
    QTest::newRow("a label, then a click on Yes") << typed("Y\r") << true << true << true;
}

void FlashedBeforeTest::onlyDeliberateYesFlashes()
{
    QFETCH(Keys, keys);
    QFETCH(bool, clickYes);
    QFETCH(bool, flashes);
    QFETCH(bool, staysOpen);

    FlashBench bench;
    HttpServer server;
    server.setReply(404, QByteArray());
    bench.useServer(server);
    bench.chooseVersion1();
    bench.choosePack(true);
    QDir().mkpath(bench.env.dataFolder() + "/logs");
    QFile record(bench.env.dataFolder() + "/logs/jobs.jsonl");
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("{\"outcome\":\"success\",\"serial_number\":\"ZM-7\"}\n");
    record.close();
    bench.window->show();
    bench.ui->serialNumberText->setText("ZM-7");

    int questions = 0;
    bool openAfterKeys = false;
    QTimer hand;
    connect(&hand, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || questions > 0)
            return;
        ++questions;
        // Keys go to the window the operator sees, as they would at the bench.
        QVERIFY(QTest::qWaitForWindowActive(box));
        QVERIFY(box->text().contains("ZM-7"));
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        for (const Key &key : keys) {
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            QTest::sendKeyEvent(QTest::Press, target, Qt::Key(key.key), key.text, key.modifiers);
            if (!box->isVisible())
                break;
            QTest::sendKeyEvent(QTest::Release, target, Qt::Key(key.key), key.text, key.modifiers);
        }
        QCoreApplication::processEvents();
        openAfterKeys = box->isVisible();
        if (!box->isVisible())
            return;
        (clickYes ? box->button(QMessageBox::Yes) : box->button(QMessageBox::No))->click();
    });
    hand.start(20);

    bench.access->doUpload();
    hand.stop();

    QCOMPARE(questions, 1);
    QCOMPARE(openAfterKeys, staysOpen);
    QCOMPARE(bench.access->job() != nullptr, flashes);
    // Nothing typed into the question reaches the serial number field behind it.
    QCOMPARE(bench.ui->serialNumberText->text(), QString("ZM-7"));
    if (flashes) {
        // The job ends at the MAC list the server does not have; its box is answered.
        ModalAnswerer ok;
        QTRY_VERIFY_WITH_TIMEOUT(!bench.access->job_running(), 30000);
    }
}

QTEST_MAIN(FlashedBeforeTest)
#include "tst_flashedbefore.moc"
