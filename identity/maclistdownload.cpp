#include "identity/maclistdownload.h"

#include "identity/maclist.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

namespace {
// A time limit as a technician reads it: "30 s", "2.5 s", "300 ms".
QString durationText(int ms)
{
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    return QStringLiteral("%1 s").arg(QString::number(ms / 1000.0, 'g', 4));
}

// Errors below the HTTP level: nothing the server said, or no server at all.
QString networkFailure(QNetworkReply::NetworkError error, const QString &errorString)
{
    using Net = QNetworkReply;
    if (error == Net::SslHandshakeFailedError)
        return QStringLiteral("no secure connection to the server (%1)").arg(errorString);
    if (error == Net::TemporaryNetworkFailureError || error == Net::NetworkSessionFailedError ||
        error == Net::BackgroundRequestNotAllowedError)
        return QStringLiteral("the network is not available");
    static const std::pair<Net::NetworkError, const char *> failures[] = {
        { Net::HostNotFoundError, "host not found" },
        { Net::ConnectionRefusedError, "connection refused" },
        { Net::TimeoutError, "the connection timed out" },
        { Net::RemoteHostClosedError, "the server closed the connection" },
        { Net::TooManyRedirectsError, "too many redirects" },
        { Net::InsecureRedirectError, "the server redirected to a less safe address" },
        { Net::ProxyNotFoundError, "proxy not found" },
        { Net::ProxyConnectionRefusedError, "the proxy refused the connection" },
        { Net::ProxyAuthenticationRequiredError, "the proxy asks for a login" },
        { Net::ProtocolUnknownError, "the server address is not an http or https address" },
    };
    for (const auto &failure : failures) {
        if (failure.first == error)
            return QString::fromLatin1(failure.second);
    }
    return errorString;
}
} // namespace

MacListDownload::MacListDownload(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MacListDownload::timeLimitReached);
}

void MacListDownload::start(const QUrl &url, const QString &path, int timeoutMs)
{
    abort();

    m_path = path;
    m_timeoutMs = timeoutMs;
    m_timedOut = false;
    m_answered = false;
    const quint64 serial = ++m_serial;

    QNetworkRequest request(url);
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { m_answered = true; });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
        if (received > 0)
            m_answered = true;
    });
    // Queued: the result is handled, and finished() emitted, from the event loop rather
    // than inside the reply's own signal, so that a receiver may delete this object.
    connect(
        m_reply, &QNetworkReply::finished, this, [this, serial] { replyFinished(serial); },
        Qt::QueuedConnection);
    m_timer.start(timeoutMs);
}

void MacListDownload::abort()
{
    m_timer.stop();
    ++m_serial;
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

bool MacListDownload::isRunning() const
{
    return m_reply != nullptr;
}

void MacListDownload::timeLimitReached()
{
    // A reply that has just ended on its own keeps its result.
    if (!m_reply || m_reply->isFinished())
        return;
    m_timedOut = true;
    m_reply->abort();
}

void MacListDownload::replyFinished(quint64 serial)
{
    // A reply abandoned by abort() or a later start() may still have its end queued.
    if (serial != m_serial || !m_reply)
        return;
    m_timer.stop();
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;

    bool haveBody = false;
    QString failure = failureOf(reply, &haveBody);
    if (haveBody) {
        const QByteArray body = reply->readAll();
        if (!isMacListDocument(body))
            failure = QStringLiteral("the reply is not a MAC list");
        else
            failure = store(body);
    }
    reply->deleteLater();

    // Last: a receiver may delete this object.
    emit finished(failure.isEmpty(), failure);
}

QString MacListDownload::failureOf(QNetworkReply *reply, bool *haveBody) const
{
    *haveBody = false;
    if (m_timedOut) {
        return m_answered
            ? QStringLiteral("the transfer did not end within %1").arg(durationText(m_timeoutMs))
            : QStringLiteral("no answer within %1").arg(durationText(m_timeoutMs));
    }

    const QNetworkReply::NetworkError error = reply->error();
    // Codes below 200 are the connection's and the proxy's; from 200 on, the server
    // answered and its status says more than Qt's name for it.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        return networkFailure(error, reply->errorString());

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
        return QStringLiteral("the server answered %1%2")
            .arg(status.toInt())
            .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason);
    }
    if (error != QNetworkReply::NoError)
        return networkFailure(error, reply->errorString());

    *haveBody = true;
    return QString();
}

QString MacListDownload::store(const QByteArray &body) const
{
    // Swapped in whole: an earlier good copy survives any failure here.
    QSaveFile copy(m_path);
    if (copy.open(QIODevice::WriteOnly) && copy.write(body) == body.size() && copy.commit())
        return QString();
    return QStringLiteral("the local copy could not be written (%1: %2)")
        .arg(m_path, copy.errorString());
}
