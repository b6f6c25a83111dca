#include "identity/maclist.h"

#include "app/mainwindow.h"
#include "identity/maclistdownload.h"
#include "runner/console.h"
#include "ui/settingskeys.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QSettings>

namespace {
const QString DefaultServer = QStringLiteral("http://git.ombreltessiworks.com");
const QString MacListPath = QStringLiteral("/tarsel/assigned_ipaddresses/raw/master/list.json");
} // namespace

QUrl macListUrl()
{
    return macListUrl(QSettings().value(Settings::ServerKey).toString());
}

QUrl macListUrl(const QString &serverBase)
{
    QString base = serverBase.trimmed();
    if (base.isEmpty())
        base = DefaultServer;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + MacListPath);
}

bool isMacListDocument(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject list = document.object();
    for (auto member = list.constBegin(); member != list.constEnd(); ++member) {
        if (member->toObject().value(QLatin1String("mac_address")).isArray())
            return true;
    }
    return false;
}

bool isMacAddress(const QString &text)
{
    // Exactly "XX:XX:XX:XX:XX:XX": no blanks, no other separator, ASCII hex digits only.
    if (text.size() != 17)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        if (i % 3 == 2) {
            if (c != ':')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool macAddressesOf(const QJsonObject &entry, QString *wifiMac, QString *ethMac)
{
    const QJsonArray macs = entry.value(QLatin1String("mac_address")).toArray();
    const QString wifi = macs.at(0).toString();
    const QString eth = macs.at(1).toString();
    const bool valid = isMacAddress(wifi) && isMacAddress(eth);
    if (wifiMac)
        *wifiMac = valid ? wifi : QString();
    if (ethMac)
        *ethMac = valid ? eth : QString();
    return valid;
}

QJsonObject lookupMacEntry(const QByteArray &listDocument, const QString &devId, bool *found)
{
    // Anything that is not an object at the top level reads as an empty list.
    const QJsonObject list = QJsonDocument::fromJson(listDocument).object();
    const auto member = list.constFind(devId);
    if (found)
        *found = member != list.constEnd();
    if (member == list.constEnd())
        return {};
    return member->toObject();
}

bool MainWindow::downloadMacList()
{
    qDebug() << "Start downloading..";
    Console::append(ui->outputText, "Start downloading..");

    // The caller waits here for the download's end; the flash job itself runs the
    // download on its signals instead.
    MacListDownload download;
    QEventLoop loop;
    bool done = false;
    bool stored = false;
    QString failure;
    connect(&download, &MacListDownload::finished, &loop,
        [&](bool downloadStored, const QString &downloadFailure) {
            done = true;
            stored = downloadStored;
            failure = downloadFailure;
            loop.quit();
        });
    download.start(macListUrl(), maclist_path, mac_download_timeout_ms);
    if (!done)
        loop.exec();
    if (stored)
        return true;

    qDebug() << "Error while downloading from Server";
    qDebug().noquote() << failure;
    QMessageBox::information(this, tr("Error!"),
        tr("Check your internet connection and try again."), QMessageBox::Ok,
        QMessageBox::NoButton);
    Console::append(ui->outputText, "ERROR\t 100\n");
    return false;
}

QJsonObject MainWindow::getMacFromFile(QString dev_id)
{
    // A missing or unreadable copy reads as an empty list.
    QByteArray content;
    QFile file(maclist_path);
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();

    bool found = false;
    const QJsonObject entry = lookupMacEntry(content, dev_id, &found);
    if (found)
        qDebug() << "dev id found!!";
    return entry;
}
