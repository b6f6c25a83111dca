#ifndef PACKCACHE_H
#define PACKCACHE_H

#include "flash/pack.h"

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// Packs unpacked once per content, for jobs that run side by side: the pack is unpacked
// into cacheFolder + "/" + its SHA-256 the first time, with a manifest of every file's
// SHA-256, and every job then copies the files into its own work folder, checking each
// copy against the manifest. A job's files are never links into the cache: a tool that
// writes into its input cannot change the cache. The cache is kept under a size limit,
// least recently used packs going first, never one a running job holds.

// How many bytes the unpacked packs of the cache may hold together, unless the settings
// say otherwise (the front end passes the value on in the job's setup).
constexpr qint64 DefaultPackCacheLimit = qint64(2) << 30; // 2 GiB

// The SHA-256 of the pack file, as lower-case hex; empty when it cannot be read. Read from
// the file at every call: a pack replaced by another of the same size and time is told apart.
QString packContentHash(const QString &packFile);

// The unpacked pack folder of packFile in the cache, unpacked now if it is not there yet.
// With ownCopySha256 (lower-case hex) packFile is the caller's own copy of the pack, holding
// exactly those bytes, and is unpacked as it is; without it the pack is first copied and
// hashed. An entry without its manifest is unpacked again. After a pack is added, the cache
// is trimmed to cacheLimit bytes. Empty on failure, with the reason in failure.
QString cachedPack(const QString &packFile, const QString &cacheFolder, UnpackFailure *failure,
    qint64 sizeLimit = DefaultPackSizeLimit, const QString &ownCopySha256 = QString(),
    qint64 cacheLimit = DefaultPackCacheLimit);

// Fills workFolder + "/pack" from an unpacked pack folder of the cache: as if the pack had
// been unpacked there. Every file is copied and its copy checked against the manifest; the
// files that do not match (changed, missing, unreadable) are listed in *mismatched. Returns
// false, leaving no pack folder, when a file does not match or a copy could not be made
// (*failure: DiskFull or Copy; None for a mismatch).
bool populatePackFolder(const QString &unpackedFolder, const QString &workFolder,
    QStringList *mismatched = nullptr, UnpackFailure *failure = nullptr);

// Removes a cache entry (given by its unpacked pack folder) whose files do not match its
// manifest: the next cachedPack unpacks the pack again.
void discardCachedPack(const QString &unpackedFolder);

// Marks the cache entry of an unpacked pack folder as used by a job until the returned lock
// goes: it is not trimmed meanwhile, by this program or another. Null when the mark could
// not be made.
std::unique_ptr<QLockFile> holdCachedPack(const QString &unpackedFolder);

// Removes entries, least recently used first, until the cache holds at most limit bytes;
// never one that is held or keepHash. Returns the number removed.
int trimPackCache(const QString &cacheFolder, qint64 limit, const QString &keepHash = QString());

// Removes what interrupted runs left in the cache: half-unpacked packs whose program has
// gone, discarded entries, stale marks of use.
void removePackCacheLeftovers(const QString &cacheFolder);

#endif // PACKCACHE_H
