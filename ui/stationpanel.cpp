/*
 * Builds one station slot: a port box, a serial number row for generation 1, Start/Log/Remove
 * buttons, counters, a plug-state line, a compact ResultPanel and a hidden transcript. The panel
 * starts nothing by itself. Start and Enter in the serial field only emit signals, and the station
 * then hands a FlashJob to startJob. startJob takes ownership of the job, wires its console to the
 * transcript and its phase and progress to the ResultPanel, and routes its end through finished.
 * finished updates the counters, result and controls, then emits runningChanged and jobFinished.
 */
#include "ui/stationpanel.h"

#include "ui/jobconsole.h"

#include "runner/jobrecord.h"
#include "ui/console.h"
#include "ui/namedwidget.h"
#include "ui/resultpanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

StationPanel::StationPanel(int number, QWidget *parent)
    : QFrame(parent)
    , m_number(number)
{
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("stationPanel%1").arg(number));

    // Compact: eight panels fit a 1366 x 768 bench screen.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(3);

    auto *top = new QHBoxLayout;
    auto *title = new QLabel(tr("Panel %1").arg(number), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // The port box stores each port's shown name as text and its open name as item data; portName
    // and portData read them back.
    m_controls.portBox = namedWidget<QComboBox>(QStringLiteral("portBox"), this);
    m_controls.portBox->setMinimumContentsLength(8);
    // A long USB socket name is shortened in the box, never widening the panel.
    m_controls.portBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_controls.removeButton =
        namedWidget<QPushButton>(QStringLiteral("removeButton"), tr("Remove"), this);
    top->addWidget(title);
    top->addWidget(m_controls.portBox, 1);
    top->addWidget(m_controls.removeButton);
    layout->addLayout(top);

    auto *serialRow = new QHBoxLayout;
    m_serialLabel = new QLabel(tr("SERIAL NO:"), this);
    m_controls.serialField = namedWidget<QLineEdit>(QStringLiteral("serialNumberText"), this);
    serialRow->addWidget(m_serialLabel);
    serialRow->addWidget(m_controls.serialField, 1);
    layout->addLayout(serialRow);

    auto *buttons = new QHBoxLayout;
    m_controls.startButton =
        namedWidget<QPushButton>(QStringLiteral("startButton"), tr("Start"), this);
    m_controls.logButton = namedWidget<QPushButton>(QStringLiteral("logButton"), tr("Log"), this);
    m_controls.logButton->setCheckable(true);
    m_countersLabel = namedWidget<QLabel>(QStringLiteral("countersLabel"), this);
    buttons->addWidget(m_controls.startButton);
    buttons->addWidget(m_controls.logButton);
    buttons->addStretch(1);
    buttons->addWidget(m_countersLabel);
    layout->addLayout(buttons);
    // Narrow buttons: four panels side by side on a 1366 pixel wide screen.
    m_controls.startButton->setMinimumWidth(64);
    m_controls.startButton->setMaximumWidth(96);
    m_controls.logButton->setMinimumWidth(48);
    m_controls.logButton->setMaximumWidth(72);
    m_controls.removeButton->setMinimumWidth(64);
    m_controls.removeButton->setMaximumWidth(80);

    m_plugState = new QLabel(this);
    m_plugState->setObjectName(QStringLiteral("plugState"));
    QFont stateFont = m_plugState->font();
    stateFont.setBold(true);
    m_plugState->setFont(stateFont);
    m_plugState->hide();
    layout->addWidget(m_plugState);

    m_result = namedWidget<ResultPanel>(QStringLiteral("resultPanel"), this);
    // One line of reason; the whole of it with the transcript, behind Log.
    m_result->setCompact(true);
    layout->addWidget(m_result);

    m_transcript = namedWidget<QPlainTextEdit>(QStringLiteral("transcript"), this);
    m_transcript->setReadOnly(true);
    // A read-only pane has nothing to undo; the history would only hold tool output twice.
    m_transcript->setUndoRedoEnabled(false);
    // Starts hidden; the Log button toggles it.
    m_transcript->setMinimumHeight(120);
    m_transcript->hide();
    layout->addWidget(m_transcript, 1);
    // Room to spare goes below the panel's parts, unless the transcript is shown.
    layout->addStretch(0);

    connect(m_controls.startButton, &QPushButton::clicked, this, &StationPanel::startClicked);
    // A scanner ends the serial number with Enter; the station decides what it starts.
    connect(
        m_controls.serialField, &QLineEdit::textChanged, this, [this] { m_serialScanned = false; });
    // serialScanned is set before serialEntered is emitted, so a receiver already reads it as
    // true; an empty or blank field never counts as scanned.
    connect(m_controls.serialField, &QLineEdit::returnPressed, this, [this] {
        m_serialScanned = !m_controls.serialField->text().trimmed().isEmpty();
        // While a job runs, Enter only marks the number as scanned and starts nothing.
        if (!isRunning())
            emit serialEntered();
    });
    connect(m_controls.logButton, &QPushButton::toggled, m_transcript, &QWidget::setVisible);
    // Showing the transcript switches the result panel to its full reason; hiding it returns to
    // one line.
    connect(m_controls.logButton, &QPushButton::toggled, m_result,
        [this](bool shown) { m_result->setCompact(!shown); });
    connect(m_controls.removeButton, &QPushButton::clicked, this, &StationPanel::removeRequested);
    connect(m_controls.portBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &StationPanel::portChanged);

    // Starts as generation 2, which hides the serial row until the station says otherwise.
    setGeneration(2);
    showCounters();
    updateControls();
}

StationPanel::~StationPanel()
{
    // Ends any running job before the panel and its widgets go away.
    stopJob(QStringLiteral("station closed"));
}

void StationPanel::setPorts(const QList<StationPort> &ports)
{
    const QString chosen = portName();
    // Blocked so that rebuilding the list emits no portChanged, including the reselection below.
    const QSignalBlocker quiet(m_controls.portBox);
    m_controls.portBox->clear();
    for (const StationPort &port : ports)
        m_controls.portBox->addItem(port.name, port.data);
    // With no port chosen before, the box keeps whatever current item QComboBox gives the new
    // list.
    if (!chosen.isEmpty())
        selectPort(chosen);
}

void StationPanel::selectPort(const QString &name)
{
    // findText matches the first item with that text, so repeated names resolve to the first.
    int index = m_controls.portBox->findText(name);
    if (index < 0) {
        // Remembered, but not connected now: nothing to open until it is listed again.
        m_controls.portBox->addItem(name, QString());
        // The added item has empty data, so portData returns empty and the port cannot be opened
        // until setPorts lists it again.
        index = m_controls.portBox->count() - 1;
    }
    m_controls.portBox->setCurrentIndex(index);
}

QString StationPanel::portName() const
{
    return m_controls.portBox->currentText();
}

QString StationPanel::portData() const
{
    // currentData is read only when an item is current, and an empty box gives an empty string.
    return m_controls.portBox->currentIndex() < 0 ? QString()
                                                  : m_controls.portBox->currentData().toString();
}

void StationPanel::setGeneration(int generation)
{
    m_generation = generation;
    m_serialLabel->setVisible(generation == 1);
    m_controls.serialField->setVisible(generation == 1);
}

void StationPanel::setPlugState(const QString &text)
{
    m_plugState->setText(text);
    m_plugState->setVisible(!text.isEmpty());
}

QString StationPanel::plugState() const
{
    return m_plugState->text();
}

QString StationPanel::serialNumber() const
{
    // Any generation other than 1 reports no serial number, even if the field still holds text.
    return m_generation == 1 ? m_controls.serialField->text().trimmed() : QString();
}

void StationPanel::startClicked()
{
    // While its job runs, in any phase, a click cancels it.
    if (isRunning()) {
        cancelJob();
        return;
    }
    emit startRequested();
}

void StationPanel::startJob(FlashJob *job)
{
    // The panel takes ownership even when it refuses: a job given while another runs is deleted,
    // not started.
    if (isRunning()) {
        delete job;
        return;
    }
    if (m_job) {
        // The previous job is disconnected first so its late signals no longer reach this panel or
        // its result.
        m_job->disconnect(this);
        m_job->deleteLater();
    }
    job->setParent(this);
    m_job = job;

    // The transcript gets exactly the operations the main window's pane gets.
    showJobConsole(job, m_transcript);
    connect(job, &FlashJob::phaseChanged, m_result, &ResultPanel::setPhase);
    connect(job, &FlashJob::progressChanged, m_result, &ResultPanel::setProgress);
    connect(job, &FlashJob::messageRequested, this, &StationPanel::messageRequested);
    connect(job, &FlashJob::finished, this, &StationPanel::finished);

    // Controls are refreshed on each phase change as well as at start and end.
    connect(job, &FlashJob::phaseChanged, this, [this] { updateControls(); });

    // The result panel is reset before start(), so anything the job reports during start lands on
    // a fresh display.
    m_result->jobStarted();
    job->start();
    // A job refused at its checks has already ended and said so.
    if (job->isRunning()) {
        updateControls();
        emit runningChanged(true);
    }
}

void StationPanel::showNotStarted(const Readiness &refusal)
{
    m_result->showNotStarted(refusal);
}

void StationPanel::cancelJob()
{
    // Does nothing without a running job; the job ends through its own finished signal.
    if (isRunning())
        m_job->cancel();
}

void StationPanel::stopJob(const QString &why)
{
    if (!m_job)
        return;
    if (m_job->isRunning()) {
        // Disconnected first so a stop does not pass through finished, count the job or emit
        // jobFinished.
        m_job->disconnect(this);
        m_job->stop(why);
    }
    // m_job is a QPointer, so it becomes null once the job is deleted.
    delete m_job;
}

void StationPanel::finished(const FlashJob::Result &result)
{
    // The next device needs its own label scanned, whatever came of this one.
    m_serialScanned = false;
    // Only a generation 1 success gets pass details and clears the serial field; any other result
    // leaves the field as typed.
    QString details;
    // Counted before display, so showCounters below already includes this result.
    m_counters.count(result);
    if (result.outcome == FlashJob::Outcome::Success && m_job && m_job->setup().generation == 1) {
        details = passDetails(*m_job);
        // The next device: an empty field, ready for the scanner.
        m_controls.serialField->clear();
    }
    m_result->showResult(result, details);
    showCounters();
    updateControls();
    // runningChanged(false) comes before jobFinished, so receivers of jobFinished see the panel as
    // idle.
    emit runningChanged(false);
    emit jobFinished(result);
}

void StationPanel::resetCounters()
{
    m_counters.reset();
    showCounters();
}

void StationPanel::showCounters()
{
    // For example, 3 passes and 1 failure read "Passed 3 · Failed 1".
    m_countersLabel->setText(
        tr("Passed %1 \u00b7 Failed %2").arg(m_counters.passed).arg(m_counters.failed));
}

void StationPanel::updateControls()
{
    const bool running = isRunning();
    // The port, the serial number and Remove are locked only while a job runs; the Log button is
    // never disabled.
    m_controls.startButton->setText(running ? tr("Cancel") : tr("Start"));
    m_controls.portBox->setEnabled(!running);
    m_controls.serialField->setReadOnly(running);
    m_controls.removeButton->setEnabled(!running);
}
