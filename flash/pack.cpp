#include "flash/pack.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfileinfo.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

// The pack's programs. Packs zipped on Windows carry no Unix permission bits.
const char *const packTools[] = { "uploadtool.exe", "mkspiffs.exe", "mklittlefs.exe" };

// Bootloader offset keys of "partitions", in the order they are looked for.
const char *const bootloaderKeys[] = { "bootloader_qio_80m.bin", "bootloader_dio_80m.bin",
    "bootloader_qio_40m.bin", "bootloader_dio_40m.bin" };

// File type in the Unix mode kept in the upper half of a ZIP entry's external attributes.
constexpr quint32 unixTypeMask = 0170000;
constexpr quint32 unixSymbolicLink = 0120000;

// An entry name that is written inside the target folder on every platform: relative,
// without a drive and without a ".." step. Backslashes count as separators, as on Windows.
bool staysInside(const QString &entryName)
{
    const QString name = QString(entryName).replace('\\', '/');
    if (name.isEmpty() || name.startsWith('/') || (name.size() > 1 && name.at(1) == ':'))
        return false;
    return !name.split('/').contains("..");
}

// Adds amount to sum unless the sum would pass cap (sum <= cap on entry); false then, and
// sum is left as it was. Declared sizes are 64-bit numbers chosen by whoever made the
// archive: the sum must never wrap around.
bool addWithin(qint64 &sum, quint64 amount, qint64 cap)
{
    if (amount > quint64(cap - sum))
        return false;
    sum += qint64(amount);
    return true;
}

// Reads the archive's directory once, before anything is extracted, and looks at every
// entry. Symbolic links are refused too: a link restored by the extraction could point
// anywhere, and later entries or the tools would write through it. The uncompressed
// sizes the entries declare are added up: more than sizeLimit bytes together refuses the
// pack. A declared size may lie, but never upwards: the extraction writes no more than an
// entry declares (the reader stops there, and an entry whose data goes on fails its CRC
// check). *onDisk is what the entries take on a disk of blockSize-byte blocks.
UnpackFailure inspectPack(
    const QString &zipPath, qint64 sizeLimit, qint64 blockSize, qint64 *onDisk)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        qDebug() << "Pack not readable";
        return UnpackFailure::Extract;
    }
    const qint64 limit = qMax<qint64>(sizeLimit, 0);
    qint64 declared = 0;
    qint64 needed = 0;
    bool tooLarge = false;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info)) {
            qDebug() << "Pack directory not readable";
            return UnpackFailure::Extract;
        }
        const quint32 mode = info.externalAttr >> 16;
        if (!staysInside(info.name) || (mode & unixTypeMask) == unixSymbolicLink) {
            qDebug().noquote() << "Pack refused, unsafe entry:" << info.name;
            return UnpackFailure::UnsafeEntry;
        }
        // The walk goes on after the limit is passed: an unsafe entry further on is the
        // graver fault and is reported instead.
        if (tooLarge)
            continue;
        if (!addWithin(declared, info.uncompressedSize, limit)) {
            qDebug().noquote() << "Pack refused, its entries declare more than" << limit
                               << "bytes; passed at entry" << info.name;
            tooLarge = true;
            continue;
        }
        // At most limit + blockSize: no overflow.
        const quint64 blocks =
            (info.uncompressedSize + quint64(blockSize) - 1) / quint64(blockSize);
        if (!addWithin(needed, blocks * quint64(blockSize), std::numeric_limits<qint64>::max()))
            needed = std::numeric_limits<qint64>::max();
    }
    if (zip.getZipError() != UNZ_OK) {
        qDebug() << "Pack directory not readable";
        return UnpackFailure::Extract;
    }
    if (tooLarge)
        return UnpackFailure::TooLarge;
    *onDisk = needed;
    return UnpackFailure::None;
}

// Removes a file, a symbolic link (not what it points to) or a folder with its content.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    if (info.exists() || info.isSymLink())
        return QFile::remove(path);
    return true;
}

void makeToolsRunnable(const QString &packFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(packFolder);
#else
    for (const char *tool : packTools) {
        const QFileInfo info(packFolder + "/" + tool);
        if (info.isFile() && !info.isSymLink())
            QFile::setPermissions(info.filePath(),
                info.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                    QFileDevice::ExeOther);
    }
#endif
}

} // namespace

bool packEntryStaysInside(const QString &entryName)
{
    return staysInside(entryName);
}

bool unpackPack(
    const QString &packFile, const QString &workFolder, UnpackFailure *failure, qint64 sizeLimit)
{
    const QString zipPath = workFolder + "/pack.zip";
    const QString packFolder = workFolder + "/pack";
    auto fail = [&](UnpackFailure reason) {
        if (failure)
            *failure = reason;
        return false;
    };

    // Nothing of an earlier job's pack may be taken for this one.
    const bool zipRemoved = removeEntry(zipPath);
    if (!removeEntry(packFolder)) {
        QFile::remove(packFolder + "/kesto.conf");
        qDebug() << "Pack folder not removed";
        return fail(UnpackFailure::Copy);
    }
    if (!zipRemoved)
        return fail(UnpackFailure::Copy);

    if (!QFile::copy(packFile, zipPath)) {
        qDebug() << "Pack copy failed";
        return fail(UnpackFailure::Copy);
    }

    // The earlier pack is gone and the copy is in place: what is free now is what the
    // extraction may use.
    QStorageInfo disk(workFolder);
    const bool diskKnown = disk.isValid() && disk.isReady() && disk.bytesAvailable() >= 0;
    const qint64 blockSize = diskKnown && disk.blockSize() > 0 ? disk.blockSize() : 1;
    qint64 onDisk = 0;
    const UnpackFailure refusal = inspectPack(zipPath, sizeLimit, blockSize, &onDisk);
    if (refusal == UnpackFailure::None && diskKnown && onDisk > disk.bytesAvailable()) {
        qDebug().noquote() << "Pack refused, it needs" << onDisk << "bytes and the disk of"
                           << workFolder << "has" << disk.bytesAvailable() << "bytes free";
        QFile::remove(zipPath);
        return fail(UnpackFailure::NoSpace);
    }
    if (refusal != UnpackFailure::None) {
        QFile::remove(zipPath);
        return fail(refusal);
    }

    // A failing entry makes QuaZip delete the files it wrote; the folders it made go here.
    if (JlCompress::extractDir(zipPath, packFolder).isEmpty()) {
        qDebug() << "Pack extraction failed";
        removeEntry(packFolder);
        QFile::remove(zipPath);
        return fail(UnpackFailure::Extract);
    }
    makeToolsRunnable(packFolder);
    if (failure)
        *failure = UnpackFailure::None;
    return true;
}

std::optional<PackConfig> readPackConfig(const QString &workFolder)
{
    QFile file(workFolder + "/pack/kesto.conf");
    if (!file.exists())
        return std::nullopt;
    return packConfigFrom(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
}

PackConfig packConfigFrom(const QByteArray &kestoConf)
{
    const QJsonObject conf = QJsonDocument::fromJson(kestoConf).object();
    const QJsonObject partitions = conf.value("partitions").toObject();

    // A member that is absent or not a string reads as empty text.
    PackConfig config;
    config.spiff_offset = conf.value("spiff.bin").toString();
    config.spiff_size = conf.value("spiff_size").toString();
    config.boot_app0_offset = partitions.value("boot_app0.bin").toString();
    for (const char *key : bootloaderKeys) {
        if (partitions.contains(key)) {
            config.bootloader_offset = partitions.value(key).toString();
            break;
        }
    }
    config.sketch_offset = partitions.value("sketch.bin").toString();
    config.partitions_offset = partitions.value("partitions.bin").toString();
    return config;
}

bool isConfigNumber(const QString &text)
{
    // [0-9] and [0-9A-Fa-f] are ASCII ranges only: other scripts' digits are not numbers here.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+|0x[0-9A-Fa-f]+")));
    return number.match(text).hasMatch();
}

namespace {

// A value as it can be shown in one line of a problem: quoted and escaped as in JSON, and
// short.
QString shownValue(const QString &value)
{
    constexpr int MaxShown = 40;
    QString json =
        QString::fromUtf8(QJsonDocument(QJsonArray{ value }).toJson(QJsonDocument::Compact));
    json = json.mid(1, json.size() - 2); // without the array's brackets
    return json.size() > MaxShown ? json.left(MaxShown - 4) + "...\"" : json;
}

// One offset or size: name is how the problem calls it.
void checkNumber(
    QStringList &problems, const QString &name, const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!object.contains(key))
        problems << name + " is missing";
    else if (!value.isString())
        problems << name + " is not a string";
    else if (!isConfigNumber(value.toString()))
        problems << name + " is not a number: " + shownValue(value.toString());
}

} // namespace

QStringList kestoConfProblems(const QByteArray &kestoConf)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(kestoConf, &error);
    if (error.error != QJsonParseError::NoError)
        return { QString("kesto.conf does not parse: %1 at byte %2")
                     .arg(error.errorString())
                     .arg(error.offset) };
    if (!document.isObject())
        return { "kesto.conf is not a JSON object" };

    // The same values, looked up the same way, as readPackConfig gives the job.
    QStringList problems;
    const QJsonObject conf = document.object();
    checkNumber(problems, "\"spiff.bin\"", conf, "spiff.bin");
    checkNumber(problems, "\"spiff_size\"", conf, "spiff_size");
    if (!conf.contains("partitions")) {
        problems << "\"partitions\" is missing";
        return problems;
    }
    if (!conf.value("partitions").isObject()) {
        problems << "\"partitions\" is not an object";
        return problems;
    }
    const QJsonObject partitions = conf.value("partitions").toObject();
    const auto inPartitions = [](const QString &key) {
        return QString("\"partitions\"/\"%1\"").arg(key);
    };
    checkNumber(problems, inPartitions("boot_app0.bin"), partitions, "boot_app0.bin");
    const char *const *bootloader = std::find_if(std::begin(bootloaderKeys),
        std::end(bootloaderKeys), [&](const char *key) { return partitions.contains(key); });
    if (bootloader == std::end(bootloaderKeys)) {
        QStringList keys;
        for (const char *key : bootloaderKeys)
            keys << QString("\"%1\"").arg(key);
        const QString last = keys.takeLast();
        problems << "\"partitions\" has no bootloader offset (none of " + keys.join(", ") + " or " +
                last + ")";
    } else {
        checkNumber(problems, inPartitions(*bootloader), partitions, *bootloader);
    }
    checkNumber(problems, inPartitions("sketch.bin"), partitions, "sketch.bin");
    checkNumber(problems, inPartitions("partitions.bin"), partitions, "partitions.bin");
    return problems;
}

QString staticConfigPath(const QString &workFolder, bool lfs_selected)
{
    return workFolder +
        (lfs_selected ? "/pack/spiff/conf/static_config.json" : "/pack/spiff/static_config.json");
}

bool updateStaticConfig(
    const QString &path, const QString &serialNumber, const QString &wifiMac, const QString &ethMac)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // A document that does not parse leaves only the three members below.
    QJsonObject identity = QJsonDocument::fromJson(file.readAll()).object();
    file.close();

    identity.insert("serial_number", serialNumber);
    identity.insert("wifi_mac", wifiMac);
    identity.insert("eth_mac", ethMac);

    // The new file is written beside the old one and swapped in: a write that fails
    // leaves the pack's file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    out.write(QJsonDocument(identity).toJson(QJsonDocument::Indented));
    return out.commit();
}
