#include "identity/maclist.h"

#include "app/mainwindow.h"
#include "runner/console.h"
#include "ui/settingskeys.h"
#include "ui_mainwindow.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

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
    return error.error == QJsonParseError::NoError && document.isObject();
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

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(macListUrl()));

    // The network layer has no time limit of its own: a server that accepts the
    // connection and never answers would hold the flash job forever.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);

    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        deadline.start(mac_download_timeout_ms);
        loop.exec();
    }
    deadline.stop();

    const bool received = reply->error() == QNetworkReply::NoError;
    const QByteArray body = received ? reply->readAll() : QByteArray();
    delete reply;

    // Only a body that reads as a list replaces the local copy, and the copy is
    // swapped in whole, so an earlier good list survives any failure here.
    bool stored = false;
    if (received && isMacListDocument(body)) {
        QSaveFile copy(maclist_path);
        stored =
            copy.open(QIODevice::WriteOnly) && copy.write(body) == body.size() && copy.commit();
    }
    if (stored)
        return true;

    qDebug() << "Error while downloading from Server";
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
