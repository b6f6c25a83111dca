/*
 * Builds one JSON object per flash job and writes it out as a single line. begin() resets
 * everything and stamps the start, and the console calls feed a bounded transcript from then on.
 * setChoices() marks the job active, and the other setters add fields. hashPack() reads the pack
 * in 1 MiB slices from a zero-interval timer. finish() completes any hashing still left, stamps
 * the outcome, serialises the record and clears all job state. If setChoices() never ran, finish()
 * discards the job without writing anything.
 */
#include "runner/jobrecord.h"
#include "runner/recordfile.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

namespace {
// One slice of the pack per pass of the event loop.
const qint64 HashSlice = 1024 * 1024;

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}
} // namespace

JobRecord::JobRecord(QObject *parent)
    : QObject(parent)
{
    // An interval of 0 runs one slice per pass of the event loop, so other events are handled
    // between slices.
    m_hashTimer.setInterval(0);
    connect(&m_hashTimer, &QTimer::timeout, this, &JobRecord::hashSlice);
}

void JobRecord::begin()
{
    // Clears any earlier job first, including a pack hash still in progress.
    discard();
    m_begun = true;
    m_record = QJsonObject{ { "start", now() } };
}

void JobRecord::consoleAppended(const QString &text)
{
    if (!m_begun)
        return;
    // An appended paragraph starts on a new line unless the pane is empty: with "a" then "b" the
    // transcript is "a\nb", but after a clear "c" gets no break.
    if (!m_paneEmpty)
        m_transcript.add(QStringLiteral("\n"));
    m_transcript.add(text);
    m_paneEmpty = false;
}

void JobRecord::consoleInserted(const QString &text)
{
    if (!m_begun)
        return;
    m_transcript.add(text);
    // Only non-empty text makes the pane count as holding something.
    m_paneEmpty = m_paneEmpty && text.isEmpty();
}

void JobRecord::consoleCleared()
{
    m_paneEmpty = true;
    // What the operator saw before the pane was cleared stays in the transcript, on a
    // line of its own.
    if (!m_transcript.isEmpty() && !m_transcript.endsWith(QLatin1Char('\n')))
        m_transcript.add(QStringLiteral("\n"));
}

void JobRecord::setReason(const QString &reason, bool partlyWritten)
{
    if (reason.isEmpty())
        m_record.remove("reason");
    else
        m_record["reason"] = reason;
    // Set even when the reason is cleared.
    m_record["partly_written"] = partlyWritten;
}

void JobRecord::discard()
{
    m_hashTimer.stop();
    m_packReader.close();
    // While inactive, finish() writes nothing.
    m_active = false;
    m_begun = false;
    m_paneEmpty = true;
    m_record = QJsonObject();
    m_tools = QJsonArray();
    m_transcript.clear();
    m_errorOutput.clear();
    m_packFile.clear();
    m_hash.reset();
    m_hashDone = false;
    m_hashHex.clear();
}

void JobRecord::setChoices(
    int generation, const QString &fileSystem, const QString &port, const QString &baud)
{
    m_active = true;
    m_record["generation"] = generation;
    m_record["filesystem"] = fileSystem;
    m_record["port"] = port;
    m_record["baud"] = baud;
}

void JobRecord::setPanel(const QString &panel)
{
    m_record["panel"] = panel;
}

void JobRecord::setIdentity(
    const QString &serialNumber, const QString &wifiMac, const QString &ethMac)
{
    m_record["serial_number"] = serialNumber;
    m_record["wifi_mac"] = wifiMac;
    m_record["eth_mac"] = ethMac;
}

void JobRecord::setPack(const QString &packFile)
{
    m_packFile = packFile;
    const QFileInfo info(packFile);
    // The size is null when the pack file is missing.
    m_record["pack"] = QJsonObject{ { "file", info.fileName() },
        { "size", info.exists() ? QJsonValue(info.size()) : QJsonValue() } };
}

void JobRecord::hashPack()
{
    // Does not restart a hash that is finished or still running.
    if (m_packFile.isEmpty() || m_hashDone || m_packReader.isOpen())
        return;
    m_packReader.setFileName(m_packFile);
    if (!m_packReader.open(QIODevice::ReadOnly)) {
        // When the pack cannot be opened, the hash is left empty and the record gets a null
        // sha256.
        m_hashDone = true;
        return;
    }
    m_hashTimer.start();
}

void JobRecord::hashSlice()
{
    const QByteArray slice = m_packReader.read(HashSlice);
    m_hash.addData(slice);
    // A short read ends the hash: a 2.5 MiB pack ends on its third slice of 0.5 MiB, and a 2 MiB
    // pack ends on a third read of 0 bytes.
    if (slice.size() < HashSlice) {
        m_hashTimer.stop();
        m_hashHex = m_packReader.error() == QFileDevice::NoError
            ? QString::fromLatin1(m_hash.result().toHex())
            : QString();
        m_packReader.close();
        m_hashDone = true;
    }
}

// The hash of the pack; what is left of it is hashed now if the job ended first.
QString JobRecord::packHash()
{
    if (!m_hashDone && !m_packFile.isEmpty()) {
        hashPack();
        // Carries on from where the timer had got to. The loop always ends, because a failed open
        // also sets m_hashDone.
        while (!m_hashDone)
            hashSlice();
    }
    return m_hashHex;
}

void JobRecord::addToolRun(const QString &tool, int exitCode, QProcess::ExitStatus exitStatus)
{
    m_tools.append(QJsonObject{ { "tool", tool }, { "exit_code", exitCode },
        { "exit_status", exitStatus == QProcess::NormalExit ? "normal" : "crashed" } });
}

void JobRecord::addToolRun(const QString &tool, const QString &failure)
{
    m_tools.append(QJsonObject{ { "tool", tool }, { "failure", failure } });
}

void JobRecord::addErrorOutput(const QString &text)
{
    // Unlike the transcript, standard error is kept only once the job has passed the checks.
    if (m_active)
        m_errorOutput.add(text);
}

void JobRecord::setField(const QString &name, const QJsonValue &value)
{
    m_record[name] = value;
}

QJsonObject JobRecord::toJson() const
{
    QJsonObject record = m_record;
    record["tools"] = m_tools;
    // A tool that floods its output leaves a record of bounded size all the same.
    record["console"] = m_transcript.text();
    record["stderr"] = m_errorOutput.text();
    return record;
}

bool JobRecord::finish(
    const QString &outcome, const QVariant &code, const QString &message, const QString &path)
{
    m_finishedLine.clear();
    if (!m_active) {
        // A job stopped at the checks returns true and leaves finishedLine() empty.
        discard();
        return true;
    }
    if (m_record.contains("pack")) {
        QJsonObject pack = m_record["pack"].toObject();
        const QString hash = packHash();
        pack["sha256"] = hash.isEmpty() ? QJsonValue() : QJsonValue(hash);
        m_record["pack"] = pack;
    }
    m_record["end"] = now();
    m_record["outcome"] = outcome;
    // Absent when no code is given, as with a job stopped because the window closed.
    if (code.isValid())
        m_record["code"] = QJsonValue::fromVariant(code);
    if (!message.isEmpty())
        m_record["message"] = message;

    // Serialised before discard(), which empties the record.
    const QByteArray line = QJsonDocument(toJson()).toJson(QJsonDocument::Compact) + '\n';
    discard();
    m_finishedLine = line;
    // With no path, the line is only kept for finishedLine().
    if (path.isEmpty())
        return true;

    // A write cut off part-way leaves no partial record for the next one to be glued to.
    const bool written = appendWholeLine(path, line);
    if (!written)
        qDebug().noquote() << "Job record not written to" << path;
    return written;
}
