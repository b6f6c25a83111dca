/*
 * Turns a failed flash-tool run into one plain sentence for the job's result. failureReason()
 * tests the kept tails of standard error and standard output against known tool messages in a
 * fixed order, and the first match wins. Without a match, it falls back on how the run ended. A
 * filesystem attempt adds its retry count, and every reason ends with partlyWrittenSentence(),
 * which depends on whether any write was seen.
 */
#include "flash/flashjob.h"
#include "flash/windowtr.h"

#include <QCoreApplication>
#include <QRegularExpression>

// Why a write failed, in our own words: taken from the tool's fatal-error line and its
// standard error, never quoting them (they may hold names the console filters remove).

QString FlashJob::partlyWrittenSentence() const
{
    // m_anythingWritten is set once a write shows progress, once the firmware step succeeds, or
    // when a job is cancelled or stopped while writing.
    return m_anythingWritten ? windowTr("The device is partly written and must be flashed again.")
                             : windowTr("Nothing was written to the device.");
}

QString FlashJob::failureReason(const ToolRun::Result &result, bool filesystem) const
{
    // The port data is the name shown; the port name serves only when no port data was given.
    const QString port = m_setup.portData.isEmpty() ? m_setup.portName : m_setup.portData;
    const QString errors = m_errorText;
    const QString output = m_outputTail;
    const WriteProgress &writes = filesystem ? m_filesystemWrites : m_flashWrites;
    const QString step =
        filesystem ? windowTr("the filesystem write") : windowTr("the firmware write");

    QString why;
    // Port errors are tested first, and the errno text picks the cause; for example, "[Errno 16]"
    // or "busy" gives the sentence about another program.
    if (errors.contains(QLatin1String("could not open port"), Qt::CaseInsensitive)) {
        if (errors.contains(QLatin1String("[Errno 2]")))
            why = windowTr(
                "The port %1 could not be opened: it does not exist (is the device plugged "
                "in?).")
                      .arg(port);
        else if (errors.contains(QLatin1String("[Errno 16]")) ||
            errors.contains(QLatin1String("busy"), Qt::CaseInsensitive))
            why =
                windowTr("The port %1 could not be opened: another program is using it.").arg(port);
        else if (errors.contains(QLatin1String("[Errno 13]")) ||
            errors.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive))
            why = windowTr("The port %1 could not be opened: access was denied.").arg(port);
        else
            why = windowTr("The port %1 could not be opened.").arg(port);
    } else if (output.contains(QLatin1String("No serial data received"))) {
        why = windowTr("The device did not answer on %1 (is it connected and in download mode?).")
                  .arg(port);
    } else if (output.contains(QLatin1String("Timed out waiting for packet header")) ||
        output.contains(QLatin1String("Failed to connect"))) {
        why = windowTr("The device on %1 stopped answering while connecting.").arg(port);
    } else if (writes.started() && writes.lastPercent() < 100 &&
        result.kind != ToolRun::Result::Success) {
        why = windowTr("The connection to the device was lost at %1 % of %2.")
                  .arg(writes.lastPercent())
                  .arg(step);
    } else if (output.contains(QLatin1String("A fatal error occurred"))) {
        why = windowTr("The flash tool stopped with an error during %1.").arg(step);
    } else if (result.kind == ToolRun::Result::Crashed) {
        why = windowTr("The flash tool crashed during %1.").arg(step);
    } else if (result.kind == ToolRun::Result::TimedOut) {
        why = windowTr("The flash tool did not finish %1 in time.").arg(step);
    } else {
        why = windowTr("The flash tool ended with code %1.").arg(result.exitCode);
    }
    // This reason is only built once the attempts are used up, so the count is already past the
    // retry limit.
    if (filesystem)
        why += QLatin1Char(' ') +
            windowTr("The filesystem write failed after %1 attempts.").arg(m_retryCount);
    return why + QLatin1Char(' ') + partlyWrittenSentence();
}
