/*
 * Reads the bench's values from the QSettings store. Each pack limit keeps its default unless the
 * stored value converts to a positive number. readBenchSettings fills a BenchSettings with the MAC
 * list address and then the pack values through refreshPackSettings, which can be called again
 * later to pick up values changed since.
 */
#include "app/benchsettings.h"

#include "identity/maclist.h"
#include "ui/settingskeys.h"

#include <QSettings>

qint64 packSizeLimit()
{
    bool ok = false;
    const qint64 limit = QSettings().value(Settings::PackLimitKey).toLongLong(&ok);
    // A missing key, text that is not a number, zero or a negative value all give
    // DefaultPackSizeLimit, while "4096" gives 4096 bytes.
    return ok && limit > 0 ? limit : DefaultPackSizeLimit;
}

// Settings::PackCacheLimitKey when it holds a positive number of bytes, else the default.
qint64 packCacheLimit()
{
    bool ok = false;
    const qint64 limit = QSettings().value(Settings::PackCacheLimitKey).toLongLong(&ok);
    return ok && limit > 0 ? limit : DefaultPackCacheLimit;
}

QUrl macListUrl()
{
    return macListUrl(QSettings().value(Settings::ServerKey).toString());
}

BenchSettings readBenchSettings()
{
    BenchSettings settings;
    settings.macListUrl = macListUrl();
    refreshPackSettings(settings);
    return settings;
}

void refreshPackSettings(BenchSettings &settings)
{
    settings.packSizeLimit = packSizeLimit();
    settings.packCacheLimit = packCacheLimit();
    // A missing key reads as false, so the boot check is required only when the store says so.
    settings.requireBootCheck = QSettings().value(Settings::RequireBootCheckKey, false).toBool();
}
