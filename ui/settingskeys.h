#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The program's identity towards the settings store and its keys.
namespace Settings {
inline const QString OrganisationName = QStringLiteral("ombreltessiworks.com");
inline const QString OrganisationDomain = QStringLiteral("ombreltessiworks.com");
inline const QString ApplicationName = QStringLiteral("ZoradEdor");

inline const QString PortKey = QStringLiteral("settings/port");
inline const QString BaudKey = QStringLiteral("settings/baud");
inline const QString FileKey = QStringLiteral("settings/file");
// The port's name, preferred over its position (PortKey) when the name is listed.
inline const QString PortNameKey = QStringLiteral("settings/port_name");
// Device generation (1 or 2) and filesystem choice (0: LittleFS, 1: SPIFFS).
inline const QString VersionKey = QStringLiteral("settings/version");
inline const QString FileSystemKey = QStringLiteral("settings/filesystem");
// The window's size and position (QWidget::saveGeometry).
inline const QString GeometryKey = QStringLiteral("settings/geometry");
// A locked bench: pack, generation, filesystem and baud stay as stored and cannot be
// changed in the window. Read only, set by hand by the bench engineer.
inline const QString LockedKey = QStringLiteral("settings/locked");
// Base address of the maker's server (MAC list); read only, set by hand when needed.
inline const QString ServerKey = QStringLiteral("settings/server");
// Bytes a firmware pack may hold unpacked; read only, set by hand when a pack needs more
// than the built-in limit.
inline const QString PackLimitKey = QStringLiteral("settings/pack_limit");
// A pack must declare a boot check ("boot_check" in its kesto.conf); one without is refused.
// Read only, set by hand by the bench engineer.
inline const QString RequireBootCheckKey = QStringLiteral("settings/require_boot_check");

// The baud rates offered, slowest first; a first start offers the fastest.
inline const QStringList BaudRates = { "1200", "2400", "4800", "9600", "19200", "38400", "57600",
    "115200", "921600" };
inline const QString DefaultBaud = QStringLiteral("921600");

// The program's identity towards the settings store, as every front end sets it.
inline void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(OrganisationName);
    QCoreApplication::setOrganizationDomain(OrganisationDomain);
    QCoreApplication::setApplicationName(ApplicationName);
}
} // namespace Settings

#endif // SETTINGSKEYS_H
