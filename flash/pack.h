#ifndef PACK_H
#define PACK_H

#include <QString>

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

// Copies packFile to workFolder + "/pack.zip" and unpacks it into workFolder + "/pack",
// after removing what an earlier job left there. A pack with an entry that would land
// outside the pack folder (a ".." or absolute name, a symbolic link) is refused whole.
// Returns false, and leaves no pack folder, when the copy, the check or the extraction
// fails.
bool unpackPack(const QString &packFile, const QString &workFolder);

// Reads workFolder + "/pack/kesto.conf". Fails only when that file is missing.
std::optional<PackConfig> readPackConfig(const QString &workFolder);

// The identity file of an unpacked pack: "/pack/spiff/conf/static_config.json" for
// LittleFS, "/pack/spiff/static_config.json" otherwise.
QString staticConfigPath(const QString &workFolder, bool lfs_selected);

// Sets "serial_number", "wifi_mac" and "eth_mac" in the identity file at path,
// keeping every other member, and swaps the new file in. Returns false when the file
// is missing or the new one could not be written; the old file is then unchanged.
bool updateStaticConfig(const QString &path, const QString &serialNumber, const QString &wifiMac,
    const QString &ethMac);

#endif // PACK_H
