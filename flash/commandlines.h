#ifndef COMMANDLINES_H
#define COMMANDLINES_H

#include "flash/pack.h"

#include <QList>
#include <QString>
#include <QStringList>

// Argument lists of the pack's tools. Every path is built from the work folder T;
// empty values stay in place as empty arguments so that positions never shift.

// Port name for the flash tool: every backslash, then every "." removed; on Linux a path
// ("/dev/serial/by-path/...-usb-0:1.2:1.0-port0") passes unchanged.
QString cleanPortName(QString portData);

// "/pack/mkspiffs.exe": 9 arguments.
QStringList imageToolArgs(const QString &T, const QString &spiff_size);

// One image a flash tool command line writes: its offset as kesto.conf gives it, and its file.
struct ToolImage {
    QString offset;
    QString file;
};

// "/pack/uploadtool.exe", first run: 26 arguments. With device_version 1 the
// 80 MHz bootloader is used when T + "/pack/bootloader_qio_80m.bin" exists. images, when
// given, receives the four images the list writes, in its order.
QStringList flashToolArgs(const QString &T, const PackConfig &config, const QString &portName,
    const QString &baudText, int device_version, QList<ToolImage> *images = nullptr);

// "/pack/uploadtool.exe", filesystem image: 20 arguments; images as above (one image).
QStringList filesystemUploadArgs(const QString &T, const QString &spiff_offset,
    const QString &portName, const QString &baudText, QList<ToolImage> *images = nullptr);

#endif // COMMANDLINES_H
