#ifndef PACK_H
#define PACK_H

#include <QByteArray>
#include <QString>
#include <QStringList>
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
};

// How many bytes the entries of a pack may declare together, unless the bench's settings
// say otherwise.
constexpr qint64 DefaultPackSizeLimit = qint64(1) << 30; // 1 GiB

// Whether an entry name of a pack is written inside the pack folder on every platform:
// relative, without a drive and without a ".." step (backslashes count as separators).
bool packEntryStaysInside(const QString &entryName);

// Copies packFile to workFolder + "/pack.zip" and unpacks it into workFolder + "/pack",
// after removing what an earlier job left there. Before anything is extracted the
// archive's directory is read once: a pack with an entry that would land outside the
// pack folder, whose entries declare more than sizeLimit bytes together, or that would
// not fit into the free space of the work folder's disk is refused whole. Returns false,
// with the reason in *failure when given, and leaves neither a pack folder nor the
// pack's copy, when a step fails; *failure is UnpackFailure::None on success.
bool unpackPack(const QString &packFile, const QString &workFolder,
    UnpackFailure *failure = nullptr, qint64 sizeLimit = DefaultPackSizeLimit);

// Reads workFolder + "/pack/kesto.conf". Fails only when that file is missing.
std::optional<PackConfig> readPackConfig(const QString &workFolder);
// The values of a kesto.conf's content, as readPackConfig reads them.
PackConfig packConfigFrom(const QByteArray &kestoConf);

// Whether text is a number as kesto.conf gives offsets and sizes: decimal, or 0x-hexadecimal.
// ASCII digits only; no sign, no blanks, nothing else. Anything else could reach the tools'
// command lines as an option of its own (an offset "--erase-all", for instance).
bool isConfigNumber(const QString &text);

// Problems of a kesto.conf, in plain words, one per problem (empty when it is fine): the
// document does not parse or its top level is not an object; "spiff.bin", "spiff_size",
// "partitions"/"boot_app0.bin", "partitions"/"sketch.bin", "partitions"/"partitions.bin" or
// the bootloader offset (the first present of the four bootloader keys, in the order
// readPackConfig looks for them) missing, not a string, or not a number. Each problem names
// its key. When the list is empty, every value readPackConfig gives for it is a number.
QStringList kestoConfProblems(const QByteArray &kestoConf);

// The identity file of an unpacked pack: "/pack/spiff/conf/static_config.json" for
// LittleFS, "/pack/spiff/static_config.json" otherwise.
QString staticConfigPath(const QString &workFolder, bool lfs_selected);

// Sets "serial_number", "wifi_mac" and "eth_mac" in the identity file at path,
// keeping every other member, and swaps the new file in. Returns false when the file
// is missing or the new one could not be written; the old file is then unchanged.
bool updateStaticConfig(const QString &path, const QString &serialNumber, const QString &wifiMac,
    const QString &ethMac);

#endif // PACK_H
