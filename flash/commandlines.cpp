#include "flash/commandlines.h"

#include <QFileInfo>

namespace {

// Positions 1 to 15 of both flash tool lists, up to the flash frequency.
QStringList uploadToolHead(const QString &portName, const QString &baudText)
{
    return { "--chip", "esp32", "--port", portName, "--baud", baudText, "--before", "default_reset",
        "--after", "hard_reset", "write_flash", "-z", "--flash_mode", "dio", "--flash_freq" };
}

} // namespace

QString cleanPortName(QString portData)
{
#ifndef Q_OS_WIN
    // A path (a device node, or a USB socket under /dev/serial/by-path) is opened as it is.
    if (portData.startsWith(QLatin1Char('/')))
        return portData;
#endif
    return portData.remove('\\').remove('.');
}

QStringList imageToolArgs(const QString &T, const QString &spiff_size)
{
    return { "-c", T + "/pack/spiff", "-p", "256", "-b", "4096", "-s", spiff_size,
        T + "/pack/spiffs.bin" };
}

QStringList flashToolArgs(const QString &T, const PackConfig &config, const QString &portName,
    const QString &baudText, int device_version, QList<ToolImage> *images)
{
    // Only generation 1 devices take the 80 MHz bootloader, and only when the pack has it.
    QString flashFreq = "40m";
    QString bootloader = T + "/pack/bootloader_dio_40m.bin";
    if (device_version == 1) {
        const QString qio80 = T + "/pack/bootloader_qio_80m.bin";
        if (QFileInfo::exists(qio80)) {
            flashFreq = "80m";
            bootloader = qio80;
        }
    }
    const QList<ToolImage> written = { { config.boot_app0_offset, T + "/pack/boot_app0.bin" },
        { config.bootloader_offset, bootloader }, { config.sketch_offset, T + "/pack/sketch.bin" },
        { config.partitions_offset, T + "/pack/partitions.bin" } };
    if (images)
        *images = written;
    QStringList arguments =
        uploadToolHead(portName, baudText) + QStringList{ flashFreq, "--flash_size", "detect" };
    for (const ToolImage &image : written)
        arguments << image.offset << image.file;
    return arguments;
}

QStringList filesystemUploadArgs(const QString &T, const QString &spiff_offset,
    const QString &portName, const QString &baudText, QList<ToolImage> *images)
{
    if (images)
        *images = { { spiff_offset, T + "/pack/spiffs.bin" } };
    return uploadToolHead(portName, baudText) +
        QStringList{ "40m", "--flash_size", "detect", spiff_offset, T + "/pack/spiffs.bin" };
}
