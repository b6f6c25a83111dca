#ifndef PACKCACHE_H
#define PACKCACHE_H

#include "flash/pack.h"

#include <QString>

// Packs unpacked once per content, for jobs that run side by side: the pack is unpacked
// into cacheFolder + "/" + its SHA-256 the first time, and every job then takes its
// files from there into its own work folder. Only what a job changes is its own copy
// (the filesystem source with the identity file, and the filesystem image); the rest is
// linked where the platform allows it, copied elsewhere.

// The SHA-256 of the pack file, as lower-case hex; empty when it cannot be read. Repeated
// calls for a file whose size and modification time are unchanged are answered from memory.
QString packContentHash(const QString &packFile);

// The unpacked pack folder of packFile in the cache, unpacked now if it is not there yet.
// Empty on failure, with the reason in failure.
QString cachedPack(const QString &packFile, const QString &cacheFolder, UnpackFailure *failure,
    qint64 sizeLimit = DefaultPackSizeLimit);

// Fills workFolder + "/pack" from an unpacked pack folder: as if the pack had been unpacked
// there. Returns false when something could not be made.
bool populatePackFolder(const QString &unpackedFolder, const QString &workFolder);

#endif // PACKCACHE_H
