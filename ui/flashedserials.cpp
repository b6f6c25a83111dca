/*
 * Keeps a lazily filled set of successfully flashed serial numbers. contains() reads the record on
 * first use, and add() brings in later successes. A new record path empties the set, so the next
 * query reads the new file.
 */
#include "ui/flashedserials.h"

#include "ui/deliberatequestion.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

void FlashedSerials::setRecordPath(const QString &recordPath)
{
    // Setting the same path keeps the set, including serials added since the read.
    if (recordPath == m_recordPath)
        return;
    m_recordPath = recordPath;
    m_serials.clear();
    m_read = false;
}

bool FlashedSerials::contains(const QString &serialNumber)
{
    if (!m_read)
        read();
    return m_serials.contains(serialNumber);
}

void FlashedSerials::read()
{
    // The set is marked read before the open, so a missing or unreadable record counts as read
    // with no serials. It is not retried until the path changes.
    m_read = true;
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // Only lines that can hold a successful job are parsed.
        if (!line.contains("\"success\""))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        // A line that is not valid JSON parses to an empty object, whose outcome never matches.
        if (record.value("outcome").toString() == QLatin1String("success"))
            m_serials.insert(record.value("serial_number").toString());
    }
}

bool FlashedSerials::confirm(QWidget *parent, const QString &serialNumber)
{
    // An empty serial number is never looked up, so such a job is never asked about.
    if (serialNumber.isEmpty() || !contains(serialNumber))
        return true;
    return askDeliberately(parent,
        QCoreApplication::translate("MainWindow", "Serial number already flashed"),
        QCoreApplication::translate("MainWindow",
            "A device with serial number %1 has already been flashed successfully. "
            "Flash it again?")
            .arg(serialNumber));
}
