/*
 * Points one test's data and settings at a temporary folder. Off Windows, the constructor saves
 * XDG_DATA_HOME and XDG_CONFIG_HOME, points them at data and config subfolders, and moves the
 * native QSettings path there; the destructor restores the saved variables. On Windows, the
 * program's data folder and registry key are wiped instead, both at construction and at
 * destruction.
 */
#include "support/testenvironment.h"

#include "ui/settingskeys.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#ifdef Q_OS_WIN
namespace {
void forgetProgramState(const QString &dataFolder)
{
    QDir(dataFolder).removeRecursively();
    // The key is built from the same organisation and application names that QSettings uses for
    // the program under HKEY_CURRENT_USER.
    QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + Settings::OrganisationName + "\\" +
            Settings::ApplicationName,
        QSettings::NativeFormat)
        .clear();
}
} // namespace
#endif

TestEnvironment::TestEnvironment()
    : m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    // The folders are made up front so that everything the test writes has a place to go.
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
#ifdef Q_OS_WIN
    forgetProgramState(dataFolder());
#else
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    // QSettings objects created after this call read and write the native store under configHome.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
#endif
}

TestEnvironment::~TestEnvironment()
{
#ifdef Q_OS_WIN
    forgetProgramState(dataFolder());
#else
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
#endif
}

QString TestEnvironment::dataHome() const
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    return m_dir.path() + "/data";
#endif
}

QString TestEnvironment::settingsFile() const
{
    return configHome() + "/" + Settings::OrganisationName + "/" + Settings::ApplicationName +
        ".conf";
}
