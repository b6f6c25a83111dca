#ifndef MACLISTDOWNLOAD_H
#define MACLISTDOWNLOAD_H

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// TEMPORARY stand-in until the real download lands.
class MacListDownload : public QObject {
    Q_OBJECT
public:
    explicit MacListDownload(QObject *parent = nullptr);
    void start(const QUrl &url, const QString &path, int timeoutMs);
    void abort();
    bool isRunning() const;
signals:
    void finished(bool stored, const QString &failure);

private:
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    QString m_path;
};

#endif // MACLISTDOWNLOAD_H
