/*
 * Decides a device's boot verdict from its output as it streams in. feed splits text into lines
 * and checks each one in order: crash and brownout markers, then boot banners, then the ready
 * expression. The first verdict reached is final, and every later call returns it unchanged. The
 * text after the last line end is kept in m_line between calls. tryUnfinishedLine and timeUp act
 * on that text when the caller decides the output has paused or the time limit has passed.
 */
#include "flash/bootoutput.h"

#include "flash/lookup.h"

#include <algorithm>

namespace {

const QString Banner = QStringLiteral("rst:0x");
// Three banners before a ready line mean the chip keeps resetting; the count spans finished lines
// and the current unfinished one.
const int BannersForLoop = 3;

struct Marker {
    const char *text;
    BootVerdict verdict;
};
// Searched in table order, and the first found wins, so a line holding both the brownout text and
// "Backtrace:" gives Brownout.
const Marker Markers[] = {
    { "Brownout detector was triggered", BootVerdict::Brownout },
    { "Guru Meditation Error", BootVerdict::Crashed },
    { "abort() was called", BootVerdict::Crashed },
    { "Backtrace:", BootVerdict::Crashed },
};

// Readable output excludes blanks, control characters, nulls and the replacement character left by
// undecodable bytes. It decides Silent against NoReadyLine at the time limit.
bool readable(QChar c)
{
    return !c.isSpace() && c.category() != QChar::Other_Control &&
        c != QChar::ReplacementCharacter && c != QChar::Null;
}

} // namespace

QString bootVerdictName(BootVerdict verdict)
{
    static const std::pair<BootVerdict, const char *> names[] = { { BootVerdict::Ready, "ready" },
        { BootVerdict::WrongIdentity, "wrong identity" }, { BootVerdict::Crashed, "crashed" },
        { BootVerdict::Brownout, "brownout" }, { BootVerdict::BootLoop, "boot loop" },
        { BootVerdict::Silent, "silent" }, { BootVerdict::NoReadyLine, "no ready line" },
        { BootVerdict::PortError, "port error" } };
    return QString::fromLatin1(lookUp(names, verdict, "not checked"));
}

BootOutputReader::BootOutputReader(const QRegularExpression &ready, const BootIdentity &identity)
    : m_ready(ready)
    , m_identity(identity)
{
}

BootVerdict BootOutputReader::feed(const QString &text)
{
    if (m_verdict != BootVerdict::Pending)
        return m_verdict;
    // Once true it stays, so only pieces up to the first readable character are scanned.
    if (!m_anyOutput)
        m_anyOutput = std::any_of(text.cbegin(), text.cend(), readable);
    m_line += text;
    int start = 0;
    for (int end = m_line.indexOf(QLatin1Char('\n')); end >= 0;
         end = m_line.indexOf(QLatin1Char('\n'), start)) {
        int length = end - start;
        // A CRLF line end loses its \r too, so "ready\r\n" is matched as "ready".
        if (length > 0 && m_line.at(end - 1) == QLatin1Char('\r'))
            --length;
        const QString line = m_line.mid(start, length);
        start = end + 1;
        lookAtLine(line, line.size());
        // Lines after a verdict are not looked at, since the verdict is final.
        if (m_verdict != BootVerdict::Pending)
            return m_verdict;
    }
    m_line.remove(0, start);

    // The unfinished line: a marker is a verdict as soon as it is whole, and so is the
    // third banner.
    lookForMarkers(m_line);
    // Banners in the unfinished line are added for this test only, not to m_banners, because the
    // line is counted again once it ends. With two banners in finished lines, one at the start of
    // the unfinished line already makes BootLoop.
    if (m_verdict == BootVerdict::Pending &&
        m_banners + bannersIn(m_line, m_line.size()) >= BannersForLoop)
        m_verdict = BootVerdict::BootLoop;
    if (m_verdict != BootVerdict::Pending)
        return m_verdict;

    // E.g. at 5000 characters, cut is 4936. The whole line is looked at for markers and the ready
    // expression, but banners are counted only before 4936. Then the first 4936 characters are
    // dropped and 64 stay.
    if (m_line.size() > LineLimit) {
        // Looked at as a line; the end that could hold the start of a marker stays. Banners
        // starting in the end that stays are counted with it later.
        const int keep = 64;
        const int cut = m_line.size() - keep;
        lookAtLine(m_line, cut);
        m_line.remove(0, cut);
    }
    return m_verdict;
}

// Looks at one line; banners are counted when they start before bannersCountedUpTo.
void BootOutputReader::lookAtLine(const QString &line, int bannersCountedUpTo)
{
    // Markers win over banners, and banners over the ready expression, so a line that both crashes
    // and matches ready gives Crashed.
    lookForMarkers(line);
    if (m_verdict != BootVerdict::Pending)
        return;
    m_banners += bannersIn(line, bannersCountedUpTo);
    if (m_banners >= BannersForLoop) {
        m_verdict = BootVerdict::BootLoop;
        return;
    }
    tryReady(line);
}

void BootOutputReader::lookForMarkers(const QString &text)
{
    for (const Marker &marker : Markers) {
        if (text.contains(QLatin1String(marker.text))) {
            m_verdict = marker.verdict;
            return;
        }
    }
}

int BootOutputReader::bannersIn(const QString &text, int startsBefore) const
{
    int count = 0;
    // Matches are searched without overlap, stepping past each banner. With startsBefore 8,
    // "rst:0x1 rst:0x2" counts 1, since the second starts at 8.
    for (int at = text.indexOf(Banner); at >= 0 && at < startsBefore;
         at = text.indexOf(Banner, at + Banner.size()))
        ++count;
    return count;
}

void BootOutputReader::tryReady(const QString &line)
{
    const QRegularExpressionMatch match = m_ready.match(line);
    if (!match.hasMatch())
        return;
    const QStringList groups = m_ready.namedCaptureGroups();
    struct Field {
        const char *group;
        const char *words;
        QString expected;
        Qt::CaseSensitivity cs;
    };
    const Field fields[] = {
        { "serial", "serial number", m_identity.serialNumber, Qt::CaseSensitive },
        { "wifi_mac", "Wi-Fi MAC", m_identity.wifiMac, Qt::CaseInsensitive },
        { "eth_mac", "Ethernet MAC", m_identity.ethMac, Qt::CaseInsensitive },
    };
    QStringList differences;
    for (const Field &field : fields) {
        // A field is compared only when the job has a value for it and the expression names its
        // group. An expression without identity groups therefore gives Ready on any match.
        if (field.expected.isEmpty() || !groups.contains(QLatin1String(field.group)))
            continue;
        const QString reported = match.captured(QLatin1String(field.group));
        // Serial numbers must match exactly, while MAC addresses ignore case, so a reported
        // aa:bb:cc:dd:ee:ff equals an expected AA:BB:CC:DD:EE:FF.
        if (reported.compare(field.expected, field.cs) != 0)
            differences << QStringLiteral("%1 \"%2\" instead of %3")
                               .arg(QLatin1String(field.words), reported, field.expected);
    }
    m_mismatch = differences.join(QStringLiteral(", "));
    m_verdict = differences.isEmpty() ? BootVerdict::Ready : BootVerdict::WrongIdentity;
}

BootVerdict BootOutputReader::tryUnfinishedLine()
{
    // m_line is left in place, so the line is looked at again once it ends. Only the ready
    // expression is tried here, because markers were already checked on every feed.
    if (m_verdict == BootVerdict::Pending && !m_line.isEmpty())
        tryReady(m_line);
    return m_verdict;
}

BootVerdict BootOutputReader::timeUp()
{
    tryUnfinishedLine();
    if (m_verdict == BootVerdict::Pending)
        m_verdict = m_anyOutput ? BootVerdict::NoReadyLine : BootVerdict::Silent;
    return m_verdict;
}
