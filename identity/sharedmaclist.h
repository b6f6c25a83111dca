#ifndef SHAREDMACLIST_H
#define SHAREDMACLIST_H

#include <QString>
#include <QUrl>

class MacListDownload;

// The download of the MAC list into path that is under way, joined by every job that needs
// the list at the same time, so that the list is fetched and its local copy replaced once;
// a new download is started when none runs. It deletes itself after its finished signal.
// A job that no longer waits for it disconnects; it never aborts a download others share.
MacListDownload *sharedMacListDownload(const QUrl &url, const QString &path, int timeoutMs);

#endif // SHAREDMACLIST_H
