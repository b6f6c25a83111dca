// The console pane: long tool output is held compactly and reads back as it came.

#include "runner/console.h"

#include <QPlainTextEdit>
#include <QtTest>

class ConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void longOutputReadsBackUnchanged_data();
    void longOutputReadsBackUnchanged();
};

void ConsoleTest::longOutputReadsBackUnchanged_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("chunkSize");

    QTest::newRow("one line") << 1 << 1;
    QTest::newRow("many lines in one chunk") << 1000 << 1000;
    QTest::newRow("chunks that split lines") << 1000 << 37;
}

void ConsoleTest::longOutputReadsBackUnchanged()
{
    QFETCH(int, lines);
    QFETCH(int, chunkSize);

    QPlainTextEdit pane;
    Console::append(&pane, "...\n");
    QString output;
    for (int i = 0; i < lines; ++i)
        output +=
            QString("Writing at 0x%1... (%2 %)\n").arg(i * 4096, 8, 16, QChar('0')).arg(i % 100);
    for (int at = 0; at < output.size(); at += chunkSize)
        Console::insert(&pane, output.mid(at, chunkSize));
    Console::append(&pane, "###");

    QCOMPARE(pane.toPlainText(), "...\n" + output + "\n###");
    // Far fewer paragraphs than lines, when lines come together.
    if (chunkSize >= 1000)
        QVERIFY2(pane.blockCount() < lines / 16, qPrintable(QString::number(pane.blockCount())));
}

QTEST_MAIN(ConsoleTest)
#include "tst_console.moc"
