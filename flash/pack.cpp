#include "flash/pack.h"

#include "app/mainwindow.h"

void MainWindow::DeleteDirFiles(QString path)
{
    Q_UNUSED(path);
}

void unpackPack(const QString &packFile, const QString &workFolder)
{
    Q_UNUSED(packFile);
    Q_UNUSED(workFolder);
}

std::optional<PackConfig> readPackConfig(const QString &workFolder)
{
    Q_UNUSED(workFolder);
    return std::nullopt;
}

bool updateStaticConfig(
    const QString &path, const QString &serialNumber, const QString &wifiMac, const QString &ethMac)
{
    Q_UNUSED(path);
    Q_UNUSED(serialNumber);
    Q_UNUSED(wifiMac);
    Q_UNUSED(ethMac);
    return false;
}
