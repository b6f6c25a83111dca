/*
 * Judges a firmware pack without unpacking it. checkPack first requires a readable file and
 * records its summary, then reads the ZIP directory through readPackDirectory and turns each
 * unsafe, linked, duplicated or oversized entry into a problem sentence. Only when nothing is
 * refused yet does damagedEntries decompress every entry to test its CRC. kesto.conf is then read
 * alone and its problems and boot check gathered; its parsed config is kept only when it has no
 * problems. The road's needed entries are looked up and their declared sizes passed with that
 * config to imageProblems, and the result is ok only when no sentence was gathered.
 */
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

#include <optional>

namespace {

// kesto.conf is a few hundred bytes; anything much larger is not one.
constexpr qint64 KestoConfLimit = 1024 * 1024;

// Hashes the whole file once, and an unreadable file gives an empty summary, which checkPack
// reports as "cannot be read"; only the first 12 hex digits are shown, e.g. a 3000000-byte
// pack.zip gives "pack.zip, 3000000 bytes, SHA-256 " and 12 digits.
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

// The entries whose data cannot be read whole or fails its CRC check.
QStringList damagedEntries(const QString &packFile)
{
    QStringList problems;
    QuaZip zip(packFile);
    // A file QuaZip cannot open yields no problems here; checkPack calls this only after the
    // directory was read.
    if (!zip.open(QuaZip::mdUnzip))
        return problems;
    // One 256 KiB buffer serves every entry: the data is read only to drive decompression to the
    // end, never kept.
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        bool sound = file.open(QIODevice::ReadOnly);
        while (sound) {
            const qint64 got = file.read(buffer.data(), buffer.size());
            // A negative read marks the entry damaged; zero is the normal end of its data.
            if (got <= 0) {
                sound = got == 0;
                break;
            }
        }
        if (sound) {
            // The CRC verdict of an entry read to its end comes from closing it, so the error is
            // taken after close(), not after the last read.
            file.close();
            sound = file.getZipError() == UNZ_OK;
        }
        if (!sound)
            problems << QStringLiteral("The entry \"%1\" is damaged: its data fails its check.")
                            .arg(zip.getCurrentFileName());
    }
    return problems;
}

} // namespace

// Returns at once, with one problem, for a missing, unreadable or non-ZIP file; past that every
// problem found is gathered, so one call reports them all.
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

    // The archive's directory, read by the job's own rule.
    const qint64 limit = sizeLimit;
    const PackDirectory directory = readPackDirectory(packFile, limit);
    if (!directory.readable) {
        QuaZip zip(packFile);
        // Opening succeeds when QuaZip finds an archive at all, which tells a damaged list of
        // entries from a file that is not a ZIP.
        check.problems << (zip.open(QuaZip::mdUnzip)
                ? QStringLiteral("The pack's list of entries is damaged.")
                : QStringLiteral("The pack is not a readable ZIP archive."));
        return check;
    }
    for (const QString &name : directory.unsafe)
        check.problems
            << QStringLiteral("The entry \"%1\" would land outside the pack folder.").arg(name);
    for (const QString &name : directory.links)
        check.problems << QStringLiteral("The entry \"%1\" is a symbolic link.").arg(name);
    // The closing sentence is added once and only for unsafe names or links; duplicates and size
    // carry their own wording, so they come after this test.
    if (!check.problems.isEmpty())
        check.problems << QStringLiteral("A pack with such an entry is refused whole.");
    for (const QString &path : directory.duplicates)
        check.problems << QStringLiteral("Two entries would be written to \"%1\": the pack is "
                                         "refused whole.")
                              .arg(path);
    if (directory.tooLarge)
        check.problems
            << QStringLiteral("The pack would expand beyond the limit of %1 bytes.").arg(limit);

    QSet<QString> files;
    bool hasFilesystemSource = false;
    for (const PackEntry &entry : directory.entries) {
        // Folders are left out, so a spiff/ folder entry with no file under it does not count as a
        // filesystem source.
        if (!entry.folder)
            files.insert(entry.path);
        if (!entry.folder && entry.path.startsWith(QLatin1String("spiff/")))
            hasFilesystemSource = true;
    }

    // Every entry's data against its CRC, as the job's extraction checks it; not for a pack
    // that is refused already, whose sizes may be anything.
    if (check.problems.isEmpty())
        check.problems << damagedEntries(packFile);

    // kesto.conf and its values.
    std::optional<PackConfig> config;
    const PackEntry *kestoEntry = directory.find(QStringLiteral("kesto.conf"));
    // The declared size is tested before reading, so an oversized kesto.conf is never read into
    // memory.
    if (!kestoEntry) {
        check.problems << QStringLiteral("The pack holds no kesto.conf.");
    } else if (kestoEntry->declaredSize > quint64(KestoConfLimit)) {
        check.problems << QStringLiteral("kesto.conf is too large to be a pack's kesto.conf.");
    } else {
        QByteArray content;
        QuaZip zip(packFile);
        bool read = zip.open(QuaZip::mdUnzip) && zip.setCurrentFile(kestoEntry->name);
        if (read) {
            QuaZipFile file(&zip);
            read = file.open(QIODevice::ReadOnly);
            if (read) {
                content = file.readAll();
                file.close();
                // As in damagedEntries, the CRC result is known only after close().
                read = file.getZipError() == UNZ_OK;
            }
        }
        if (!read) {
            check.problems << QStringLiteral(
                "kesto.conf cannot be read from the pack: its entry is damaged.");
        } else {
            const QStringList problems = kestoConfProblems(content);
            check.problems << problems
                           << bootCheckProblems(content, requireBootCheck, &check.bootCheck);
            // A kesto.conf with any problem leaves config empty, and the image checks below are
            // then skipped.
            if (problems.isEmpty())
                config = packConfigFrom(content);
        }
    }

    // What the chosen road runs and writes.
    const QString road = identityRoadProblem(generation, littleFs);
    if (!road.isEmpty())
        check.problems << road;
    // Whether this bootloader is present changes which entries packRoadNeeds asks for.
    const bool has80MHz = files.contains(QStringLiteral("bootloader_qio_80m.bin"));
    QMap<QString, qint64> sizes;
    for (const PackNeed &need : packRoadNeeds(generation, littleFs, has80MHz)) {
        const PackEntry *entry = directory.find(need.name);
        if (!entry) {
            check.problems
                << QStringLiteral("The pack holds no %1 (%2).").arg(need.name, need.what);
            continue;
        }
        // The declared size is capped at twice FlashSize before the signed cast, so a huge quint64
        // cannot turn negative and still reads as too large.
        sizes.insert(need.name, qint64(qMin<quint64>(entry->declaredSize, FlashSize * 2)));
    }
    // Only the SPIFFS road needs files under spiff/ to build its image.
    if (!littleFs && !hasFilesystemSource)
        check.problems << QStringLiteral(
            "The pack holds no spiff/ folder to build the SPIFFS image from.");
    // The images as the job will find them: inside the flash, a filesystem image that fits.
    if (config)
        check.problems << imageProblems(*config, sizes);

    check.ok = check.problems.isEmpty();
    return check;
}
