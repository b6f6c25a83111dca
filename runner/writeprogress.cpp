#include "runner/writeprogress.h"

#include <QRegularExpression>

WriteProgress::WriteProgress(const QList<Image> &images)
    : m_images(images)
{
    for (int i = 0; i < m_images.size(); ++i)
        m_percent << 0;
}

bool WriteProgress::feed(const QString &chunk)
{
    const qint64 before = writtenBytes();
    int start = 0;
    for (int i = 0; i < chunk.size(); ++i) {
        const QChar c = chunk.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            line(m_partial + chunk.mid(start, i - start));
            m_partial.clear();
            start = i + 1;
        }
    }
    // A progress line is short: of a line without its end only the last part is kept, so
    // that output without line ends costs nothing here.
    m_partial =
        (m_partial + chunk.rightRef(qMin(chunk.size() - start, PartialLimit))).right(PartialLimit);
    return writtenBytes() != before;
}

void WriteProgress::line(const QString &text)
{
    static const QRegularExpression writing(
        QStringLiteral("Writing at 0x([0-9a-fA-F]+)\\.*\\s*\\((\\d{1,3}) ?%\\)"));
    if (text.startsWith(QLatin1String("Wrote ")) ||
        text.startsWith(QLatin1String("Hash of data"))) {
        m_runEnded = true;
        return;
    }
    const QRegularExpressionMatch match = writing.match(text);
    if (!match.hasMatch())
        return;
    const quint64 address = match.captured(1).toULongLong(nullptr, 16);
    const int percent = qMin(100, match.captured(2).toInt());

    // A new image starts after the end of the previous one, or where the percentage
    // starts again from below. The first block of an image is written at its offset.
    const bool newRun = m_current < 0 || m_runEnded || percent < m_lastPercent;
    if (newRun) {
        const int byAddress = imageAt(address);
        m_current =
            byAddress >= 0 && (m_current < 0 || byAddress != m_current) ? byAddress : m_current + 1;
    }
    m_runEnded = false;
    m_started = true;
    m_lastPercent = percent;
    if (m_current >= 0 && m_current < m_percent.size())
        m_percent[m_current] = qMax(m_percent[m_current], percent);
}

int WriteProgress::imageAt(quint64 address) const
{
    for (int i = 0; i < m_images.size(); ++i) {
        if (m_images[i].offset == address)
            return i;
    }
    return -1;
}

qint64 WriteProgress::writtenBytes() const
{
    qint64 written = 0;
    for (int i = 0; i < m_images.size(); ++i)
        written += m_images[i].size * m_percent[i] / 100;
    return written;
}

qint64 WriteProgress::totalBytes() const
{
    qint64 total = 0;
    for (const Image &image : m_images)
        total += image.size;
    return total;
}
