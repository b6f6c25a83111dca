#include "flash/packcheck.h"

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

// Bootloader offset keys of "partitions", in the order the job looks for them.
const char *const BootloaderKeys[] = { "bootloader_qio_80m.bin", "bootloader_dio_80m.bin",
    "bootloader_qio_40m.bin", "bootloader_dio_40m.bin" };

// The same rule as unpacking: relative, no drive, no ".." step, backslashes count as
// separators (as on Windows).
bool staysInside(const QString &entryName)
{
    const QString name = QString(entryName).replace('\\', '/');
    if (name.isEmpty() || name.startsWith('/') || (name.size() > 1 && name.at(1) == ':'))
        return false;
    return !name.split('/').contains("..");
}

// A flash offset or a size as the job reads it: "0x" and hex digits, or decimal digits.
bool isNumber(const QJsonValue &value, quint64 *number = nullptr)
{
    if (!value.isString())
        return false;
    const QString text = value.toString();
    bool ok = false;
    const quint64 result = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
        ? text.mid(2).toULongLong(&ok, 16)
        : text.toULongLong(&ok, 10);
    if (ok && number)
        *number = result;
    return ok;
}

// What is wrong with a value that should be a number in text.
QString fault(const QJsonValue &value, const char *expected)
{
    if (value.isUndefined())
        return QStringLiteral("is missing");
    if (!value.isString())
        return QStringLiteral("is not a text (numbers are written as text, such as \"0x1000\")");
    return QStringLiteral("is \"%1\", not %2").arg(value.toString(), QLatin1String(expected));
}

QStringList kestoConfValueProblems(const QByteArray &content, bool buildsImage)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return { QStringLiteral("kesto.conf is not a JSON object.") };
    const QJsonObject conf = document.object();

    QStringList problems;
    const QJsonValue offset = conf.value("spiff.bin");
    if (!isNumber(offset))
        problems << QStringLiteral("kesto.conf: the filesystem offset \"spiff.bin\" %1.")
                        .arg(fault(offset, "a number"));
    // Only the SPIFFS road builds an image of this size; a size that is there is checked
    // on every road.
    const QJsonValue size = conf.value("spiff_size");
    quint64 sizeValue = 0;
    if ((buildsImage || !size.isUndefined()) && (!isNumber(size, &sizeValue) || sizeValue == 0))
        problems << QStringLiteral("kesto.conf: the filesystem size \"spiff_size\" %1.")
                        .arg(fault(size, "a positive number"));

    if (!conf.value("partitions").isObject()) {
        problems << QStringLiteral("kesto.conf has no \"partitions\" object.");
        return problems;
    }
    const QJsonObject partitions = conf.value("partitions").toObject();
    for (const char *key : { "boot_app0.bin", "sketch.bin", "partitions.bin" }) {
        const QJsonValue value = partitions.value(key);
        if (!isNumber(value))
            problems << QStringLiteral("kesto.conf: the offset of %1 %2.")
                            .arg(QLatin1String(key), fault(value, "a number"));
    }
    QJsonValue bootloader;
    QString bootloaderKey;
    for (const char *key : BootloaderKeys) {
        if (partitions.contains(key)) {
            bootloader = partitions.value(key);
            bootloaderKey = QLatin1String(key);
            break;
        }
    }
    if (bootloaderKey.isEmpty())
        problems << QStringLiteral("kesto.conf gives no bootloader offset.");
    else if (!isNumber(bootloader))
        problems << QStringLiteral("kesto.conf: the offset of %1 %2.")
                        .arg(bootloaderKey, fault(bootloader, "a number"));
    return problems;
}

QString summaryOf(const QString &packFile)
{
    QFile file(packFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QStringLiteral("%1, %2 bytes, SHA-256 %3")
        .arg(QFileInfo(packFile).fileName())
        .arg(file.size())
        .arg(QString::fromLatin1(hash.result().toHex().left(12)));
}

} // namespace

PackCheck checkPack(const QString &packFile, int generation, bool littleFs)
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
    QuaZipFileInfo64 entry;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&entry)) {
            check.problems << QStringLiteral("The pack's list of entries cannot be read.");
            return check;
        }
        const quint32 mode = entry.externalAttr >> 16;
        if (!staysInside(entry.name))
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
            check.problems << kestoConfValueProblems(content, !littleFs);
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
