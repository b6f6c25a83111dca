#ifndef APP_BENCHSETTINGS_H
#define APP_BENCHSETTINGS_H

#include "session/benchsettings.h"

#include <QUrl>

// What the front ends read from the settings store for their jobs. Needs the program's
// identity set first (Settings::setApplicationIdentity).

// Settings key "settings/pack_limit" (bytes) when it holds a positive number, else
// DefaultPackSizeLimit.
qint64 packSizeLimit();
// The MAC list on the server of "settings/server" when present, else on the maker's server.
QUrl macListUrl();
// The bench's values, with the default time limits.
BenchSettings readBenchSettings();
// The values that decide whether a pack is usable, as the settings hold them now.
void refreshPackSettings(BenchSettings &settings);

#endif // APP_BENCHSETTINGS_H
