#include "flash/chiplines.h"

#include <QRegularExpression>

namespace {
// Lines longer than this are no chip lines: only their start is kept.
const int LineLimit = 512;
} // namespace

void ChipLines::feed(const QString &text)
{
    if (m_done)
        return;
    int start = 0;
    for (int end = text.indexOf(QLatin1Char('\n')); end >= 0 && !m_done;
         end = text.indexOf(QLatin1Char('\n'), start)) {
        if (m_line.size() < LineLimit)
            m_line += text.midRef(start, qMin(end - start, LineLimit));
        lookAt(m_line.trimmed());
        m_line.clear();
        start = end + 1;
    }
    if (!m_done && m_line.size() < LineLimit)
        m_line += text.midRef(start, qMin(text.size() - start, LineLimit));
}

void ChipLines::lookAt(const QString &line)
{
    // esptool 3 and 4 say "Chip is …"; later versions "Chip type: …".
    static const QRegularExpression chip(QStringLiteral("^Chip (?:is|type:)\\s*(.+)$"));
    static const QRegularExpression mac(
        QStringLiteral("^MAC:\\s*((?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2})$"));
    static const QRegularExpression size(
        QStringLiteral("^(?:Auto-detected|Detected) [Ff]lash size:\\s*(\\S+)$"));
    QRegularExpressionMatch match;
    if (m_chip.isEmpty() && (match = chip.match(line)).hasMatch())
        m_chip = match.captured(1).trimmed();
    else if (m_mac.isEmpty() && (match = mac.match(line)).hasMatch())
        m_mac = match.captured(1);
    else if (m_flashSize.isEmpty() && (match = size.match(line)).hasMatch())
        m_flashSize = match.captured(1);
    // The chip is described before the first write; after it nothing more is said of it.
    m_done = (!m_chip.isEmpty() && !m_mac.isEmpty() && !m_flashSize.isEmpty()) ||
        line.startsWith(QLatin1String("Writing at"));
}
