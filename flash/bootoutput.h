#ifndef BOOTOUTPUT_H
#define BOOTOUTPUT_H

#include <QRegularExpression>
#include <QString>

// What a device's boot output came to.
enum class BootVerdict {
    Pending, // still reading
    Ready, // a line matched the pack's ready expression, with the job's identity
    WrongIdentity, // the ready line reports another serial number or MAC address
    Crashed, // a panic, an abort or a backtrace before the ready line
    Brownout, // the brownout detector reset the chip
    BootLoop, // the boot banner three times before the ready line
    Silent, // no output at all within the time limit
    NoReadyLine, // output, but no ready line within the time limit
    PortError, // the port could not be opened, or was lost while reading
    NotChecked, // no boot check ran
};

// The record's name of a verdict: "ready", "wrong identity", "crashed", "brownout",
// "boot loop", "silent", "no ready line", "port error", "not checked".
QString bootVerdictName(BootVerdict verdict);

// The identity the job wrote; an empty field is not compared.
struct BootIdentity {
    QString serialNumber;
    QString wifiMac;
    QString ethMac;
};

// Reads a device's boot output as it arrives, in pieces cut anywhere, and decides on it.
// Each line is looked at as a whole: the markers of a crash or a brownout, the boot banner
// ("rst:0x") and the ready expression. An unfinished line is looked at for the markers at
// once; the ready expression is tried on it only when asked (the output has paused, or the
// time is up), so that a ready line cut between two reads never matches on half its text.
// A line that grows beyond a few thousand characters without a line end is looked at as a
// line and cut, so that output without line ends costs bounded memory.
class BootOutputReader {
public:
    BootOutputReader(const QRegularExpression &ready, const BootIdentity &identity);

    // Feeds text (decoded, unfiltered); returns the verdict, Pending while none is reached.
    BootVerdict feed(const QString &text);
    // Tries the ready expression on the unfinished line, as if it had ended.
    BootVerdict tryUnfinishedLine();
    // The time is up: the unfinished line is tried, then Silent or NoReadyLine.
    BootVerdict timeUp();

    BootVerdict verdict() const { return m_verdict; }
    // Whether the device printed anything readable (not only blanks, control characters or
    // undecodable bytes).
    bool anyOutput() const { return m_anyOutput; }
    // For WrongIdentity: what the device reported against what was written, in words.
    QString mismatch() const { return m_mismatch; }

    // Characters an unfinished line may hold before it is looked at and cut.
    static constexpr int LineLimit = 4096;

private:
    void lookAtLine(const QString &line, int bannersCountedUpTo);
    void lookForMarkers(const QString &text);
    void tryReady(const QString &line);
    int bannersIn(const QString &text, int startsBefore) const;

    QRegularExpression m_ready;
    BootIdentity m_identity;
    BootVerdict m_verdict = BootVerdict::Pending;
    QString m_line; // the unfinished line
    int m_banners = 0; // boot banners in finished lines
    bool m_anyOutput = false;
    QString m_mismatch;
};

#endif // BOOTOUTPUT_H
