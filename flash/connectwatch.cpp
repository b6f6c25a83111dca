#include "flash/connectwatch.h"

#include <QStringList>

namespace {

// What the tool prints only after it has synchronised with the chip.
const QStringList ConnectedMarks = { QStringLiteral("Chip is "), QStringLiteral("Connected to "),
    QStringLiteral("Uploading stub"), QStringLiteral("Stub running"), QStringLiteral("Writing at "),
    QStringLiteral("Changing baud rate") };

// Enough of the last piece to hold the start of any mark cut at the piece's end.
constexpr int TailLength = 32;

} // namespace

bool ConnectWatch::feed(const QString &text)
{
    if (m_connected)
        return true;
    m_tail += text;
    for (const QString &mark : ConnectedMarks) {
        if (m_tail.contains(mark)) {
            m_connected = true;
            m_tail.clear();
            return true;
        }
    }
    if (m_tail.size() > TailLength)
        m_tail = m_tail.right(TailLength);
    return false;
}

void ConnectWatch::reset()
{
    m_tail.clear();
    m_connected = false;
}
