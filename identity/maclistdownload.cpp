#include "identity/maclistdownload.h"

#include "identity/maclist.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

MacListDownload::MacListDownload(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_reply)
            m_reply->abort();
    });
}

void MacListDownload::start(const QUrl &url, const QString &path, int timeoutMs)
{
    abort();
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    m_path = path;
    m_reply = m_manager->get(QNetworkRequest(url));
    m_deadline.start(timeoutMs);
    connect(m_reply, &QNetworkReply::finished, this, [this, reply = m_reply.data()] {
        m_deadline.stop();
        reply->deleteLater();
        m_reply = nullptr;
        const bool received = reply->error() == QNetworkReply::NoError;
        const QByteArray body = received ? reply->readAll() : QByteArray();
        bool stored = false;
        if (received && isMacListDocument(body)) {
            QSaveFile copy(m_path);
            stored =
                copy.open(QIODevice::WriteOnly) && copy.write(body) == body.size() && copy.commit();
        }
        emit finished(stored, stored ? QString() : reply->errorString());
    });
}

void MacListDownload::abort()
{
    m_deadline.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

bool MacListDownload::isRunning() const
{
    return m_reply;
}
