/*
 * Shares one download per local path through a static table of guarded pointers: a caller gets the
 * running one, or a new one that leaves the table and deletes itself once finished.
 */
#include "identity/sharedmaclist.h"

#include "identity/maclistdownload.h"

#include <QHash>
#include <QPointer>

MacListDownload *sharedMacListDownload(const QUrl &url, const QString &path, int timeoutMs)
{
    // Everything runs on the GUI thread: no lock is needed.
    static QHash<QString, QPointer<MacListDownload>> running;
    const QPointer<MacListDownload> current = running.value(path);
    if (current && current->isRunning())
        return current;

    auto *download = new MacListDownload;
    running.insert(path, download);
    QObject::connect(download, &MacListDownload::finished, download, [download, path] {
        // A newer download for the same path may already hold this entry.
        if (running.value(path) == download)
            running.remove(path);
        download->deleteLater();
    });
    download->start(url, path, timeoutMs);
    return download;
}
