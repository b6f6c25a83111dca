#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QString>
#include <QTemporaryDir>

// Gives one test its own data and settings folders: XDG_DATA_HOME and XDG_CONFIG_HOME
// point into a fresh temporary folder, and the native settings store is moved there.
// Create it before the MainWindow; the folders go away with the object.
// On Windows the data folder and the registry cannot be moved: the program's own data
// folder under %LOCALAPPDATA% and its registry key are emptied instead, when the object is
// made and when it goes (the Windows tests run one at a time in a prefix of their own).
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const { return m_dir.path(); }
    QString dataHome() const;
    QString configHome() const { return m_dir.path() + "/config"; }
    // The program's folders under dataHome().
    QString dataFolder() const { return dataHome() + "/ombrelKesto"; }
    QString tempPath() const { return dataFolder() + "/temp"; }
    QString macListPath() const { return dataFolder() + "/maclist.json"; }
    // The settings file that QSettings() uses once the program's identity is set.
    QString settingsFile() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};

#endif // TESTENVIRONMENT_H
