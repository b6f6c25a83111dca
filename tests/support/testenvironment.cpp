#include "support/testenvironment.h"

#include "ui/settingskeys.h"

#include <QDir>
#include <QSettings>

TestEnvironment::TestEnvironment()
    : m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
{
    QDir().mkpath(dataHome());
    QDir().mkpath(configHome());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
}

TestEnvironment::~TestEnvironment()
{
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
}

QString TestEnvironment::settingsFile() const
{
    return configHome() + "/" + Settings::OrganisationName + "/" + Settings::ApplicationName +
        ".conf";
}
