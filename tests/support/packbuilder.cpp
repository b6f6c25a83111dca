/*
 * Collects entries in memory, each with a name, content and Unix type and permission bits, and
 * writes them as a ZIP archive through QuaZip only when write is called. The add methods return
 * the builder so calls chain, as in typicalPack. For each entry, write sets the host code and
 * external attributes so that Unix modes, MS-DOS attributes, folders and symbolic links survive.
 * Entries that declare a size are written in raw mode, so the recorded size can differ from the
 * bytes stored.
 */
#include "packbuilder.h"

#include <quacrc32.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QFile>
#include <QJsonDocument>

#include <algorithm>

namespace {

// File type bits as in st_mode; write shifts them into the high 16 bits of the external
// attributes.
constexpr quint32 unixRegularFile = 0100000;
constexpr quint32 unixFolder = 0040000;
constexpr quint32 unixSymbolicLink = 0120000;
// "Version made by" host codes.
constexpr uint hostMsDos = 0;
constexpr uint hostUnix = 3;
// MS-DOS attributes in the low byte of the external attributes.
constexpr quint32 dosArchive = 0x20;
constexpr quint32 dosFolder = 0x10;

} // namespace

PackBuilder &PackBuilder::addFile(const QString &name, const QByteArray &content, int mode)
{
    // NoUnixMode is stored as 0, which write treats as an entry without Unix bits. A mode of 0644
    // becomes 0100644.
    m_entries.append({ name, content, mode == NoUnixMode ? 0 : unixRegularFile | quint32(mode) });
    return *this;
}

PackBuilder &PackBuilder::addExecutable(const QString &name, const QByteArray &content)
{
    return addFile(name, content, 0755);
}

PackBuilder &PackBuilder::addFolder(const QString &name, int mode)
{
    m_entries.append({ name, QByteArray(), unixFolder | quint32(mode) });
    return *this;
}

PackBuilder &PackBuilder::addSymlink(const QString &name, const QString &target)
{
    // The link target is stored as the entry content, in local 8-bit file name encoding.
    m_entries.append({ name, QFile::encodeName(target), unixSymbolicLink | 0777 });
    return *this;
}

PackBuilder &PackBuilder::addFileDeclaring(
    const QString &name, const QByteArray &content, quint64 declaredSize)
{
    // declares is set, so write records declaredSize instead of the content's length.
    m_entries.append({ name, content, unixRegularFile | 0644, true, declaredSize });
    return *this;
}

PackBuilder &PackBuilder::setCompressed(bool compressed)
{
    m_compressed = compressed;
    return *this;
}

bool PackBuilder::write(const QString &zipPath) const
{
    QFile::remove(zipPath);
    QuaZip zip(zipPath);
    // Sizes of 4 GiB and more are written in the zip64 extra field.
    zip.setZip64Enabled(std::any_of(m_entries.cbegin(), m_entries.cend(),
        [](const Entry &entry) { return entry.declares && entry.declaredSize >= 0xffffffffu; }));
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry &entry : m_entries) {
        QuaZipNewInfo info(entry.name);
        // A folder is recognised by its trailing slash, not by its mode, so addFile with such a
        // name also gets the folder attribute.
        const bool folder = entry.name.endsWith('/');
        if (entry.unixMode == 0) {
            // The OS code is set again before every entry, because mixed packs switch between
            // hosts from one entry to the next.
            zip.setOsCode(hostMsDos);
            info.externalAttr = folder ? dosFolder : dosArchive;
        } else {
            zip.setOsCode(hostUnix);
            // The Unix mode goes into the high 16 bits and the MS-DOS folder bit into the low
            // byte. A folder with 0755 gives (040755 << 16) | 0x10.
            info.externalAttr = (entry.unixMode << 16) | (folder ? dosFolder : 0);
        }
        QuaZipFile file(&zip);
        if (entry.declares) {
            // Raw mode: the bytes go in as they are, the size and the CRC are taken as given
            // (the CRC is the content's: only the size lies). The size field is an unsigned
            // long, 64 bits wide on Linux.
            info.uncompressedSize = entry.declaredSize;
            // The final true selects raw mode with method 0, so the content is stored uncompressed
            // whatever setCompressed chose.
            if (!file.open(QIODevice::WriteOnly, info, nullptr, QuaCrc32().calculate(entry.content),
                    0, 0, true))
                return false;
        } else if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, m_compressed ? Z_DEFLATED : 0,
                       m_compressed ? Z_DEFAULT_COMPRESSION : 0)) {
            return false;
        }
        // A short write fails the whole archive and leaves the partial file at zipPath.
        if (file.write(entry.content) != entry.content.size())
            return false;
        file.close();
        // close returns nothing, so its failure can only be read from getZipError.
        if (file.getZipError() != ZIP_OK)
            return false;
    }
    zip.close();
    // The central directory is written on close; only ZIP_OK here means the archive is complete.
    return zip.getZipError() == ZIP_OK;
}

PackBuilder PackBuilder::typicalPack(
    const QJsonObject &kestoConf, const QMap<QString, QByteArray> &tools)
{
    // Both identity entries hold exactly these bytes.
    const QByteArray identity = QJsonDocument(typicalStaticConfig()).toJson();
    PackBuilder pack;
    pack.addFile("kesto.conf", QJsonDocument(kestoConf).toJson())
        .addFile("boot_app0.bin", "boot_app0 image")
        .addFile("bootloader_dio_40m.bin", "bootloader dio 40m image")
        .addFile("sketch.bin", "sketch image")
        .addFile("partitions.bin", "partition table image")
        .addFolder("spiff/")
        .addFile("spiff/static_config.json", identity)
        .addFolder("spiff/conf/")
        .addFile("spiff/conf/static_config.json", identity);
    // QMap iterates in key order, so tools follow the fixed entries sorted by name.
    for (auto tool = tools.cbegin(); tool != tools.cend(); ++tool)
        pack.addExecutable(tool.key(), tool.value());
    return pack;
}

QJsonObject PackBuilder::typicalKestoConf()
{
    // Offsets are hexadecimal text and spiff_size is decimal text. 1441792 is 0x160000, so the
    // filesystem image placed at 0x290000 ends at 0x3f0000.
    return QJsonObject{
        { "partitions",
            QJsonObject{
                { "boot_app0.bin", "0xe000" },
                { "bootloader_dio_40m.bin", "0x1000" },
                { "sketch.bin", "0x10000" },
                { "partitions.bin", "0x8000" },
            } },
        { "spiff.bin", "0x290000" },
        { "spiff_size", "1441792" },
    };
}

QJsonObject PackBuilder::typicalStaticConfig()
{
    return QJsonObject{
        { "serial_number", "" },
        { "wifi_mac", "00:00:00:00:00:00" },
        { "eth_mac", "00:00:00:00:00:00" },
        { "device_name", "Kesto" },
        { "report_interval", 60 },
    };
}

QByteArray PackBuilder::shellScript(const QByteArray &body)
{
    // body follows the shebang line exactly as given; no newline is added at its end.
    return "#!/bin/sh\n" + body;
}
