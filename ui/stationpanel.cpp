#include "ui/stationpanel.h"

#include "ui/jobconsole.h"

#include "runner/console.h"
#include "runner/jobrecord.h"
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
    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("portBox"));
    m_port->setMinimumContentsLength(8);
    // A long USB socket name is shortened in the box, never widening the panel.
    m_port->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("removeButton"));
    top->addWidget(title);
    top->addWidget(m_port, 1);
    top->addWidget(m_remove);
    layout->addLayout(top);

    auto *serialRow = new QHBoxLayout;
    m_serialLabel = new QLabel(tr("SERIAL NO:"), this);
    m_serial = new QLineEdit(this);
    m_serial->setObjectName(QStringLiteral("serialNumberText"));
    serialRow->addWidget(m_serialLabel);
    serialRow->addWidget(m_serial, 1);
    layout->addLayout(serialRow);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(tr("Start"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_log = new QPushButton(tr("Log"), this);
    m_log->setObjectName(QStringLiteral("logButton"));
    m_log->setCheckable(true);
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("countersLabel"));
    buttons->addWidget(m_start);
    buttons->addWidget(m_log);
    buttons->addStretch(1);
    buttons->addWidget(m_counters);
    layout->addLayout(buttons);
    // Narrow buttons: four panels side by side on a 1366 pixel wide screen.
    m_start->setMinimumWidth(64);
    m_start->setMaximumWidth(96);
    m_log->setMinimumWidth(48);
    m_log->setMaximumWidth(72);
    m_remove->setMinimumWidth(64);
    m_remove->setMaximumWidth(80);

    m_plugState = new QLabel(this);
    m_plugState->setObjectName(QStringLiteral("plugState"));
    QFont stateFont = m_plugState->font();
    stateFont.setBold(true);
    m_plugState->setFont(stateFont);
    m_plugState->hide();
    layout->addWidget(m_plugState);

    m_result = new ResultPanel(this);
    m_result->setObjectName(QStringLiteral("resultPanel"));
    // One line of reason; the whole of it with the transcript, behind Log.
    m_result->setCompact(true);
    layout->addWidget(m_result);

    m_transcript = new QPlainTextEdit(this);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    m_transcript->setReadOnly(true);
    // A read-only pane has nothing to undo; the history would only hold tool output twice.
    m_transcript->setUndoRedoEnabled(false);
    m_transcript->setMinimumHeight(120);
    m_transcript->hide();
    layout->addWidget(m_transcript, 1);
    // Room to spare goes below the panel's parts, unless the transcript is shown.
    layout->addStretch(0);

    connect(m_start, &QPushButton::clicked, this, &StationPanel::startClicked);
    // A scanner ends the serial number with Enter; the station decides what it starts.
    connect(m_serial, &QLineEdit::textChanged, this, [this] { m_serialScanned = false; });
    connect(m_serial, &QLineEdit::returnPressed, this, [this] {
        m_serialScanned = !m_serial->text().trimmed().isEmpty();
        if (!isRunning())
            emit serialEntered();
    });
    connect(m_log, &QPushButton::toggled, m_transcript, &QWidget::setVisible);
    connect(m_log, &QPushButton::toggled, m_result,
        [this](bool shown) { m_result->setCompact(!shown); });
    connect(m_remove, &QPushButton::clicked, this, &StationPanel::removeRequested);
    connect(m_port, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &StationPanel::portChanged);

    setGeneration(2);
    showCounters();
    updateControls();
}

StationPanel::~StationPanel()
{
    stopJob(QStringLiteral("station closed"));
}

void StationPanel::setPorts(const QList<StationPort> &ports)
{
    const QString chosen = portName();
    const QSignalBlocker quiet(m_port);
    m_port->clear();
    for (const StationPort &port : ports)
        m_port->addItem(port.name, port.data);
    if (!chosen.isEmpty())
        selectPort(chosen);
}

void StationPanel::selectPort(const QString &name)
{
    int index = m_port->findText(name);
    if (index < 0) {
        // Remembered, but not connected now: nothing to open until it is listed again.
        m_port->addItem(name, QString());
        index = m_port->count() - 1;
    }
    m_port->setCurrentIndex(index);
}

QString StationPanel::portName() const
{
    return m_port->currentText();
}

QString StationPanel::portData() const
{
    return m_port->currentIndex() < 0 ? QString() : m_port->currentData().toString();
}

void StationPanel::setGeneration(int generation)
{
    m_generation = generation;
    m_serialLabel->setVisible(generation == 1);
    m_serial->setVisible(generation == 1);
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
    return m_generation == 1 ? m_serial->text().trimmed() : QString();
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

void StationPanel::startJob(const FlashJobSetup &setup)
{
    if (isRunning())
        return;
    if (m_job) {
        m_job->disconnect(this);
        m_job->deleteLater();
    }
    m_job = new FlashJob(setup, this);
    FlashJob *job = m_job;

    // The transcript gets exactly the operations the main window's pane gets.
    showJobConsole(job, m_transcript);
    connect(job, &FlashJob::phaseChanged, m_result, &ResultPanel::setPhase);
    connect(job, &FlashJob::progressChanged, m_result, &ResultPanel::setProgress);
    connect(job, &FlashJob::messageRequested, this, &StationPanel::messageRequested);
    connect(job, &FlashJob::finished, this, &StationPanel::finished);

    connect(job, &FlashJob::phaseChanged, this, [this] { updateControls(); });

    m_result->jobStarted();
    job->start();
    // A job refused at its checks has already ended and said so.
    if (job->isRunning()) {
        updateControls();
        emit runningChanged(true);
    }
}

void StationPanel::showNotStarted(const QString &reason)
{
    m_result->showNotStarted(tr("Not started: %1").arg(reason));
}

void StationPanel::cancelJob()
{
    if (isRunning())
        m_job->cancel();
}

void StationPanel::stopJob(const QString &why)
{
    if (!m_job)
        return;
    if (m_job->isRunning()) {
        m_job->disconnect(this);
        m_job->stop(why);
    }
    delete m_job;
}

void StationPanel::finished(const FlashJob::Result &result)
{
    // The next device needs its own label scanned, whatever came of this one.
    m_serialScanned = false;
    QString details;
    if (result.outcome == FlashJob::Outcome::Success) {
        ++m_passed;
        if (m_job && m_job->setup().generation == 1) {
            details = passDetails(*m_job);
            // The next device: an empty field, ready for the scanner.
            m_serial->clear();
        }
    } else if (result.outcome != FlashJob::Outcome::Cancelled &&
        result.outcome != FlashJob::Outcome::Stopped) {
        ++m_failed;
    }
    m_result->showResult(result, details);
    showCounters();
    updateControls();
    emit runningChanged(false);
    emit jobFinished(result);
}

void StationPanel::resetCounters()
{
    m_passed = 0;
    m_failed = 0;
    showCounters();
}

void StationPanel::showCounters()
{
    m_counters->setText(tr("Passed %1 \u00b7 Failed %2").arg(m_passed).arg(m_failed));
}

void StationPanel::updateControls()
{
    const bool running = isRunning();
    m_start->setText(running ? tr("Cancel") : tr("Start"));
    m_port->setEnabled(!running);
    m_serial->setReadOnly(running);
    m_remove->setEnabled(!running);
}
