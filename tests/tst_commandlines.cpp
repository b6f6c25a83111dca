/*
 * Checks the argument lists the flash code builds for the port name, the filesystem image tool,
 * the firmware flash tool and the filesystem upload. Expected lists write the work folder as
 * "<T>", and inWorkFolder puts the real folder in before the comparison. The size is checked
 * first, so a missing or extra argument fails on its own. The flash and upload cases make a
 * temporary folder with a pack subfolder, because for Version 1 the presence of
 * bootloader_qio_80m.bin there picks the bootloader file and flash frequency.
 */
#include "flash/commandlines.h"

#include <QtTest>

namespace {

// Expected lists name the work folder "<T>"; the test puts the real one in.
QStringList inWorkFolder(QStringList list, const QString &T)
{
    // Replaces every occurrence in each argument, so "<T>/pack/spiffs.bin" becomes the real folder
    // followed by "/pack/spiffs.bin".
    for (QString &argument : list)
        argument.replace("<T>", T);
    return list;
}

// QStringList::value returns an empty string for a missing index, so an empty list yields six
// empty fields, which the "everything empty" row relies on.
PackConfig packConfig(const QStringList &values)
{
    // spiff_offset, spiff_size, boot_app0, bootloader, sketch, partitions
    return { values.value(0), values.value(1), values.value(2), values.value(3), values.value(4),
        values.value(5) };
}

// In packConfig's order: spiff offset and size, then the boot_app0, bootloader, sketch and
// partitions offsets, which the flash rows expect before their files as 0xe000, 0x1000, 0x10000
// and 0x8000.
const QStringList typicalOffsets{ "0x290000", "1441792", "0xe000", "0x1000", "0x10000", "0x8000" };

} // namespace

class CommandLinesTest : public QObject {
    Q_OBJECT

private slots:
    void cleansPortName_data();
    void cleansPortName();
    void imageTool_data();
    void imageTool();
    void flashTool_data();
    void flashTool();
    void filesystemUpload_data();
    void filesystemUpload();
};

void CommandLinesTest::cleansPortName_data()
{
    QTest::addColumn<QString>("portData");
    QTest::addColumn<QString>("expected");

    // The literal reads \\.\COM12 once unescaped; the device prefix is dropped to leave COM12,
    // while a plain COM name passes through.
    QTest::newRow("Windows device path") << "\\\\.\\COM12"
                                         << "COM12";
    QTest::newRow("plain COM port") << "COM3"
                                    << "COM3";
    QTest::newRow("Linux device path") << "/dev/ttyUSB0"
                                       << "/dev/ttyUSB0";
    // A name with no path loses every dot on every platform: tty.usbserial-1.2 becomes
    // ttyusbserial-12.
    QTest::newRow("every dot goes from a name") << "tty.usbserial-1.2"
                                                << "ttyusbserial-12";
#ifdef Q_OS_WIN
    QTest::newRow("every dot goes") << "/dev/tty.usbserial-1.2"
                                    << "/dev/ttyusbserial-12";
#else
    // A path names a device node, or a USB socket: the tool opens exactly that.
    QTest::newRow("a path stays whole") << "/dev/tty.usbserial-1.2"
                                        << "/dev/tty.usbserial-1.2";
    QTest::newRow("a USB socket by path")
        << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"
        << "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0";
#endif
    // Nothing is trimmed or recased: the blanks and the lower case stay, and an empty name stays
    // empty.
    QTest::newRow("blanks and case kept") << " com4 "
                                          << " com4 ";
    QTest::newRow("empty") << ""
                           << "";
}

void CommandLinesTest::cleansPortName()
{
    QFETCH(QString, portData);
    QFETCH(QString, expected);
    QCOMPARE(cleanPortName(portData), expected);
}

void CommandLinesTest::imageTool_data()
{
    QTest::addColumn<QString>("spiffSize");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("size from kesto.conf") << "1441792"
                                          << QStringList{ "-c", "<T>/pack/spiff", "-p", "256", "-b",
                                                 "4096", "-s", "1441792", "<T>/pack/spiffs.bin" };
    // A missing size still fills the slot after "-s" with an empty argument, so the list keeps
    // nine entries.
    QTest::newRow("size missing") << ""
                                  << QStringList{ "-c", "<T>/pack/spiff", "-p", "256", "-b", "4096",
                                         "-s", "", "<T>/pack/spiffs.bin" };
}

void CommandLinesTest::imageTool()
{
    QFETCH(QString, spiffSize);
    QFETCH(QStringList, expected);

    // A fixed text path is enough here: this test neither creates nor reads the folder.
    const QString T = "/home/operator/.local/share/ombrelKesto/temp";
    const QStringList args = imageToolArgs(T, spiffSize);
    QCOMPARE(args.size(), 9);
    QCOMPARE(args, inWorkFolder(expected, T));
}

void CommandLinesTest::flashTool_data()
{
    QTest::addColumn<int>("deviceVersion");
    QTest::addColumn<bool>("has80MHzBootloader");
    QTest::addColumn<QStringList>("offsets");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("baudText");
    QTest::addColumn<QStringList>("expected");

    // The fifteen arguments every flash row shares, ending at --flash_freq so each list continues
    // with its frequency; the flash mode stays dio even in the 80 MHz list.
    const QStringList head{ "--chip", "esp32", "--port", "COM3", "--baud", "921600", "--before",
        "default_reset", "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio",
        "--flash_freq" };
    // These 11 arguments after the 15 shared ones give the 26 that flashTool checks: frequency,
    // --flash_size detect, then four offset and file pairs.
    const QStringList at40MHz = head +
        QStringList{ "40m", "--flash_size", "detect", "0xe000", "<T>/pack/boot_app0.bin", "0x1000",
            "<T>/pack/bootloader_dio_40m.bin", "0x10000", "<T>/pack/sketch.bin", "0x8000",
            "<T>/pack/partitions.bin" };
    const QStringList at80MHz = head +
        QStringList{ "80m", "--flash_size", "detect", "0xe000", "<T>/pack/boot_app0.bin", "0x1000",
            "<T>/pack/bootloader_qio_80m.bin", "0x10000", "<T>/pack/sketch.bin", "0x8000",
            "<T>/pack/partitions.bin" };

    QTest::newRow("Version 1, 80 MHz bootloader in the pack")
        << 1 << true << typicalOffsets << "COM3"
        << "921600" << at80MHz;
    QTest::newRow("Version 1, no 80 MHz bootloader") << 1 << false << typicalOffsets << "COM3"
                                                     << "921600" << at40MHz;
    // Version 2 gets the 40 MHz dio bootloader even when the 80 MHz file exists, so only Version 1
    // with the file gives the 80 MHz list.
    QTest::newRow("Version 2 ignores the 80 MHz bootloader")
        << 2 << true << typicalOffsets << "COM3"
        << "921600" << at40MHz;
    QTest::newRow("Version 2") << 2 << false << typicalOffsets << "COM3"
                               << "921600" << at40MHz;

    // With no offsets, port or baud, each value keeps its place as an empty argument, so the count
    // stays 26 and the file paths still follow.
    QTest::newRow("everything empty")
        << 1 << false << QStringList() << ""
        << ""
        << QStringList{ "--chip", "esp32", "--port", "", "--baud", "", "--before", "default_reset",
               "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio", "--flash_freq",
               "40m", "--flash_size", "detect", "", "<T>/pack/boot_app0.bin", "",
               "<T>/pack/bootloader_dio_40m.bin", "", "<T>/pack/sketch.bin", "",
               "<T>/pack/partitions.bin" };
}

void CommandLinesTest::flashTool()
{
    QFETCH(int, deviceVersion);
    QFETCH(bool, has80MHzBootloader);
    QFETCH(QStringList, offsets);
    QFETCH(QString, portName);
    QFETCH(QString, baudText);
    QFETCH(QStringList, expected);

    QTemporaryDir work;
    const QString T = work.path();
    QVERIFY(QDir().mkpath(T + "/pack"));
    if (has80MHzBootloader) {
        // Opening for writing creates the file empty; the QFile closes it at the end of the block.
        QFile bootloader(T + "/pack/bootloader_qio_80m.bin");
        QVERIFY(bootloader.open(QIODevice::WriteOnly));
    }

    const QStringList args =
        flashToolArgs(T, packConfig(offsets), portName, baudText, deviceVersion);
    QCOMPARE(args.size(), 26);
    QCOMPARE(args, inWorkFolder(expected, T));
}

void CommandLinesTest::filesystemUpload_data()
{
    QTest::addColumn<QString>("spiffOffset");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<QString>("baudText");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("typical") << "0x290000"
                             << "COM3"
                             << "115200"
                             << QStringList{ "--chip", "esp32", "--port", "COM3", "--baud",
                                    "115200", "--before", "default_reset", "--after", "hard_reset",
                                    "write_flash", "-z", "--flash_mode", "dio", "--flash_freq",
                                    "40m", "--flash_size", "detect", "0x290000",
                                    "<T>/pack/spiffs.bin" };
    // Empty offset, port and baud each remain an empty argument, so the list stays at 20 entries.
    QTest::newRow("everything empty")
        << ""
        << ""
        << ""
        << QStringList{ "--chip", "esp32", "--port", "", "--baud", "", "--before", "default_reset",
               "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio", "--flash_freq",
               "40m", "--flash_size", "detect", "", "<T>/pack/spiffs.bin" };
}

void CommandLinesTest::filesystemUpload()
{
    QFETCH(QString, spiffOffset);
    QFETCH(QString, portName);
    QFETCH(QString, baudText);
    QFETCH(QStringList, expected);

    // The filesystem goes at 40 MHz even when the pack has the 80 MHz bootloader.
    QTemporaryDir work;
    const QString T = work.path();
    QVERIFY(QDir().mkpath(T + "/pack"));
    QFile bootloader(T + "/pack/bootloader_qio_80m.bin");
    QVERIFY(bootloader.open(QIODevice::WriteOnly));

    const QStringList args = filesystemUploadArgs(T, spiffOffset, portName, baudText);
    // The fifteen shared arguments, then 40m, --flash_size, detect, the offset and the image path,
    // make 20.
    QCOMPARE(args.size(), 20);
    QCOMPARE(args, inWorkFolder(expected, T));
}

QTEST_GUILESS_MAIN(CommandLinesTest)
#include "tst_commandlines.moc"
