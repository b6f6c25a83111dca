#ifndef MACLIST_H
#define MACLIST_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// Address of the MAC list on the server whose base address is given, or on the maker's
// server when none is; a base with or without a trailing slash gives the same address.
QUrl macListUrl(const QString &serverBase);

// Whether a downloaded body may become the local MAC list: a JSON object with at least
// one member whose value is an object holding a "mac_address" array. Other members may
// be anything: one bad entry does not block the good ones. A portal page, a cut-off
// transfer, "{}" or an error object from the server is not a list.
bool isMacListDocument(const QByteArray &body);

// Whether text is a MAC address in the usual form: six pairs of hex digits with colons.
bool isMacAddress(const QString &text);
// The Wi-Fi (element 0) and Ethernet (element 1) addresses of a MAC list entry, when its
// "mac_address" is an array whose first two elements are MAC addresses; false otherwise
// (the outputs are then left empty).
bool macAddressesOf(const QJsonObject &entry, QString *wifiMac, QString *ethMac);

// The entry stored under devId in a MAC list document, or an empty object. The key is
// compared exactly; a top level or entry that is not an object counts as empty.
// found, when given, tells whether the document has a member named devId at all.
QJsonObject lookupMacEntry(
    const QByteArray &listDocument, const QString &devId, bool *found = nullptr);

// The entry stored under devId in the MAC list file at listPath, as lookupMacEntry gives
// it; a missing or unreadable file reads as an empty list.
QJsonObject readMacEntry(const QString &listPath, const QString &devId);

#endif // MACLIST_H
