#include "app/benchsettings.h"

#include "identity/maclist.h"
#include "ui/settingskeys.h"

#include <QSettings>

qint64 packSizeLimit()
{
    bool ok = false;
    const qint64 limit = QSettings().value(Settings::PackLimitKey).toLongLong(&ok);
    return ok && limit > 0 ? limit : DefaultPackSizeLimit;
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
    settings.requireBootCheck = QSettings().value(Settings::RequireBootCheckKey, false).toBool();
}
