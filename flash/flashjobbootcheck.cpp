#include "flash/bootcheck.h"
#include "flash/chiphistory.h"
#include "flash/flashjob.h"
#include "flash/lookup.h"
#include "flash/windowtr.h"
#include "runner/jobrecord.h"
#include "runner/recordfile.h"

#include <QCoreApplication>
#include <QJsonValue>

// The last phase of a job whose pack asks for it: the written device is reset and must
// report ready, with the identity it was given. Also what the flash tool said about the
// chip, and whether that chip was flashed before under another serial number.

namespace {
// Of the overall progress (0 to 1000), what the boot check keeps after the writes.
const int BootCheckShare = 40;
const int DoneProgress = 1000;
} // namespace

int FlashJob::writesEnd() const
{
    return DoneProgress - (m_bootConfig ? BootCheckShare : 0);
}

// The flash step's own output, before the console filters remove the chip's name.
void FlashJob::followChip(const QString &rawText)
{
    if (m_chipLines.done())
        return;
    const bool macKnown = !m_chipLines.mac().isEmpty();
    m_chipLines.feed(rawText);
    if (!macKnown && !m_chipLines.mac().isEmpty() && m_setup.generation == 1)
        m_chipHistory->search(
            m_setup.historyPath.isEmpty() ? m_setup.recordPath : m_setup.historyPath,
            m_chipLines.mac(), m_setup.serialNumber);
}

void FlashJob::startBootCheck()
{
    BootIdentity identity;
    if (m_setup.generation == 1)
        identity = { m_setup.serialNumber, m_wifiMac, m_ethMac };
    m_bootCheck = new BootCheck(*m_bootConfig, identity, this);
    connect(m_bootCheck, &BootCheck::output, this, [this](const QString &text) {
        insert(text);
        emit consoleScroll();
    });
    connect(m_bootCheck, &BootCheck::finished, this, &FlashJob::bootCheckFinished);
    append(QStringLiteral("START BOOT CHECK"));
    insert(QStringLiteral("\n"));
    m_bootCheck->start(m_setup.portName);
    // The phase is reported once the port is open: the device's output is read from now.
    setPhase(Phase::BootCheck);
    m_bootTick.start();
}

void FlashJob::followBootCheck()
{
    if (m_bootCheck && m_phase == Phase::BootCheck)
        advance(writesEnd() + int((BootCheckShare - 1) * m_bootCheck->elapsedFraction()));
}

void FlashJob::bootCheckFinished(BootVerdict verdict)
{
    m_bootTick.stop();
    if (m_phase != Phase::BootCheck)
        return;
    m_result.bootCheck = verdict;
    if (verdict == BootVerdict::Ready) {
        append(QStringLiteral("BOOT CHECK PASSED: the device is ready"));
        return end(Outcome::Success, QString());
    }
    const QString reason = bootCheckReason(verdict);
    append(QStringLiteral("BOOT CHECK FAILED: ") + bootVerdictName(verdict));
    end(Outcome::BootCheckFailed, reason);
}

QString FlashJob::bootCheckReason(BootVerdict verdict) const
{
    const QString port = m_setup.portData.isEmpty() ? m_setup.portName : m_setup.portData;
    const int seconds = m_bootConfig ? m_bootConfig->timeoutSeconds : 0;
    // What the device did: the verdicts with details, then those without.
    static const std::pair<BootVerdict, const char *> plainWhy[] = {
        { BootVerdict::Crashed, "the firmware crashed while starting." },
        { BootVerdict::Brownout, "the supply voltage dropped while it started." },
        { BootVerdict::BootLoop, "the device restarts over and over." }
    };
    QString why;
    if (verdict == BootVerdict::WrongIdentity)
        why = windowTr("the device reports another identity (%1).")
                  .arg(m_bootCheck ? m_bootCheck->mismatch() : QString());
    else if (verdict == BootVerdict::Silent)
        why = windowTr("no output from the device within %1 s.").arg(seconds);
    else if (verdict == BootVerdict::NoReadyLine)
        why = windowTr("the device started but did not report ready within %1 s.").arg(seconds);
    else if (verdict == BootVerdict::PortError && m_bootCheck && m_bootCheck->portLost())
        why = windowTr("the port %1 was lost during the boot check (%2).")
                  .arg(port, m_bootCheck->portError());
    else if (verdict == BootVerdict::PortError)
        why = windowTr("the port %1 could not be opened for the boot check (%2).")
                  .arg(port, m_bootCheck ? m_bootCheck->portError() : QString());
    else
        why = windowTr(lookUp(plainWhy, verdict, "the boot check ended without a verdict."));

    // What the technician does next.
    static const std::pair<BootVerdict, const char *> nextSteps[] = {
        { BootVerdict::WrongIdentity,
            "Check that the serial number and the pack are the right ones for this device, then "
            "flash it again." },
        { BootVerdict::Crashed, "Set the device aside and give its log to the firmware team." },
        { BootVerdict::Brownout,
            "Check the fixture's power and the cable, then flash the device again." },
        { BootVerdict::BootLoop, "Set the device aside and give its log to the firmware team." },
        { BootVerdict::Silent,
            "Check the cable and that the device has left download mode (BOOT button released), "
            "then flash it again." },
        { BootVerdict::NoReadyLine,
            "Read its output in the log; flash the device again, and if it fails again set it "
            "aside for the firmware team." },
        { BootVerdict::PortError,
            "Check the cable and that no other program uses the port, then flash the device "
            "again." }
    };
    const QString next = windowTr(lookUp(nextSteps, verdict, "Flash the device again."));
    return windowTr("The firmware is on the device, but the device failed its boot check: ") + why +
        QLatin1Char(' ') + next;
}

// The chip as the flash tool described it, the boot check, and an earlier job of the same
// chip under another serial number.
void FlashJob::recordChipAndBoot()
{
    m_record->setField(QStringLiteral("chip"), m_chipLines.chip());
    m_record->setField(QStringLiteral("chip_mac"), m_chipLines.mac());
    m_record->setField(QStringLiteral("flash_size"), m_chipLines.flashSize());
    m_record->setField(QStringLiteral("boot_check"), bootVerdictName(m_result.bootCheck));
    m_record->setField(QStringLiteral("boot_seconds"),
        m_bootCheck ? QJsonValue(qRound(m_bootCheck->seconds() * 1000) / 1000.0) : QJsonValue());
    m_record->setField(
        QStringLiteral("boot_output"), m_bootCheck ? m_bootCheck->recordedOutput() : QString());

    const QString seenAs = m_chipHistory->seenAs();
    m_record->setField(QStringLiteral("chip_seen_as"), seenAs);
    if (!seenAs.isEmpty())
        m_result.notice = windowTr("This board was flashed before as serial %1").arg(seenAs);
}
