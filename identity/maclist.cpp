/*
 * Finds a device's entry in the MAC list. macListUrl builds the download address,
 * isMacListDocument decides whether a downloaded body may replace the local copy, and readMacEntry
 * or lookupMacEntry give the object stored under a device id. macAddressesOf then takes the first
 * two elements of its array and accepts them only as a pair of well-formed addresses. Unreadable
 * input yields an empty object, not an error.
 */
#include "identity/maclist.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
const QString DefaultServer = QStringLiteral("http://git.ombreltessiworks.com");
const QString MacListPath = QStringLiteral("/tarsel/assigned_ipaddresses/raw/master/list.json");
} // namespace

QUrl macListUrl(const QString &serverBase)
{
    QString base = serverBase.trimmed();
    if (base.isEmpty())
        base = DefaultServer;
    // Every trailing slash goes, so "host/" and "host//" both give host followed by MacListPath.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + MacListPath);
}

bool isMacListDocument(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject list = document.object();
    for (auto member = list.constBegin(); member != list.constEnd(); ++member) {
        // toObject gives an empty object for a non-object value, so other members never reject the
        // document; one good member is enough.
        if (member->toObject().value(QLatin1String("mac_address")).isArray())
            return true;
    }
    return false;
}

bool isMacAddress(const QString &text)
{
    // Exactly "XX:XX:XX:XX:XX:XX": no blanks, no other separator, ASCII hex digits only.
    if (text.size() != 17)
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort c = text.at(i).unicode();
        // Indexes 2, 5, 8, 11 and 14 must be colons and the other twelve hex digits:
        // "a0:B1:c2:D3:e4:F5" passes, "a0-b1-c2-d3-e4-f5" fails at index 2.
        if (i % 3 == 2) {
            if (c != ':')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool macAddressesOf(const QJsonObject &entry, QString *wifiMac, QString *ethMac)
{
    const QJsonArray macs = entry.value(QLatin1String("mac_address")).toArray();
    // at() past the array's end gives an undefined value whose string is empty, so a short or
    // missing array fails isMacAddress below.
    const QString wifi = macs.at(0).toString();
    const QString eth = macs.at(1).toString();
    // Both must be valid: one good address alone gives false and empties both outputs.
    const bool valid = isMacAddress(wifi) && isMacAddress(eth);
    if (wifiMac)
        *wifiMac = valid ? wifi : QString();
    if (ethMac)
        *ethMac = valid ? eth : QString();
    return valid;
}

QJsonObject lookupMacEntry(const QByteArray &listDocument, const QString &devId, bool *found)
{
    // Anything that is not an object at the top level reads as an empty list.
    const QJsonObject list = QJsonDocument::fromJson(listDocument).object();
    // The key is matched exactly, with no trimming or case folding.
    const auto member = list.constFind(devId);
    if (found)
        *found = member != list.constEnd();
    if (member == list.constEnd())
        return {};
    // A member that is not an object gives an empty object while found stays true.
    return member->toObject();
}

QJsonObject readMacEntry(const QString &listPath, const QString &devId)
{
    // A missing or unreadable copy reads as an empty list.
    QByteArray content;
    QFile file(listPath);
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();

    bool found = false;
    const QJsonObject entry = lookupMacEntry(content, devId, &found);
    if (found)
        qDebug() << "dev id found!!";
    return entry;
}
