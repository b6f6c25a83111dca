#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QString>

// The program's identity towards the settings store and its keys.
namespace Settings {
inline const QString OrganisationName = QStringLiteral("ombreltessiworks.com");
inline const QString OrganisationDomain = QStringLiteral("ombreltessiworks.com");
inline const QString ApplicationName = QStringLiteral("ZoradEdor");

inline const QString PortKey = QStringLiteral("settings/port");
inline const QString BaudKey = QStringLiteral("settings/baud");
inline const QString FileKey = QStringLiteral("settings/file");
// Base address of the maker's server (MAC list); read only, set by hand when needed.
inline const QString ServerKey = QStringLiteral("settings/server");
// Bytes a firmware pack may hold unpacked; read only, set by hand when a pack needs more
// than the built-in limit.
inline const QString PackLimitKey = QStringLiteral("settings/pack_limit");
} // namespace Settings

#endif // SETTINGSKEYS_H
