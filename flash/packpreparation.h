#ifndef PACKPREPARATION_H
#define PACKPREPARATION_H

#include "flash/pack.h"
#include "flash/packcache.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLockFile;
class QObject;

// What a job's pack folder is made from.
struct PackPreparation {
    QString packFile;
    QString workFolder; // the pack lands in workFolder + "/pack"
    // When set, the pack is unpacked once per content into this folder and the job's folder
    // is filled from there; the work folder is emptied first.
    QString packCacheFolder;
    qint64 sizeLimit = DefaultPackSizeLimit;
    qint64 cacheLimit = DefaultPackCacheLimit; // bytes the cache may hold
};

// What preparing a pack came to.
struct PreparedPack {
    UnpackFailure failure = UnpackFailure::None;
    // The SHA-256 of the bytes that were unpacked (lower-case hex), whatever the pack file
    // holds by now; empty when nothing was.
    QString hash;
    // Files of the cache's unpacked copy that no longer matched its manifest: that copy was
    // discarded and the pack unpacked again.
    QStringList unpackedAgain;
    // Marks the cache entry as used by the job while it lives (not trimmed meanwhile).
    std::shared_ptr<QLockFile> hold;
};

// Makes the pack folder of a job, as unpackPack or cachedPack with populatePackFolder do;
// the reason of a failure is given (UnpackFailure::None on success). Safe to call from
// several threads at once: jobs that share a work folder take turns, and the cache is filled
// by one job at a time.
PreparedPack preparePack(const PackPreparation &preparation);

// Runs preparePack on a worker thread and calls done with its result on the GUI thread,
// unless receiver has been destroyed by then. Nothing waits for the worker.
void preparePackInBackground(const PackPreparation &preparation, QObject *receiver,
    std::function<void(const PreparedPack &)> done);

#endif // PACKPREPARATION_H
