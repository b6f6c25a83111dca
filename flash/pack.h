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

// Copies packFile to workFolder + "/pack.zip" and unpacks it into workFolder + "/pack".
void unpackPack(const QString &packFile, const QString &workFolder);

// Reads workFolder + "/pack/kesto.conf". Fails only when that file is missing.
std::optional<PackConfig> readPackConfig(const QString &workFolder);

// Sets "serial_number", "wifi_mac" and "eth_mac" in the identity file at path,
// keeping every other member. Returns false when the file is missing or not written.
bool updateStaticConfig(const QString &path, const QString &serialNumber, const QString &wifiMac,
    const QString &ethMac);

#endif // PACK_H
