// The console pane: long tool output is held compactly, reads back as it came, and is shown
// as fast with line ends as without.

#include "ui/console.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>

class ConsoleTest : public QObject {
    Q_OBJECT

private slots:
    void longOutputReadsBackUnchanged_data();
    void longOutputReadsBackUnchanged();
    void lineEndsAndLongLines_data();
    void lineEndsAndLongLines();
    void megabyteWithoutLineEndsShown();
};

namespace {
// The text as the pane reads it back, with its line ends and carriage returns visible.
QString visible(QString text)
{
    return text.replace('\r', "<CR>").replace('\n', "<LF>\n");
}

// The output as the pane reads it back when it has no line ends: cut into lines of the limit.
QString cut(const QString &output)
{
    QStringList lines;
    for (int at = 0; at < output.size(); at += Console::LineLengthLimit)
        lines << output.mid(at, Console::LineLengthLimit);
    return lines.join('\n');
}
} // namespace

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

void ConsoleTest::lineEndsAndLongLines_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("readBack");

    const int limit = Console::LineLengthLimit;
    const QString x(limit, 'x');
    QTest::newRow("lines as long as the limit, in pieces")
        << QStringList{ x.left(700), x.mid(700) + "\n" + x.left(500), x.mid(500) + "\n" }
        << x + "\n" + x + "\n";
    QTest::newRow("a line one longer than the limit") << QStringList{ x + "y" } << x + "\ny";
    QTest::newRow("no line ends across chunks")
        << QStringList{ QString(1000, 'a'), QString(1000, 'b'), QString(1000, 'c') }
        << cut(QString(1000, 'a') + QString(1000, 'b') + QString(1000, 'c'));
    QTest::newRow("the count starts again after a line end")
        << QStringList{ QString(1000, 'a') + "\n" + QString(1000, 'b'), QString(1000, 'c') }
        << QString(1000, 'a') + "\n" + cut(QString(1000, 'b') + QString(1000, 'c'));
    // A cut would part the two halves of U+1F600; it comes after the character instead.
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("a character outside the BMP at the limit")
        << QStringList{ x.left(limit - 1) + emoji + "y" } << x.left(limit - 1) + emoji + "\ny";
    QTest::newRow("carriage return and line feed")
        << QStringList{ "esptool.py v4.5\r\nConnecting....\r\n", "Chip is ESP32\r\n" }
        << "esptool.py v4.5\nConnecting....\nChip is ESP32\n";
    QTest::newRow("carriage return alone")
        << QStringList{ "Writing at 0x00010000... (3 %)\rWriting at 0x00014000... (6 %)" }
        << "Writing at 0x00010000... (3 %)\nWriting at 0x00014000... (6 %)";
}

void ConsoleTest::lineEndsAndLongLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, readBack);

    QPlainTextEdit pane;
    Console::append(&pane, "...\n");
    for (const QString &chunk : chunks)
        Console::insert(&pane, chunk);
    const QString expected = "...\n" + readBack;
    QCOMPARE(visible(pane.toPlainText()), visible(expected));
}

// Output without line ends used to make the pane lay the whole growing line out again for
// every chunk: a megabyte took minutes to show. It is shown, whole, while a pipe delivers it.
void ConsoleTest::megabyteWithoutLineEndsShown()
{
    QPlainTextEdit pane;
    pane.resize(600, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    const int size = 1 << 20;
    const int chunkSize = 4096;
    QString output;
    output.reserve(size);
    while (output.size() < size)
        output += "Writing at 0x00010000... (3 %) ";
    output.truncate(size);

    // One chunk at a time from the event loop, as the window's output handler gets them,
    // with the pane kept scrolled to its end.
    int at = 0;
    QTimer pipe;
    pipe.setInterval(0);
    connect(&pipe, &QTimer::timeout, &pane, [&] {
        Console::insert(&pane, output.mid(at, chunkSize));
        Console::scrollToBottom(&pane);
        at += chunkSize;
        if (at >= size)
            pipe.stop();
    });
    pipe.start();
    // The bound only keeps a regression from hanging the run: the benchmark shows such
    // output at over 20 MB/s, a megabyte in well under a second.
    QTRY_VERIFY_WITH_TIMEOUT(at >= size, 60000);

    QCOMPARE(pane.toPlainText(), cut(output));
    // Every paragraph stays short, so that adding to the last one stays cheap.
    int longest = 0;
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
        longest = qMax(longest, block.length());
    QVERIFY2(longest <= 2 * Console::LineLengthLimit, qPrintable(QString::number(longest)));
}

QTEST_MAIN(ConsoleTest)
#include "tst_console.moc"
