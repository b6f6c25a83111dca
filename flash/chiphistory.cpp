/*
 * Scans a job record of one JSON object per line for earlier jobs of the same chip under another
 * serial number. search() opens the file and starts a zero-interval timer, so readSlice() runs
 * once per pass of the event loop and reads one megabyte each time. Each complete line goes to
 * lookAt(), and a line cut at a slice's end waits in m_unfinished for the next slice. seenAs()
 * reads the rest at once, and stop() ends the search.
 */
#include "flash/chiphistory.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
const qint64 SliceBytes = 1024 * 1024;
} // namespace

ChipHistory::ChipHistory(QObject *parent)
    : QObject(parent)
{
    m_slices.setInterval(0);
    connect(&m_slices, &QTimer::timeout, this, &ChipHistory::readSlice);
}

void ChipHistory::search(
    const QString &recordPath, const QString &chipMac, const QString &serialNumber)
{
    stop();
    // The old answer is dropped before the empty-input return, so a search that is refused answers
    // empty.
    m_seenAs.clear();
    if (recordPath.isEmpty() || chipMac.isEmpty() || serialNumber.isEmpty())
        return;
    // The quote after the address means only the whole value matches. The lowered line is tested
    // against it before any JSON is parsed.
    m_needle = QByteArrayLiteral("\"chip_mac\":\"") + chipMac.toLower().toUtf8() + '"';
    m_serialNumber = serialNumber;
    m_chipMac = chipMac;
    m_file.setFileName(recordPath);
    if (m_file.open(QIODevice::ReadOnly))
        m_slices.start();
}

QString ChipHistory::seenAs()
{
    while (isSearching())
        readSlice();
    return m_seenAs;
}

void ChipHistory::readSlice()
{
    const QByteArray slice = m_file.read(SliceBytes);
    m_unfinished += slice;
    int start = 0;
    for (int end = m_unfinished.indexOf('\n'); end >= 0; end = m_unfinished.indexOf('\n', start)) {
        lookAt(QByteArray::fromRawData(m_unfinished.constData() + start, end - start));
        start = end + 1;
    }
    // Only what has been consumed goes; the bytes after the last line end stay for the next slice.
    m_unfinished.remove(0, start);
    if (slice.size() < SliceBytes) {
        lookAt(m_unfinished); // a last line without a line end
        stop();
    }
}

void ChipHistory::lookAt(const QByteArray &line)
{
    if (line.isEmpty() || !line.toLower().contains(m_needle))
        return;
    const QJsonObject record = QJsonDocument::fromJson(line).object();
    const QString serial = record.value(QLatin1String("serial_number")).toString();
    const QString mac = record.value(QLatin1String("chip_mac")).toString();
    if (mac.compare(m_chipMac, Qt::CaseInsensitive) == 0 && !serial.isEmpty() &&
        serial != m_serialNumber)
        m_seenAs = serial;
}

void ChipHistory::stop()
{
    m_slices.stop();
    m_file.close();
    m_unfinished.clear();
}
