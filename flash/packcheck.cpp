#include "flash/packcheck.h"

#include "flash/bootcheckconfig.h"
#include "flash/filedigest.h"
#include "flash/pack.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// File type in the Unix mode kept in the upper half of a ZIP entry's external attributes.
constexpr quint32 UnixTypeMask = 0170000;
constexpr quint32 UnixSymbolicLink = 0120000;

// kesto.conf is a few hundred bytes; anything much larger is not one.
constexpr qint64 KestoConfLimit = 1024 * 1024;

QString summaryOf(const QString &packFile)
{
    const QByteArray hash = fileSha256(packFile);
    if (hash.isEmpty())
        return QString();
    return QStringLiteral("%1, %2 bytes, SHA-256 %3")
        .arg(QFileInfo(packFile).fileName())
        .arg(QFileInfo(packFile).size())
        .arg(QString::fromLatin1(hash.toHex().left(12)));
}

} // namespace

PackCheck checkPack(
    const QString &packFile, int generation, bool littleFs, bool requireBootCheck, qint64 sizeLimit)
{
    PackCheck check;
    const QFileInfo info(packFile);
    if (!info.isFile()) {
        check.problems << QStringLiteral("The pack file %1 does not exist.").arg(packFile);
        return check;
    }
    check.summary = summaryOf(packFile);
    if (check.summary.isEmpty()) {
        check.problems << QStringLiteral("The pack file %1 cannot be read.").arg(packFile);
        return check;
    }

    QuaZip zip(packFile);
    if (!zip.open(QuaZip::mdUnzip)) {
        check.problems << QStringLiteral("The pack is not a readable ZIP archive.");
        return check;
    }

    // The archive's directory: every entry's name and attributes.
    QSet<QString> files;
    bool hasFilesystemSource = false;
    qint64 kestoConfSize = -1;
    qint64 declared = 0;
    QuaZipFileInfo64 entry;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&entry)) {
            check.problems << QStringLiteral("The pack's list of entries cannot be read.");
            return check;
        }
        const quint32 mode = entry.externalAttr >> 16;
        declared += qint64(qMin<quint64>(entry.uncompressedSize, quint64(1) << 50));
        if (!packEntryStaysInside(entry.name))
            check.problems << QStringLiteral("The entry \"%1\" would land outside the pack folder.")
                                  .arg(entry.name);
        else if ((mode & UnixTypeMask) == UnixSymbolicLink)
            check.problems
                << QStringLiteral("The entry \"%1\" is a symbolic link.").arg(entry.name);
        if (!entry.name.endsWith('/'))
            files.insert(entry.name);
        if (entry.name.startsWith(QLatin1String("spiff/")) && entry.name != QLatin1String("spiff/"))
            hasFilesystemSource = true;
        if (entry.name == QLatin1String("kesto.conf"))
            kestoConfSize = qint64(entry.uncompressedSize);
    }
    if (zip.getZipError() != UNZ_OK) {
        check.problems << QStringLiteral("The pack's list of entries is damaged.");
        return check;
    }
    if (!check.problems.isEmpty())
        check.problems << QStringLiteral("A pack with such an entry is refused whole.");
    const qint64 limit = sizeLimit;
    if (declared > limit)
        check.problems << QStringLiteral(
            "The pack would expand to %1 bytes, beyond the limit of %2.")
                              .arg(declared)
                              .arg(limit);

    // kesto.conf and its values.
    if (kestoConfSize < 0) {
        check.problems << QStringLiteral("The pack holds no kesto.conf.");
    } else if (kestoConfSize > KestoConfLimit) {
        check.problems << QStringLiteral("kesto.conf is too large to be a pack's kesto.conf.");
    } else {
        QByteArray content;
        bool read = zip.setCurrentFile(QStringLiteral("kesto.conf"));
        if (read) {
            QuaZipFile file(&zip);
            read = file.open(QIODevice::ReadOnly);
            if (read) {
                content = file.readAll();
                file.close();
                read = file.getZipError() == UNZ_OK;
            }
        }
        if (!read)
            check.problems << QStringLiteral("kesto.conf cannot be read from the pack.");
        else
            check.problems << kestoConfProblems(content)
                           << bootCheckProblems(content, requireBootCheck, &check.bootCheck);
    }
    zip.close();

    // What the chosen road runs and writes.
    struct Need {
        QString name;
        const char *what;
    };
    QVector<Need> needs{ { "uploadtool.exe", "the flash tool" },
        { "boot_app0.bin", "an image of the firmware write" },
        { "sketch.bin", "an image of the firmware write" },
        { "partitions.bin", "an image of the firmware write" } };
    const bool bootloader80m = generation == 1 && files.contains("bootloader_qio_80m.bin");
    if (!bootloader80m)
        needs.append(Need{ "bootloader_dio_40m.bin", "the bootloader of the firmware write" });
    if (littleFs) {
        needs.append(Need{ "spiffs.bin", "the LittleFS image written to the device" });
        if (generation == 2)
            needs.append(Need{ "mklittlefs.exe", "the LittleFS image tool" });
    } else {
        needs.append(Need{ "mkspiffs.exe", "the SPIFFS image tool" });
    }
    if (generation == 1)
        needs.append(Need{ littleFs ? "spiff/conf/static_config.json" : "spiff/static_config.json",
            "the identity file of the device" });
    for (const Need &need : needs) {
        if (!files.contains(need.name))
            check.problems << QStringLiteral("The pack holds no %1 (%2).")
                                  .arg(need.name, QLatin1String(need.what));
    }
    if (!littleFs && !hasFilesystemSource)
        check.problems << QStringLiteral(
            "The pack holds no spiff/ folder to build the SPIFFS image from.");

    check.ok = check.problems.isEmpty();
    return check;
}
