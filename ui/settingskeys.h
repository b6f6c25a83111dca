#ifndef SETTINGSKEYS_H
#define SETTINGSKEYS_H

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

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

// Whether the stored LockedKey locks the bench: only "true" (in any case) or 1 does. Any
// other text, "no" or "off" for instance, leaves the bench free.
inline bool isLocked(const QVariant &stored)
{
    const QString text = stored.toString().trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
        text == QLatin1String("1");
}

// The position in BaudRates stored under BaudKey, or -1 when what is stored is not one
// (not a whole number, or beyond the list).
inline int storedBaudIndex(const QVariant &stored)
{
    bool ok = false;
    const int index = stored.toString().trimmed().toInt(&ok);
    return ok && index >= 0 && index < BaudRates.size() ? index : -1;
}

// The device generation a bench has stored, read the same way by every window: VersionKey
// when it holds 1 or 2; otherwise the generation FileSystemKey is coupled with (1 SPIFFS:
// generation 1, 0 LittleFS: generation 2); otherwise 2. The filesystem always follows the
// generation (1: SPIFFS, 2: LittleFS), whatever FileSystemKey holds.
inline int storedGeneration(const QSettings &settings)
{
    const QString version = settings.value(VersionKey).toString().trimmed();
    if (version == QLatin1String("1") || version == QLatin1String("2"))
        return version.toInt();
    const QString fileSystem = settings.value(FileSystemKey).toString().trimmed();
    if (fileSystem == QLatin1String("1"))
        return 1;
    return 2;
}

// The program's identity towards the settings store, as every front end sets it.
inline void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(OrganisationName);
    QCoreApplication::setOrganizationDomain(OrganisationDomain);
    QCoreApplication::setApplicationName(ApplicationName);
}
} // namespace Settings

#endif // SETTINGSKEYS_H
