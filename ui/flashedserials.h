#ifndef FLASHEDSERIALS_H
#define FLASHEDSERIALS_H

#include <QSet>
#include <QString>

class QWidget;

// The serial numbers that have a successful job in the job record. The record is read once,
// line by line, when first asked (a bench keeps a year of records); successes after that
// are added as they happen.
class FlashedSerials {
public:
    // The record to read; another path than before forgets what was read.
    void setRecordPath(const QString &recordPath);

    bool contains(const QString &serialNumber);
    void add(const QString &serialNumber) { m_serials.insert(serialNumber); }

    // Whether a job may flash serialNumber: yes when it has no successful job yet, else the
    // operator is asked (default No; Yes only by a click or Ctrl+Y).
    bool confirm(QWidget *parent, const QString &serialNumber);

private:
    void read();

    QString m_recordPath;
    QSet<QString> m_serials;
    bool m_read = false;
};

#endif // FLASHEDSERIALS_H
