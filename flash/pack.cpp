#include "flash/pack.h"

#include "flash/filecopy.h"
#include "flash/filedigest.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipfileinfo.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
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

// The free space of the disk that holds folder (or the nearest existing folder above it),
// and its block size; false when it cannot be told.
bool diskSpace(const QString &folder, qint64 *available, qint64 *blockSize)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo(existing).isDir() && existing != QFileInfo(existing).path())
        existing = QFileInfo(existing).path();
    const QStorageInfo disk(existing);
    if (!disk.isValid() || !disk.isReady() || disk.bytesAvailable() < 0)
        return false;
    *available = disk.bytesAvailable();
    *blockSize = disk.blockSize() > 0 ? disk.blockSize() : 1;
    return true;
}

// What the entries take on a disk of blockSize-byte blocks; the sizes have passed the limit.
qint64 spaceNeeded(const PackDirectory &directory, qint64 blockSize)
{
    qint64 needed = 0;
    for (const PackEntry &entry : directory.entries) {
        // At most limit + blockSize each: no overflow.
        const quint64 blocks = (entry.declaredSize + quint64(blockSize) - 1) / quint64(blockSize);
        if (!addWithin(needed, blocks * quint64(blockSize), std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
    }
    return needed;
}

// Writes the current entry of zip to path, hashing what is written. A declared size may
// lie, but never upwards: the reader stops there, and an entry whose data goes on, or
// whose bytes are not the ones it was packed with, fails its CRC check here.
UnpackFailure extractEntry(QuaZip &zip, const QString &path, QByteArray *sha256, qint64 *size)
{
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        return UnpackFailure::Damaged;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return UnpackFailure::Extract;
    Sha256 hash;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    *size = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            return UnpackFailure::Damaged;
        if (got == 0)
            break;
        if (out.write(buffer.constData(), got) != got) {
            if (out.error() == QFileDevice::ResourceError)
                return UnpackFailure::DiskFull;
            qint64 available = 0;
            qint64 blockSize = 1;
            const bool full = diskSpace(path, &available, &blockSize) && available < got;
            return full ? UnpackFailure::DiskFull : UnpackFailure::Extract;
        }
        hash.addData(buffer.constData(), got);
        *size += got;
    }
    in.close();
    if (in.getZipError() != UNZ_OK)
        return UnpackFailure::Damaged;
    out.close();
    if (out.error() != QFileDevice::NoError)
        return UnpackFailure::Extract;
    *sha256 = hash.result();
    return UnpackFailure::None;
}

} // namespace

bool packEntryStaysInside(const QString &entryName)
{
    return staysInside(entryName);
}

QString packEntryPath(const QString &entryName)
{
    QStringList steps = QString(entryName).replace('\\', '/').split('/');
    steps.removeAll(QString());
    steps.removeAll(QStringLiteral("."));
    return steps.join('/');
}

bool addWithin(qint64 &sum, quint64 amount, qint64 cap)
{
    if (sum > cap || amount > quint64(cap - sum))
        return false;
    sum += qint64(amount);
    return true;
}

UnpackFailure PackDirectory::refusal() const
{
    if (!readable)
        return UnpackFailure::Extract;
    if (!unsafe.isEmpty() || !links.isEmpty())
        return UnpackFailure::UnsafeEntry;
    if (!duplicates.isEmpty())
        return UnpackFailure::DuplicateEntry;
    if (tooLarge)
        return UnpackFailure::TooLarge;
    return UnpackFailure::None;
}

const PackEntry *PackDirectory::find(const QString &path) const
{
    for (const PackEntry &entry : entries) {
        if (!entry.folder && entry.path == path)
            return &entry;
    }
    return nullptr;
}

// Symbolic links are refused too: a link restored by an extraction could point anywhere,
// and later entries or the tools would write through it. The walk goes on after a fault,
// so that every faulty entry is named.
PackDirectory readPackDirectory(const QString &zipPath, qint64 sizeLimit)
{
    PackDirectory directory;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return directory;
    const qint64 limit = qMax<qint64>(sizeLimit, 0);
    // Written paths, in the letter case a case-blind disk (Windows) sees them.
    QHash<QString, bool> written; // path -> written by a file (not only a folder)
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            return directory;
        PackEntry entry;
        entry.name = info.name;
        entry.path = packEntryPath(info.name);
        entry.declaredSize = info.uncompressedSize;
        entry.folder = info.name.endsWith('/') || info.name.endsWith('\\');
        const quint32 mode = info.externalAttr >> 16;
        if (!staysInside(info.name) || (!entry.folder && entry.path.isEmpty()))
            directory.unsafe << info.name;
        else if ((mode & unixTypeMask) == unixSymbolicLink)
            directory.links << info.name;
        const QString key = entry.path.toLower();
        const auto seen = written.constFind(key);
        if (seen != written.constEnd() && (*seen || !entry.folder)) {
            if (!directory.duplicates.contains(entry.path))
                directory.duplicates << entry.path;
        }
        if (seen == written.constEnd() || !entry.folder)
            written.insert(key, !entry.folder);
        if (!directory.tooLarge && !addWithin(directory.declared, info.uncompressedSize, limit))
            directory.tooLarge = true;
        directory.entries.append(entry);
    }
    if (zip.getZipError() != UNZ_OK)
        return directory;
    directory.readable = true;
    return directory;
}

void makePackToolsRunnable(const QString &packFolder)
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

UnpackFailure extractPack(
    const QString &zipPath, const QString &packFolder, qint64 sizeLimit, PackManifest *manifest)
{
    const PackDirectory directory = readPackDirectory(zipPath, sizeLimit);
    const UnpackFailure refusal = directory.refusal();
    if (refusal != UnpackFailure::None) {
        if (refusal == UnpackFailure::UnsafeEntry)
            qDebug().noquote() << "Pack refused, unsafe entry:"
                               << (directory.unsafe + directory.links).constFirst();
        else if (refusal == UnpackFailure::DuplicateEntry)
            qDebug().noquote() << "Pack refused, entry written twice:"
                               << directory.duplicates.constFirst();
        else if (refusal == UnpackFailure::TooLarge)
            qDebug().noquote() << "Pack refused, its entries declare more than" << sizeLimit
                               << "bytes";
        else
            qDebug() << "Pack not readable";
        return refusal;
    }
    qint64 available = 0;
    qint64 blockSize = 1;
    if (diskSpace(packFolder, &available, &blockSize)) {
        const qint64 needed = spaceNeeded(directory, blockSize);
        if (needed > available) {
            qDebug().noquote() << "Pack refused, it needs" << needed << "bytes and the disk of"
                               << packFolder << "has" << available << "bytes free";
            return UnpackFailure::NoSpace;
        }
    }

    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip) || !QDir().mkpath(packFolder))
        return UnpackFailure::Extract;
    PackManifest made;
    UnpackFailure failure = UnpackFailure::None;
    int index = 0;
    QString failedEntry;
    for (bool more = zip.goToFirstFile(); more && failure == UnpackFailure::None;
         more = zip.goToNextFile(), ++index) {
        // The directory read above: the same entries, in the same order.
        if (index >= directory.entries.size()) {
            failure = UnpackFailure::Extract;
            break;
        }
        const PackEntry &entry = directory.entries.at(index);
        const QString target = packFolder + "/" + entry.path;
        if (entry.folder) {
            if (!entry.path.isEmpty() && !made.folders.contains(entry.path))
                made.folders << entry.path;
            if (!QDir().mkpath(target))
                failure = UnpackFailure::Extract;
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).path())) {
            failure = UnpackFailure::Extract;
            break;
        }
        QByteArray digest;
        qint64 size = 0;
        failure = extractEntry(zip, target, &digest, &size);
        if (failure != UnpackFailure::None) {
            failedEntry = entry.name;
            break;
        }
        QuaZipFileInfo64 info;
        if (zip.getCurrentFileInfo(&info) && (info.externalAttr >> 16) != 0)
            QFile::setPermissions(
                target, info.getPermissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        made.files.insert(entry.path, digest);
        made.bytes += size;
    }
    if (failure == UnpackFailure::None && zip.getZipError() != UNZ_OK)
        failure = UnpackFailure::Damaged;
    if (failure != UnpackFailure::None) {
        qDebug().noquote() << "Pack extraction failed" << failedEntry;
        removeEntry(packFolder);
        return failure;
    }
    makePackToolsRunnable(packFolder);
    if (manifest)
        *manifest = made;
    return UnpackFailure::None;
}

bool unpackPack(const QString &packFile, const QString &workFolder, UnpackFailure *failure,
    qint64 sizeLimit, QByteArray *packSha256)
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

    // The job's own copy, hashed as it is written: the bytes unpacked are the bytes hashed,
    // whatever happens to the pack file meanwhile.
    const CopyFailure copied = copyFileHashing(packFile, zipPath, packSha256);
    if (copied != CopyFailure::None) {
        qDebug().noquote() << "Pack copy failed:" << copyFailureText(copied);
        return fail(
            copied == CopyFailure::DiskFull ? UnpackFailure::DiskFull : UnpackFailure::Copy);
    }

    // The earlier pack is gone and the copy is in place: what is free now is what the
    // extraction may use.
    const UnpackFailure extracted = extractPack(zipPath, packFolder, sizeLimit);
    if (extracted != UnpackFailure::None) {
        QFile::remove(zipPath);
        return fail(extracted);
    }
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

namespace {

enum class NumberFault { None, NotNumber, LeadingZero, Past32Bits };

NumberFault readNumber(const QString &text, quint64 *value)
{
    // [0-9] and [0-9A-Fa-f] are ASCII ranges only: other scripts' digits are not numbers here.
    static const QRegularExpression number(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+|0x[0-9A-Fa-f]+")));
    if (!number.match(text).hasMatch())
        return NumberFault::NotNumber;
    const bool hex = text.startsWith(QLatin1String("0x"));
    if (!hex && text.size() > 1 && text.at(0) == QLatin1Char('0'))
        return NumberFault::LeadingZero;
    bool ok = false;
    const quint64 parsed = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    if (!ok || parsed > 0xffffffffu)
        return NumberFault::Past32Bits;
    if (value)
        *value = parsed;
    return NumberFault::None;
}

QString hexText(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

} // namespace

bool isConfigNumber(const QString &text, quint64 *value)
{
    return readNumber(text, value) == NumberFault::None;
}

quint64 configNumber(const QString &text)
{
    quint64 value = 0;
    return isConfigNumber(text, &value) ? value : 0;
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

// One offset or size: name is how the problem calls it. True when it is a usable number.
bool checkNumber(
    QStringList &problems, const QString &name, const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!object.contains(key)) {
        problems << name + " is missing";
        return false;
    }
    if (!value.isString()) {
        problems << name + " is not a string";
        return false;
    }
    switch (readNumber(value.toString(), nullptr)) {
    case NumberFault::None:
        return true;
    case NumberFault::NotNumber:
        problems << name + " is not a number: " + shownValue(value.toString());
        break;
    case NumberFault::LeadingZero:
        problems << name +
                " has a leading zero (octal or decimal?): " + shownValue(value.toString());
        break;
    case NumberFault::Past32Bits:
        problems << name + " is larger than 32 bits: " + shownValue(value.toString());
        break;
    }
    return false;
}

// An offset that must lie inside the flash.
void checkOffset(
    QStringList &problems, const QString &name, const QJsonObject &object, const QString &key)
{
    if (!checkNumber(problems, name, object, key))
        return;
    const quint64 offset = configNumber(object.value(key).toString());
    if (offset >= FlashSize)
        problems << name + " " + hexText(offset) + " lies beyond the flash (16 MiB)";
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
    const int before = problems.size();
    checkOffset(problems, "\"spiff.bin\"", conf, "spiff.bin");
    if (checkNumber(problems, "\"spiff_size\"", conf, "spiff_size") &&
        configNumber(conf.value("spiff_size").toString()) == 0)
        problems << "\"spiff_size\" is 0";
    if (problems.size() == before) {
        const quint64 end = configNumber(conf.value("spiff.bin").toString()) +
            configNumber(conf.value("spiff_size").toString());
        if (end > FlashSize)
            problems << "\"spiff.bin\" + \"spiff_size\" ends at " + hexText(end) +
                    ", beyond the flash (16 MiB)";
    }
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
    checkOffset(problems, inPartitions("boot_app0.bin"), partitions, "boot_app0.bin");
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
        checkOffset(problems, inPartitions(*bootloader), partitions, *bootloader);
    }
    checkOffset(problems, inPartitions("sketch.bin"), partitions, "sketch.bin");
    checkOffset(problems, inPartitions("partitions.bin"), partitions, "partitions.bin");
    return problems;
}

QStringList imageProblems(const PackConfig &config, const QMap<QString, qint64> &sizes)
{
    QStringList problems;
    for (auto image = sizes.cbegin(); image != sizes.cend(); ++image) {
        const QString &name = image.key();
        const quint64 size = quint64(qMax<qint64>(image.value(), 0));
        QString offsetText;
        if (name == QLatin1String("boot_app0.bin"))
            offsetText = config.boot_app0_offset;
        else if (name.startsWith(QLatin1String("bootloader_")))
            offsetText = config.bootloader_offset;
        else if (name == QLatin1String("sketch.bin"))
            offsetText = config.sketch_offset;
        else if (name == QLatin1String("partitions.bin"))
            offsetText = config.partitions_offset;
        else if (name == QLatin1String("spiffs.bin"))
            offsetText = config.spiff_offset;
        else
            continue;
        if (name == QLatin1String("spiffs.bin")) {
            const quint64 partition = configNumber(config.spiff_size);
            if (size == 0)
                problems << QStringLiteral("The filesystem image spiffs.bin is empty.");
            else if (size > partition)
                problems << QStringLiteral("The filesystem image spiffs.bin (%1 bytes) is larger "
                                           "than its partition (\"spiff_size\" %2 bytes).")
                                .arg(size)
                                .arg(partition);
            continue;
        }
        const quint64 offset = configNumber(offsetText);
        if (offset + size > FlashSize)
            problems << QStringLiteral("%1 (%2 bytes at %3) would end beyond the flash (16 MiB).")
                            .arg(name)
                            .arg(size)
                            .arg(hexText(offset));
    }
    return problems;
}

QVector<PackNeed> packRoadNeeds(int generation, bool littleFs, bool has80MHzBootloader)
{
    QVector<PackNeed> needs{ { "uploadtool.exe", "the flash tool" },
        { "boot_app0.bin", "an image of the firmware write" },
        { "sketch.bin", "an image of the firmware write" },
        { "partitions.bin", "an image of the firmware write" } };
    // Only generation 1 takes the 80 MHz bootloader, when the pack has it.
    if (!(generation == 1 && has80MHzBootloader))
        needs.append(PackNeed{ "bootloader_dio_40m.bin", "the bootloader of the firmware write" });
    if (littleFs) {
        needs.append(PackNeed{ "spiffs.bin", "the LittleFS image written to the device" });
        if (generation == 2)
            needs.append(PackNeed{ "mklittlefs.exe", "the LittleFS image tool" });
    } else {
        needs.append(PackNeed{ "mkspiffs.exe", "the SPIFFS image tool" });
    }
    if (generation == 1)
        needs.append(
            PackNeed{ littleFs ? "spiff/conf/static_config.json" : "spiff/static_config.json",
                "the identity file of the device" });
    return needs;
}

QString identityRoadProblem(int generation, bool littleFs)
{
    if (generation != 1 || !littleFs)
        return QString();
    return QStringLiteral("Generation 1 with LittleFS cannot give the device its identity: the "
                          "pack's ready-made image is written unchanged. Choose SPIFFS.");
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
