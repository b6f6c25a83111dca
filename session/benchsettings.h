#ifndef BENCHSETTINGS_H
#define BENCHSETTINGS_H

#include "flash/pack.h"
#include "flash/packcache.h"

#include <QUrl>

// The values a bench's jobs take from its settings and time limits. The front ends read
// them; nothing below them reads the settings store.
struct BenchSettings {
    QUrl macListUrl;
    qint64 packSizeLimit = DefaultPackSizeLimit;
    qint64 packCacheLimit = DefaultPackCacheLimit; // bytes the station's cache of packs may hold
    int macDownloadTimeoutMs = 30000;
    int imageToolTimeoutMs = 30000;
    int filesystemPauseMs = 2000; // before each filesystem attempt
    int retryLimit = 4; // failed filesystem attempts retried
    // A pack that declares no boot check is refused.
    bool requireBootCheck = false;
};

#endif // BENCHSETTINGS_H
