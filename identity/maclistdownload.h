#ifndef MACLISTDOWNLOAD_H
#define MACLISTDOWNLOAD_H

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches the MAC list and, when the body is a MAC list, swaps it in at path whole (QSaveFile).
// Runs on the reply's signals and a single-shot timer: nothing waits or nests an event loop.
// finished() always comes from the event loop, never from within start(); a receiver may
// delete the object from its slot.
class MacListDownload : public QObject {
    Q_OBJECT

public:
    explicit MacListDownload(QObject *parent = nullptr);
    // timeoutMs: the transfer's time limit (the network layer has none of its own).
    // A download still under way is abandoned first, without its finished().
    void start(const QUrl &url, const QString &path, int timeoutMs);
    // Stops a download under way; finished() is then not emitted.
    void abort();
    bool isRunning() const;

signals:
    // stored: the local copy was replaced. failure: when not stored, what happened, in plain
    // words for a technician: the HTTP status and its text ("the server answered 404 Not Found"),
    // the network error ("connection refused", "no answer within 30 s", "host not found"),
    // "the reply is not a MAC list", "the local copy could not be written".
    void finished(bool stored, const QString &failure);

private:
    void replyFinished(quint64 serial);
    void timeLimitReached();
    QString failureOf(QNetworkReply *reply, bool *haveBody) const;
    QString store(const QByteArray &body) const;

    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timer;
    QString m_path;
    int m_timeoutMs = 0;
    // Tells the current download from earlier ones whose signals may still be queued.
    quint64 m_serial = 0;
    bool m_timedOut = false;
    bool m_answered = false;
};

#endif // MACLISTDOWNLOAD_H
