/*
 * Table-driven tests for three helpers that work on the flashing tool's console output.
 * filterFlashOutput deletes tool and chip names, rebrandFilesystemOutput swaps each name for a
 * fixed replacement text, and decodeChunk turns a raw byte chunk into text. Each _data slot fills
 * rows that its matching slot fetches by column name, so the column names and the QFETCH types
 * must agree. Both name filters get the same input row and are checked side by side. The chunk
 * tests feed pieces one at a time, to show that each call works only on its own text and keeps
 * nothing between calls.
 */
#include "runner/outputfilters.h"
#include "ui/console.h"

#include <QtTest>

class OutputFiltersTest : public QObject {
    Q_OBJECT

private slots:
    void namesRemovedAndReplaced_data();
    void namesRemovedAndReplaced();
    void nameSplitAcrossChunksLeftAlone_data();
    void nameSplitAcrossChunksLeftAlone();
    void chunkDecodedUpToZeroByte_data();
    void chunkDecodedUpToZeroByte();
};

void OutputFiltersTest::namesRemovedAndReplaced_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("flashShows");
    QTest::addColumn<QString>("filesystemShows");

    QTest::newRow("no names") << "Hash of data verified."
                              << "Hash of data verified."
                              << "Hash of data verified.";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("script name") << "esptool.py v4.5\n"
                                 << " v4.5\n"
                                 << "vadiruzizAvozuVudi v4.5\n";
    QTest::newRow("tool name") << "esptool write_flash"
                               << " write_flash"
                               << "zoradedor write_flash";
    QTest::newRow("chip description") << "Chip is ESP32-D0WDQ6 (revision v1.0)"
                                      << "Chip is - (revision v1.0)"
                                      << "Chip is ZM-ZM5400 (revision v1.0)";
    // Names are matched as plain substrings, so the "esp" inside "response" is removed or replaced
    // as well.
    QTest::newRow("inside a word") << "Waiting for response"
                                   << "Waiting for ronse"
                                   << "Waiting for rZMonse";
    // Only the exact-case "esp" prefix matches here, and the digits after it are left, so the
    // lower-case text is not taken as a whole chip name.
    QTest::newRow("lower-case chip name") << "esp32 found"
                                          << "32 found"
                                          << "ZM32 found";
    // All six names are removed and the five blanks between them stay, which leaves five spaces in
    // the flash column.
    QTest::newRow("every occurrence") << "esptool.py esptool.py esp ESP32 ESP32 D0WDQ6"
                                      << "     "
                                      << "vadiruzizAvozuVudi vadiruzizAvozuVudi ZM ZM ZM ZM5400";
    // No name matches in any other letter case, so all three columns are the same.
    QTest::newRow("case-sensitive") << "ESPTOOL.PY Esptool Esp d0wdq6"
                                    << "ESPTOOL.PY Esptool Esp d0wdq6"
                                    << "ESPTOOL.PY Esptool Esp d0wdq6";
    // One name after the other: removing one name can join the pieces of the next.
    QTest::newRow("removal joins a later name") << "ESespP32"
                                                << ""
                                                << "ESZMP32";
    // In the flash column, removing the script name from "espesptool.pytool" leaves "esptool",
    // which the shorter tool name then removes. In the filesystem column the script name becomes
    // its replacement, and the leading "esp" is replaced on its own, so no tool name ever forms.
    QTest::newRow("removal joins the shorter tool name") << "espesptool.pytool"
                                                         << ""
                                                         << "ZMvadiruzizAvozuVuditool";
    QTest::newRow("several lines")
        << "Connecting....\nChip is ESP32-D0WDQ6\nWriting at 0x00010000... (50 %)\n"
        << "Connecting....\nChip is -\nWriting at 0x00010000... (50 %)\n"
        << "Connecting....\nChip is ZM-ZM5400\nWriting at 0x00010000... (50 %)\n";
    // Only the name is touched: the blanks around "esp" stay, and the multi-byte characters pass
    // through unchanged.
    QTest::newRow("non-ASCII text kept")
        << QString::fromUtf8("Größe esp — fertig") << QString::fromUtf8("Größe  — fertig")
        << QString::fromUtf8("Größe ZM — fertig");
}

// Both filters run on one input, so the two expected columns of a row always describe the same
// output.
void OutputFiltersTest::namesRemovedAndReplaced()
{
    QFETCH(QString, output);
    QFETCH(QString, flashShows);
    QFETCH(QString, filesystemShows);

    QCOMPARE(filterFlashOutput(output), flashShows);
    QCOMPARE(rebrandFilesystemOutput(output), filesystemShows);
}

void OutputFiltersTest::nameSplitAcrossChunksLeftAlone_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("flashShows");
    QTest::addColumn<QString>("filesystemShows");

    // Each chunk is filtered on its own, and neither "ES" nor "P32" is a name, so the chip name
    // reaches both outputs whole.
    QTest::newRow("chip name") << QStringList{ "Chip is ES", "P32\n" } << "Chip is ESP32\n"
                               << "Chip is ESP32\n";
    // Splitting the word between "res" and "ponse" hides the "esp" that the one-piece row removes.
    QTest::newRow("short name") << QStringList{ "Waiting for res", "ponse" }
                                << "Waiting for response"
                                << "Waiting for response";
    // The chunk that holds the rest of the name is still filtered on its own.
    QTest::newRow("script name, each piece filtered")
        << QStringList{ "espto", "ol.py v4.5 esp" } << "tool.py v4.5 "
        << "ZMtool.py v4.5 ZM";
}

// The filtered pieces are joined the way successive console reads are appended, so a name is
// caught only when it lies wholly inside one chunk.
void OutputFiltersTest::nameSplitAcrossChunksLeftAlone()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, flashShows);
    QFETCH(QString, filesystemShows);

    QString flash;
    QString filesystem;
    for (const QString &chunk : chunks) {
        flash += filterFlashOutput(chunk);
        filesystem += rebrandFilesystemOutput(chunk);
    }
    QCOMPARE(flash, flashShows);
    QCOMPARE(filesystem, filesystemShows);
}

void OutputFiltersTest::chunkDecodedUpToZeroByte_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QString>("text");

    QTest::newRow("no zero byte") << QByteArray("Connecting....\n") << "Connecting....\n";
    QTest::newRow("empty") << QByteArray() << "";
    // The explicit length keeps the bytes after the embedded zero in the array. Without it the
    // constructor would stop at the first zero, and the cut would never be tested.
    QTest::newRow("zero byte cuts") << QByteArray("abc\0def\n", 8) << "abc";
    QTest::newRow("zero byte first") << QByteArray("\0abc", 4) << "";
    QTest::newRow("zero byte last") << QByteArray("abc\0", 4) << "abc";
    // Only the first zero counts: everything after it is dropped, including the second zero.
    QTest::newRow("two zero bytes") << QByteArray("ab\0cd\0ef", 8) << "ab";
    // The literal is split so that the hex escape ends before the following 'e'. Otherwise that
    // 'e' would be read as one more hex digit of the escape.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xb6\xc3\x9f"
                                         "e\n")
                           << QString::fromUtf8("Größe\n");
}

void OutputFiltersTest::chunkDecodedUpToZeroByte()
{
    QFETCH(QByteArray, chunk);
    QFETCH(QString, text);

    // The rows show that decodeChunk decodes the bytes as UTF-8 and stops at the first zero byte,
    // and that an empty array gives an empty string.
    QCOMPARE(decodeChunk(chunk), text);
}

// The appless main creates no application object, and the functions tested here run without one.
QTEST_APPLESS_MAIN(OutputFiltersTest)
#include "tst_outputfilters.moc"
