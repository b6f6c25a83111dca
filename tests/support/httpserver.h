#ifndef HTTPSERVER_H
#define HTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP server on 127.0.0.1 for tests, on a port chosen at run time. It reads
// each connection's request head, records the path, answers once with the configured
// reply and closes the connection. Settings apply to requests that arrive later.
class HttpServer : public QObject {
    Q_OBJECT

public:
    explicit HttpServer(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>", without a trailing slash.
    QString baseUrl() const;
    // The base address of a port on 127.0.0.1 where nobody listens: connections are refused.
    static QString refusedBaseUrl();

    // Status and body of every later answer (200 and an empty body at first).
    void setReply(int status, const QByteArray &body);
    // Waits this long after a request has arrived before answering.
    void setDelay(int ms) { m_delayMs = ms; }
    // Accepts connections and reads requests but never answers nor closes.
    void setSilent(bool silent) { m_silent = silent; }
    // Answers requests for path with status (301, 302, ...), a Location header with
    // location and no body; other paths still get the configured reply.
    void setRedirect(const QString &path, int status, const QString &location);

    int requestCount() const { return m_paths.size(); }
    // Paths of the requests in the order they arrived.
    QStringList paths() const { return m_paths; }

private:
    void accept();
    void readRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QString &path);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QStringList m_paths;
    int m_status = 200;
    QByteArray m_body;
    int m_delayMs = 0;
    bool m_silent = false;
    struct Redirect {
        int status;
        QString location;
    };
    QHash<QString, Redirect> m_redirects;
};

#endif // HTTPSERVER_H
