#ifndef JOBRECORD_H
#define JOBRECORD_H

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "runner/recordfile.h"

// What one flash job did, for finding out later what a device was flashed with: the
// operator's choices, the device's identity, the pack and its SHA-256, every tool run
// and the outcome, with the console transcript as the operator saw it and the tools'
// standard error. When the job ends the record is appended to a JSON-lines file as one
// line with one write, so a crash never leaves half a record.
class JobRecord : public QObject {
    Q_OBJECT

public:
    explicit JobRecord(QObject *parent = nullptr);

    // A job has started: the console operations reported from now on are its transcript.
    void begin();
    // The job's console operations, as the pane applies them: a new paragraph, text at
    // the end, a cleared pane (the transcript keeps what the operator saw before it).
    void consoleAppended(const QString &text);
    void consoleInserted(const QString &text);
    void consoleCleared();
    // Forgets the job: one that stopped at the operator's checks leaves no record.
    void discard();
    // The job has passed the checks and will leave a record.
    bool isActive() const { return m_active; }

    // The operator's choices of a job that passed the checks.
    void setChoices(
        int generation, const QString &fileSystem, const QString &port, const QString &baud);
    // Which panel of a station ran the job.
    void setPanel(const QString &panel);
    void setIdentity(const QString &serialNumber, const QString &wifiMac, const QString &ethMac);
    // The pack's name and size now; its SHA-256 is computed by hashPack.
    void setPack(const QString &packFile);
    // Hashes the pack in small slices from the event loop, so that hashing never holds
    // up the device: called once the flash tool has been started.
    void hashPack();

    void addToolRun(const QString &tool, int exitCode, QProcess::ExitStatus exitStatus);
    void addToolRun(const QString &tool, const QString &failure);
    void addErrorOutput(const QString &text);
    // A member the setters above do not cover (the chip, the boot check), set as given.
    void setField(const QString &name, const QJsonValue &value);
    // Why the job did not succeed, in plain words, and whether the device may be partly
    // written.
    void setReason(const QString &reason, bool partlyWritten);

    // Ends the record with its outcome ("success", "error banner", "cancelled",
    // "process error", "early exit", "stopped") and appends it to the file at path (none when
    // path is empty). Returns false when the record could not be written (reported in the
    // debug log).
    bool finish(
        const QString &outcome, const QVariant &code, const QString &message, const QString &path);
    // The line the last finish() made of an active record (with its line end), written or
    // not; empty when the job left no record.
    QByteArray finishedLine() const { return m_finishedLine; }

    // The record as it stands, for tests and for the file.
    QJsonObject toJson() const;

private:
    void hashSlice();
    QString packHash();

    bool m_active = false;
    QByteArray m_finishedLine;
    // The pane holds nothing since the last clear: an appended paragraph needs no break.
    bool m_paneEmpty = true;
    // begin() has been called: the console operations are the job's transcript.
    bool m_begun = false;
    QJsonObject m_record;
    QJsonArray m_tools;
    BoundedText m_transcript;
    BoundedText m_errorOutput;

    QString m_packFile;
    QFile m_packReader;
    QCryptographicHash m_hash{ QCryptographicHash::Sha256 };
    QTimer m_hashTimer;
    bool m_hashDone = false;
    QString m_hashHex;
};

#endif // JOBRECORD_H
