#ifndef PACKCHECK_H
#define PACKCHECK_H

#include "flash/pack.h"

#include <QString>
#include <QStringList>

// What a look at a firmware pack found, without unpacking it and without any device.
struct PackCheck {
    bool ok = false; // no problems: a job on this road finds what it needs in the pack
    // "<file name>, <size> bytes, SHA-256 <first 12 hex digits>"; empty when the file cannot
    // be read at all.
    QString summary;
    QStringList problems; // plain sentences, one per problem
    // What the pack's boot check waits for (bootCheckDescription), or that it declares none;
    // empty when kesto.conf could not be read or its boot check has problems.
    QString bootCheck;
};

// Checks packFile for a job of the given generation (1 or 2) and filesystem road: a
// readable ZIP archive whose entries all stay inside the pack folder (no "..", no absolute
// name, no symbolic link), a kesto.conf whose offsets and filesystem size are usable
// numbers, and the images and tools the road needs. Reads only the archive's directory and
// kesto.conf, plus one pass over the file for its SHA-256. The boot check kesto.conf may
// declare must be usable; with requireBootCheck a pack that declares none is refused. The
// entries may declare sizeLimit bytes together.
PackCheck checkPack(const QString &packFile, int generation, bool littleFs,
    bool requireBootCheck = false, qint64 sizeLimit = DefaultPackSizeLimit);

#endif // PACKCHECK_H
