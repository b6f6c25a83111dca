#ifndef CHIPHISTORY_H
#define CHIPHISTORY_H

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

// Whether a chip has been flashed before under another serial number: the job record is
// searched for earlier jobs with the same chip MAC address (compared without case) and a
// different serial number. The file is read in slices from the event loop while the job
// goes on, so that a year of records never holds up the device; the answer finishes the
// reading at once if it has not ended yet.
class ChipHistory : public QObject {
    Q_OBJECT

public:
    explicit ChipHistory(QObject *parent = nullptr);

    // Starts searching recordPath for chipMac under another serial number than serialNumber.
    void search(const QString &recordPath, const QString &chipMac, const QString &serialNumber);
    bool isSearching() const { return m_file.isOpen(); }
    // The serial number the chip had in the last such job; empty when none.
    QString seenAs();

private:
    void readSlice();
    void lookAt(const QByteArray &line);
    void stop();

    QFile m_file;
    QTimer m_slices;
    QByteArray m_needle; // the record's chip_mac member as compact JSON writes it, lower case
    QString m_serialNumber;
    QString m_chipMac;
    QByteArray m_unfinished;
    QString m_seenAs;
};

#endif // CHIPHISTORY_H
