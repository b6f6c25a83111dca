#ifndef PACK_H
#define PACK_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <optional>

// Flash offsets and filesystem image size of one firmware pack, as read from its
// "kesto.conf". Every value is text, empty when absent or not a JSON string.
struct PackConfig {
    QString spiff_offset;
    QString spiff_size;
    QString boot_app0_offset;
    QString bootloader_offset;
    QString sketch_offset;
    QString partitions_offset;
};

// Why unpackPack refused or failed.
enum class UnpackFailure {
    None,
    // The earlier job's pack could not be removed, or the pack not copied into the work folder.
    Copy,
    // An entry would land outside the pack folder (a ".." or absolute name, a symbolic link).
    UnsafeEntry,
    // The entries declare more bytes than the size limit (a "pack bomb").
    TooLarge,
    // The entries would not fit into the free space of the work folder's disk.
    NoSpace,
    // The archive cannot be read or an entry cannot be extracted (damaged, not a ZIP, empty).
    Extract,
    // Two entries would be written to the same file (names that differ only in letter case,
    // in "./" steps or in the kind of slash count as the same).
    DuplicateEntry,
    // An entry's data fails its check (CRC): the archive is damaged.
    Damaged,
    // The disk ran out of space while the pack was copied or extracted.
    DiskFull,
};

// The flash of the devices the packs are for: nothing may be written past it.
constexpr quint64 FlashSize = quint64(16) << 20; // 16 MiB

// How many bytes the entries of a pack may declare together, unless the settings say otherwise.
constexpr qint64 DefaultPackSizeLimit = qint64(1) << 30; // 1 GiB

// Whether an entry name of a pack is written inside the pack folder on every platform:
// relative, without a drive and without a ".." step (backslashes count as separators).
bool packEntryStaysInside(const QString &entryName);

// Where an entry is written inside the pack folder: backslashes as "/", without "." steps,
// empty steps or a trailing "/". "./kesto.conf" and "kesto.conf" are the same file.
QString packEntryPath(const QString &entryName);

// Adds amount to sum unless the sum would pass cap (sum <= cap on entry); false then, and
// sum is left as it was. Declared sizes are 64-bit numbers chosen by whoever made the
// archive: the sum never wraps around.
bool addWithin(qint64 &sum, quint64 amount, qint64 cap);

// One entry of a pack's directory.
struct PackEntry {
    QString name; // as stored
    QString path; // packEntryPath(name)
    quint64 declaredSize = 0;
    bool folder = false;
};

// A pack's directory as the job and the pack check both read it: the one rule for which
// entries are refused.
struct PackDirectory {
    bool readable = false; // the archive and its whole directory could be read
    QVector<PackEntry> entries;
    QStringList unsafe; // names that would land outside the pack folder
    QStringList links; // names of symbolic links
    QStringList duplicates; // paths that more than one entry would write
    qint64 declared = 0; // the declared sizes added up, stopped at the limit
    bool tooLarge = false; // they add up to more than the limit

    // The first reason to refuse the pack, in the order the job gives them; None if none.
    UnpackFailure refusal() const;
    // The entry written to path (packEntryPath form), or nullptr.
    const PackEntry *find(const QString &path) const;
};

// Reads the directory of the archive at zipPath once, adding the declared sizes up to
// sizeLimit.
PackDirectory readPackDirectory(const QString &zipPath, qint64 sizeLimit);

// The SHA-256 of every file an extraction wrote, by path inside the pack folder, and the
// folders it made: what the files must hold as long as they are used.
struct PackManifest {
    QMap<QString, QByteArray> files; // path -> SHA-256 (raw bytes)
    QStringList folders;
    qint64 bytes = 0; // the files' sizes added up
};

// Extracts the archive at zipPath (already the caller's own copy) into packFolder, which
// must not exist, after reading its directory: refused whole (see unpackPack) when an entry
// is unsafe or written twice, the sizes pass sizeLimit, or they do not fit on the disk.
// Every entry's data is checked against its CRC; a failing one makes the pack Damaged.
// Fills *manifest when given. On failure nothing is left of packFolder.
UnpackFailure extractPack(const QString &zipPath, const QString &packFolder, qint64 sizeLimit,
    PackManifest *manifest = nullptr);

// The pack's own programs, made runnable after they are placed on Linux.
void makePackToolsRunnable(const QString &packFolder);

// Copies packFile to workFolder + "/pack.zip" and unpacks it into workFolder + "/pack",
// after removing what an earlier job left there. Before anything is extracted the
// archive's directory is read once: a pack with an entry that would land outside the
// pack folder or that two entries would write, whose entries declare more than sizeLimit
// bytes together, or that would not fit into the free space of the work folder's disk is
// refused whole. Returns false, with the reason in *failure when given, and leaves neither
// a pack folder nor the pack's copy, when a step fails; *failure is UnpackFailure::None on
// success. *packSha256, when given, is the SHA-256 of the copy: exactly the bytes unpacked.
bool unpackPack(const QString &packFile, const QString &workFolder,
    UnpackFailure *failure = nullptr, qint64 sizeLimit = DefaultPackSizeLimit,
    QByteArray *packSha256 = nullptr);

// Reads workFolder + "/pack/kesto.conf". Fails only when that file is missing.
std::optional<PackConfig> readPackConfig(const QString &workFolder);
// The values of a kesto.conf's content, as readPackConfig reads them.
PackConfig packConfigFrom(const QByteArray &kestoConf);

// Whether text is a number as kesto.conf gives offsets and sizes: decimal, or 0x-hexadecimal.
// ASCII digits only; no sign, no blanks, nothing else. Anything else could reach the tools'
// command lines as an option of its own (an offset "--erase-all", for instance). A decimal
// with a leading zero ("065536") is refused: tools read it as octal. So is a value past 32
// bits. *value, when given, receives the number.
bool isConfigNumber(const QString &text, quint64 *value = nullptr);

// The value of a text that isConfigNumber accepts; 0 otherwise.
quint64 configNumber(const QString &text);

// Problems of a kesto.conf, in plain words, one per problem (empty when it is fine): the
// document does not parse or its top level is not an object; "spiff.bin", "spiff_size",
// "partitions"/"boot_app0.bin", "partitions"/"sketch.bin", "partitions"/"partitions.bin" or
// the bootloader offset (the first present of the four bootloader keys, in the order
// readPackConfig looks for them) missing, not a string, or not a number. Each problem names
// its key. When the list is empty, every value readPackConfig gives for it is a number.
// Besides: every offset lies inside the flash (FlashSize), "spiff_size" is not 0, and the
// filesystem partition ("spiff.bin" + "spiff_size") ends inside the flash.
QStringList kestoConfProblems(const QByteArray &kestoConf);

// Problems of the images a job writes, given their sizes by file name ("boot_app0.bin", the
// bootloader's file name, "sketch.bin", "partitions.bin", "spiffs.bin"; a name not given is
// not looked at): an image that would end past the flash; a filesystem image that is empty
// or larger than "spiff_size". The values of config must have passed kestoConfProblems.
QStringList imageProblems(const PackConfig &config, const QMap<QString, qint64> &sizes);

// One file a road of the job needs in the pack, with what it is for.
struct PackNeed {
    QString name; // path inside the pack folder
    QString what;
};

// What a job of the given generation and filesystem road needs in the pack: the flash tool,
// the four images (the 80 MHz bootloader instead of the 40 MHz one when generation 1 has it),
// the image tool of the road, the LittleFS image, the identity file of generation 1. The
// pack check and the job use this one list.
QVector<PackNeed> packRoadNeeds(int generation, bool littleFs, bool has80MHzBootloader);

// Why a generation 1 job on this road cannot give the device its identity, or empty: on
// LittleFS the pack's ready-made image is written unchanged, without the identity file.
QString identityRoadProblem(int generation, bool littleFs);

// The identity file of an unpacked pack: "/pack/spiff/conf/static_config.json" for
// LittleFS, "/pack/spiff/static_config.json" otherwise.
QString staticConfigPath(const QString &workFolder, bool lfs_selected);

// Sets "serial_number", "wifi_mac" and "eth_mac" in the identity file at path,
// keeping every other member, and swaps the new file in. Returns false when the file
// is missing or the new one could not be written; the old file is then unchanged.
bool updateStaticConfig(const QString &path, const QString &serialNumber, const QString &wifiMac,
    const QString &ethMac);

#endif // PACK_H
