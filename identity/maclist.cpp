#include "identity/maclist.h"

#include "app/mainwindow.h"

QUrl macListUrl()
{
    return {};
}

QJsonObject lookupMacEntry(const QByteArray &listDocument, const QString &devId)
{
    Q_UNUSED(listDocument);
    Q_UNUSED(devId);
    return {};
}

bool MainWindow::downloadMacList()
{
    return false;
}

QJsonObject MainWindow::getMacFromFile(QString dev_id)
{
    Q_UNUSED(dev_id);
    return {};
}
