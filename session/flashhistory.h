#ifndef FLASHHISTORY_H
#define FLASHHISTORY_H

#include <QSet>
#include <QString>

// The serial numbers that have a successful job in the job record, whichever program ran
// the job. The record is the only history: every question reads what has been appended to
// it since the last one (a bench keeps a year of records; it is read whole only once).
class FlashHistory {
public:
    explicit FlashHistory(const QString &recordPath = QString());

    // The record to read; another path than before forgets what was read.
    void setRecordPath(const QString &recordPath);
    QString recordPath() const { return m_recordPath; }

    bool contains(const QString &serialNumber);
    // A success of this program, known before (or without) the record's line.
    void add(const QString &serialNumber) { m_serials.insert(serialNumber); }

private:
    void readNewLines();

    QString m_recordPath;
    QSet<QString> m_serials;
    // How far the record has been read: up to the end of its last whole line.
    qint64 m_readUpTo = 0;
};

#endif // FLASHHISTORY_H
