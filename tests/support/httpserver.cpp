#include "support/httpserver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Reason phrases for the statuses tests use; any other code gets the generic word, so 418 is sent
// as "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
} // namespace

HttpServer::HttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::accept);
    // Port 0 lets the system pick a free port, so tests running in parallel do not collide;
    // baseUrl reads the chosen port back. A failed listen aborts the test run.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("HttpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

QString HttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

QString HttpServer::refusedBaseUrl()
{
    // Take a free port from the system and give it back at once.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("HttpServer: cannot find a free port: %s", qPrintable(probe.errorString()));
    const quint16 port = probe.serverPort();
    // Once closed, nothing listens on the port, so connections are refused unless some other
    // process takes the port in the meantime.
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

void HttpServer::setReply(int status, const QByteArray &body)
{
    m_status = status;
    m_body = body;
}

void HttpServer::setRedirect(const QString &path, int status, const QString &location)
{
    m_redirects.insert(path, Redirect{ status, location });
}

void HttpServer::accept()
{
    // One newConnection signal can cover several queued connections, so the loop drains them all.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // A client that disconnects before its head is complete is dropped here. deleteLater
            // is used because the socket is still emitting this signal.
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpServer::readRequest(QTcpSocket *socket)
{
    // One request per connection: once its head is complete, further bytes are ignored.
    if (!m_pending.contains(socket))
        return;
    // A head may arrive in several pieces, so bytes build up in the buffer across readyRead calls.
    QByteArray &head = m_pending[socket];
    head += socket->readAll();
    if (!head.contains("\r\n\r\n"))
        return;

    // Request line: METHOD SP path SP version.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    // value(1) gives an empty path, not a crash, when the request line has no space. The path
    // keeps any query string exactly as sent.
    const QString path = QString::fromLatin1(requestLine.value(1));
    m_paths << path;
    // After this removal, bytes that arrive later stop at the contains check.
    m_pending.remove(socket);

    // A silent server leaves the socket open, so the client only stops at its own timeout.
    if (m_silent)
        return;
    if (m_delayMs > 0)
        QTimer::singleShot(m_delayMs, socket, [this, socket, path] { answer(socket, path); });
    else
        answer(socket, path);
}

void HttpServer::answer(QTcpSocket *socket, const QString &path)
{
    const auto redirect = m_redirects.constFind(path);
    const bool redirected = redirect != m_redirects.constEnd();
    // A redirect for the exact path wins over the configured reply and sends an empty body.
    const int status = redirected ? redirect->status : m_status;
    const QByteArray body = redirected ? QByteArray() : m_body;

    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (redirected)
        response += "Location: " + redirect->location.toUtf8() + "\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    // Written bytes are sent before the connection closes, then disconnected triggers the cleanup
    // set up in accept.
    socket->disconnectFromHost();
}
