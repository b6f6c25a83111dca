#ifndef MACLIST_H
#define MACLIST_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// Address of the MAC list on the maker's server. The base address is read from the
// settings key "settings/server" when present, otherwise the maker's default; a base
// with or without a trailing slash gives the same address.
QUrl macListUrl();
// The same address on the server whose base address is given instead of the setting.
QUrl macListUrl(const QString &serverBase);

// Whether a downloaded body may become the local MAC list: a JSON document whose top
// level is an object. A portal page or a cut-off transfer is not.
bool isMacListDocument(const QByteArray &body);

// The entry stored under devId in a MAC list document, or an empty object. The key is
// compared exactly; a top level or entry that is not an object counts as empty.
// found, when given, tells whether the document has a member named devId at all.
QJsonObject lookupMacEntry(
    const QByteArray &listDocument, const QString &devId, bool *found = nullptr);

#endif // MACLIST_H
