#include "session/flashhistory.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

FlashHistory::FlashHistory(const QString &recordPath)
    : m_recordPath(recordPath)
{
}

void FlashHistory::setRecordPath(const QString &recordPath)
{
    if (recordPath == m_recordPath)
        return;
    m_recordPath = recordPath;
    m_serials.clear();
    m_readUpTo = 0;
}

bool FlashHistory::contains(const QString &serialNumber)
{
    if (serialNumber.isEmpty())
        return false;
    readNewLines();
    return m_serials.contains(serialNumber);
}

void FlashHistory::readNewLines()
{
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A record that has shrunk was replaced: it is read again from its start.
    if (file.size() < m_readUpTo) {
        m_serials.clear();
        m_readUpTo = 0;
    }
    if (!file.seek(m_readUpTo))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line still being written is read once it is whole.
        if (!line.endsWith('\n'))
            break;
        m_readUpTo += line.size();
        // Only lines that can hold a successful job are parsed.
        if (!line.contains("\"success\""))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value("outcome").toString() == QLatin1String("success"))
            m_serials.insert(record.value("serial_number").toString());
    }
}
