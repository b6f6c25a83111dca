/*
 * Shows one flash job's course and outcome in three stacked widgets: a progress bar, a large
 * result word and a reason label. Every show method and jobStarted ends in setState, which records
 * the state, stores the full reason, colours the result word and calls showReason. showReason then
 * writes the reason whole or, when compact, cut to one line. While the state is Running, a
 * one-second timer calls showRunning to refresh the elapsed time. Every method that ends a run
 * stops that timer.
 */
#include "ui/resultpanel.h"

#include "flash/lookup.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <tuple>

ResultPanel::ResultPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("jobProgress"));
    // The range is 0 to 1000 rather than 0 to 100, so the bar moves in tenths of a percent; the
    // "%p %" format still shows whole percent, for example 500 as "50 %".
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("%p %"));

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("resultLabel"));
    m_result->setAlignment(Qt::AlignCenter);
    // Without a filled background the Window colour that setState puts in the label's palette
    // would not show.
    m_result->setAutoFillBackground(true);
    QFont big = m_result->font();
    big.setPointSize(28);
    big.setBold(true);
    m_result->setFont(big);
    m_result->setMinimumHeight(56);
    // "PASS – not boot-checked" in a narrow station panel takes two lines.
    m_result->setWordWrap(true);

    m_reason = new QLabel(this);
    m_reason->setObjectName(QStringLiteral("reasonLabel"));
    m_reason->setWordWrap(true);
    m_reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont medium = m_reason->font();
    medium.setPointSize(medium.pointSize() + 2);
    m_reason->setFont(medium);

    layout->addWidget(m_progress);
    layout->addWidget(m_result);
    layout->addWidget(m_reason);

    // The interval matches the seconds resolution of the elapsed text, so each tick changes the
    // display by one second.
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &ResultPanel::showRunning);

    // setState runs last because it needs all three widgets built.
    setState(State::Idle, tr("READY"), tr("Choose the pack and the port, then flash a device."));
}

void ResultPanel::showPackCheck(const PackCheck &check)
{
    m_tick.stop();
    m_progress->setValue(0);
    // On success any previous bad-pack or result text is replaced by the pack summary, with the
    // boot-check line added only when the pack reports one.
    if (check.ok) {
        setState(State::Idle, tr("READY"),
            tr("Pack: %1").arg(check.summary) +
                (check.bootCheck.isEmpty() ? QString() : QLatin1Char('\n') + check.bootCheck));
        return;
    }
    // The summary line is left out when empty; the problems come one per line, followed by the
    // instruction to choose another pack.
    setState(State::BadPack, tr("BAD PACK"),
        (check.summary.isEmpty() ? QString() : check.summary + QLatin1Char('\n')) +
            check.problems.join(QLatin1Char('\n')) + QLatin1Char('\n') +
            tr("Choose another pack before flashing."));
}

void ResultPanel::showNotStarted(const QString &reason)
{
    m_tick.stop();
    m_progress->setValue(0);
    setState(State::NotStarted, tr("NOT STARTED"), reason);
}

void ResultPanel::showReady(const QString &reason)
{
    m_tick.stop();
    m_progress->setValue(0);
    setState(State::Idle, tr("READY"), reason);
}

void ResultPanel::jobStarted()
{
    m_progress->setValue(0);
    // The phase text starts at Checking until the job reports a phase of its own.
    m_phase = FlashJob::phaseText(FlashJob::Phase::Checking);
    m_clock.start();
    m_tick.start();
    // The state must be Running before showRunning, which does nothing in any other state.
    m_state = State::Running;
    showRunning();
}

void ResultPanel::setPhase(FlashJob::Phase phase)
{
    // Phases reported after the job has ended are dropped, and so is Done, so the last working
    // phase stays on screen until showResult replaces it.
    if (m_state != State::Running || phase == FlashJob::Phase::Done)
        return;
    m_phase = FlashJob::phaseText(phase);
    showRunning();
}

void ResultPanel::setProgress(int progress)
{
    // Clamped first, then only raised: for example 1200 shows as 1000, and 300 after 500 leaves
    // 500.
    progress = qBound(0, progress, 1000);
    if (progress > m_progress->value())
        m_progress->setValue(progress);
}

void ResultPanel::showRunning()
{
    if (m_state != State::Running)
        return;
    // An invalid clock (no job started) counts as zero seconds; 125000 ms gives 125 s, shown as
    // "2:05".
    const qint64 seconds = m_clock.isValid() ? m_clock.elapsed() / 1000 : 0;
    const QString elapsed =
        QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    setState(State::Running, tr("FLASHING"), tr("%1 \u2013 %2").arg(m_phase, elapsed));
}

QString ResultPanel::nextStep(FlashJob::Failure failure)
{
    using Failure = FlashJob::Failure;
    // Pack and ImageTool share one sentence. The chosen text goes through tr when the call is
    // made.
    static const std::pair<Failure, const char *> steps[] = {
        { Failure::Choices,
            "Check the port, the pack, the baud rate and the serial number, then flash again." },
        { Failure::Identity,
            "Check the serial number and the connection to the maker's server, then flash "
            "again." },
        { Failure::Pack, "Choose a good firmware pack, then flash again." },
        { Failure::ImageTool, "Choose a good firmware pack, then flash again." },
        { Failure::ToolStart,
            "The pack's flash tool could not run: choose a good firmware pack, then flash "
            "again." },
        { Failure::DeviceWrite,
            "Check the cable, the port and the device's power, then flash the device again." },
        { Failure::BootCheck,
            "The device must not leave the bench until it passes its boot check." }
    };
    return tr(lookUp(steps, failure, "Flash the device again."));
}

void ResultPanel::showResult(const FlashJob::Result &result, const QString &passDetails)
{
    m_tick.stop();
    // Beside the result, whatever it is: the same chip flashed before under another serial;
    // and a job without its record, which cannot be traced later.
    QString notice = result.notice.isEmpty() ? QString() : QStringLiteral("\n") + result.notice;
    if (result.recordLost)
        notice += QStringLiteral("\n") +
            tr("The job record could not be written: nothing will show later what this device "
               "was flashed with.");
    if (result.outcome == FlashJob::Outcome::Success) {
        // A success fills the bar even if the last reported progress was lower.
        m_progress->setValue(1000);
        const bool booted = result.bootCheck == BootVerdict::Ready;
        QString details = passDetails.isEmpty() ? tr("The device is flashed.") : passDetails;
        if (booted)
            details += QStringLiteral("\n") + tr("It booted and reported ready.");
        setState(State::Pass,
            booted ? tr("PASS \u2013 booted") : tr("PASS \u2013 not boot-checked"),
            details + notice);
        return;
    }
    // The partly-written sentence is added once only: an empty reason becomes that sentence alone,
    // and a reason already holding it stays as it is.
    const QString partly = tr("The device is partly written and must be flashed again.");
    QString reason = result.reason;
    if (result.partlyWritten && !reason.contains(partly))
        reason = reason.isEmpty() ? partly : reason + QLatin1Char(' ') + partly;
    if (result.outcome == FlashJob::Outcome::Cancelled) {
        if (reason.isEmpty())
            reason = tr("The job was cancelled. Flash the device again.");
        setState(State::Cancelled, tr("CANCELLED"), reason + notice);
        return;
    }
    // A failure without a reason falls back on the result's message, and the next step for its
    // failure kind always follows.
    if (reason.isEmpty())
        reason = result.message;
    setState(
        State::Fail, tr("FAIL"), reason + QStringLiteral("\n") + nextStep(result.failure) + notice);
}

void ResultPanel::setState(State state, const QString &big, const QString &reason)
{
    m_state = state;
    m_result->setText(big);
    m_fullReason = reason;
    showReason();
    // Colours through the palette: green, red, amber on the finished states.
    QPalette palette = this->palette();
    QColor background = palette.color(QPalette::Window);
    QColor text = palette.color(QPalette::WindowText);
    // BadPack and Fail share one colour pair; Idle, Running and NotStarted are left uncoloured.
    if (state == State::BadPack || state == State::Fail)
        std::tie(background, text) = std::make_pair(QColor(0xb0, 0x1c, 0x1c), QColor(Qt::white));
    else if (state == State::Pass)
        std::tie(background, text) = std::make_pair(QColor(0x1b, 0x7f, 0x2a), QColor(Qt::white));
    else if (state == State::Cancelled)
        std::tie(background, text) = std::make_pair(QColor(0xf0, 0xa8, 0x00), QColor(Qt::black));
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    m_result->setPalette(palette);
}

void ResultPanel::showNotStarted(const Readiness &refusal)
{
    showNotStarted(tr("Not started: %1").arg(refusal.text));
}

void ResultPanel::setCompact(bool compact)
{
    m_compact = compact;
    QFont big = m_result->font();
    big.setPointSize(compact ? 18 : 28);
    m_result->setFont(big);
    // "PASS – not boot-checked" takes two lines in a narrow panel.
    m_result->setMinimumHeight(compact ? QFontMetrics(big).lineSpacing() * 2 + 4 : 56);
    // The reason, shortened to the width, never widens a narrow panel.
    m_reason->setWordWrap(!compact);
    // A minimum width of 1 rather than 0 keeps the label from asking for the width of its
    // unwrapped text.
    m_reason->setMinimumWidth(compact ? 1 : 0);
    // The reason font starts from the panel's font, not the label's, so toggling compact does not
    // add 2 points each time.
    QFont medium = font();
    medium.setPointSize(medium.pointSize() + (compact ? 0 : 2));
    m_reason->setFont(medium);
    showReason();
}

void ResultPanel::showReason()
{
    if (!m_compact) {
        m_reason->setText(m_fullReason);
        m_reason->setToolTip(QString());
        return;
    }
    // Only the first line is shown when compact; later lines, such as a notice, reach the operator
    // through the tool tip.
    const QString firstLine = m_fullReason.section(QLatin1Char('\n'), 0, 0);
    m_reason->setText(
        m_reason->fontMetrics().elidedText(firstLine, Qt::ElideRight, qMax(40, m_reason->width())));
    m_reason->setToolTip(m_fullReason);
}

void ResultPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Elision depends on the label's width, so the compact text is recomputed on every resize.
    if (m_compact)
        showReason();
}
