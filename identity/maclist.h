#ifndef MACLIST_H
#define MACLIST_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// Address of the MAC list on the maker's server. The base address is read from the
// settings key "settings/server" when present, otherwise the maker's default.
QUrl macListUrl();

// The entry stored under devId in a MAC list document, or an empty object. The key is
// compared exactly; a top level or entry that is not an object counts as empty.
QJsonObject lookupMacEntry(const QByteArray &listDocument, const QString &devId);

#endif // MACLIST_H
