/*
 * Shows a station of panels, each flashing its own device, under one pack, generation and baud
 * rate taken from shared controls and restored from the settings store. To start a panel, its port
 * and serial number and the shared choices are gathered into BenchChoices and checked by the bench
 * session's readiness against every other panel's choices; only then is a job created and handed
 * to the panel. The window holds the panel list, the last system port list and the shared choices;
 * a locked bench reads its choices from the bench's keys, never writes the station's keys, and
 * keeps the shared controls disabled. Question boxes run event loops, so code after one checks
 * again that the panel is still listed and idle.
 */
#include "app/stationwindow.h"

#include "app/mainwindow.h"

#include "app/benchsettings.h"
#include "ui/flashagain.h"
#include "ui/namedwidget.h"
#include "ui/resultpanel.h"
#include "ui/settingskeys.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// The station's own choices in the settings store.
const QString PortsKey = QStringLiteral("station/ports");
// These three keys, like the generation, are written only when the bench is not locked; a locked
// bench reads Settings::FileKey, Settings::BaudKey and the stored generation instead.
const QString PackKey = QStringLiteral("station/pack");
const QString GenerationKey = QStringLiteral("station/generation");
const QString BaudKey = QStringLiteral("station/baud");

// Panels side by side: as many columns of at least this width as the window takes.
constexpr int PanelWidth = 320;
// Upper bound of the columns; relayout also sets a stretch on each of these columns, so that a
// column no longer used gets stretch 0.
constexpr int MaxColumns = 6;

// At most this many panels: a station/ports list that has grown beyond (by hand, or a damaged
// store) must not make thousands of panels.
constexpr int MaxPanels = 64;

// A function-local static, so a lister set by setPortLister is shared by every station window;
// while it is empty, systemPorts asks the system.
StationWindow::PortLister &portLister()
{
    static StationWindow::PortLister lister;
    return lister;
}

} // namespace

// The controls are built before anything is restored, because setGeneration, setPackFile and
// addPanel write into them.
StationWindow::StationWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("ZoradEdor Station"));
    setAttribute(Qt::WA_DeleteOnClose);
    Settings::setApplicationIdentity();

    // The same data folder as the main window's; the work folders are the station's own.
    m_session = new BenchSession(DataFolder(), readBenchSettings(), this);
    connect(m_session, &BenchSession::countersChanged, this, &StationWindow::showCounters);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    // The shared choices.
    auto *packRow = new QHBoxLayout;
    m_controls.packField = namedWidget<QLineEdit>(QStringLiteral("packField"), central);
    m_controls.packField->setReadOnly(true);
    m_controls.packField->setPlaceholderText(tr("No firmware pack chosen"));
    m_controls.browseButton =
        namedWidget<QPushButton>(QStringLiteral("browseButton"), tr("Browse"), central);
    packRow->addWidget(new QLabel(tr("Pack:"), central));
    packRow->addWidget(m_controls.packField, 1);
    packRow->addWidget(m_controls.browseButton);
    layout->addLayout(packRow);
    m_controls.packStatus = namedWidget<QLabel>(QStringLiteral("packStatus"), central);
    m_controls.packStatus->setWordWrap(true);
    m_controls.packStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_controls.packStatus);

    auto *choiceRow = new QHBoxLayout;
    m_controls.versionBox = namedWidget<QComboBox>(QStringLiteral("versionBox"), central);
    m_controls.versionBox->addItems({ tr("Version 2"), tr("Version 1") });
    m_controls.fileSystemBox = namedWidget<QComboBox>(QStringLiteral("fileSystemBox"), central);
    m_controls.fileSystemBox->addItems({ tr("LFS"), tr("SFS (deprecated)") });
    m_controls.baudBox = namedWidget<QComboBox>(QStringLiteral("baudBox"), central);
    m_controls.baudBox->addItems(Settings::BaudRates);
    m_controls.baudBox->setCurrentIndex(Settings::BaudRates.indexOf(Settings::DefaultBaud));
    choiceRow->addWidget(new QLabel(tr("Device:"), central));
    choiceRow->addWidget(m_controls.versionBox);
    choiceRow->addWidget(new QLabel(tr("Filesystem:"), central));
    choiceRow->addWidget(m_controls.fileSystemBox);
    choiceRow->addWidget(new QLabel(tr("Baudrate:"), central));
    choiceRow->addWidget(m_controls.baudBox);
    choiceRow->addStretch(1);
    layout->addLayout(choiceRow);

    // The station's own controls.
    auto *stationRow = new QHBoxLayout;
    m_controls.startAllButton =
        namedWidget<QPushButton>(QStringLiteral("startAllButton"), tr("Start all"), central);
    m_controls.addPanelButton =
        namedWidget<QPushButton>(QStringLiteral("addPanelButton"), tr("Add panel"), central);
    m_reload =
        namedWidget<QPushButton>(QStringLiteral("reloadButton"), tr("Reload ports"), central);
    m_controls.countersLabel = namedWidget<QLabel>(QStringLiteral("stationCounters"), central);
    m_reset =
        namedWidget<QPushButton>(QStringLiteral("resetButton"), tr("Reset counters"), central);
    stationRow->addWidget(m_controls.startAllButton);
    stationRow->addWidget(m_controls.addPanelButton);
    stationRow->addWidget(m_reload);
    stationRow->addStretch(1);
    stationRow->addWidget(m_controls.countersLabel);
    stationRow->addWidget(m_reset);
    layout->addLayout(stationRow);

    auto *scroll = new QScrollArea(central);
    scroll->setWidgetResizable(true);
    auto *panelArea = new QWidget(scroll);
    m_grid = new QGridLayout(panelArea);
    scroll->setWidget(panelArea);
    layout->addWidget(scroll, 1);
    setCentralWidget(central);

    connect(m_controls.browseButton, &QPushButton::clicked, this, &StationWindow::browsePack);
    // Generation and filesystem move each other, as in the main window.
    connect(m_controls.versionBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { setGeneration(index == 1 ? 1 : 2); });
    connect(m_controls.fileSystemBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { setGeneration(index == 1 ? 1 : 2); });
    connect(m_controls.startAllButton, &QPushButton::clicked, this, &StationWindow::startAll);
    connect(m_controls.addPanelButton, &QPushButton::clicked, this, [this] { addPanel(); });
    connect(m_reload, &QPushButton::clicked, this, &StationWindow::reloadPorts);
    connect(m_reset, &QPushButton::clicked, this, &StationWindow::resetCounters);

    // The station as it was left. A locked bench takes the pack, generation and baud rate
    // stored for the bench and keeps them.
    QSettings settings;
    m_locked = Settings::isLocked(settings.value(Settings::LockedKey));
    m_ports = systemPorts();
    if (m_locked) {
        setWindowTitle(windowTitle() + tr(" (locked bench)"));
        setGeneration(Settings::storedGeneration(settings));
        const QString pack = settings.value(Settings::FileKey).toString();
        if (!pack.isEmpty())
            setPackFile(pack);
        // A stored rate that is not in the list is no reason to flash at another one.
        if (settings.contains(Settings::BaudKey)) {
            // A stored rate missing from the offered list gives a negative index; the refusal text
            // then makes startPanel refuse every panel.
            const int baud = Settings::storedBaudIndex(settings.value(Settings::BaudKey));
            if (baud >= 0)
                m_controls.baudBox->setCurrentIndex(baud);
            else
                m_benchRefusal = tr("this locked bench's stored baud rate (\"%1\") is not one of "
                                    "the offered rates: no device is flashed until the bench "
                                    "engineer sets it again.")
                                     .arg(settings.value(Settings::BaudKey).toString());
        }
    } else {
        // Any stored value other than 1, a missing one included, gives generation 2.
        setGeneration(settings.value(GenerationKey, 2).toInt() == 1 ? 1 : 2);
        const QString pack = settings.value(PackKey).toString();
        // Unlocked, a stored pack that no longer exists is dropped; a locked bench sets its stored
        // pack even when the file is missing.
        if (!pack.isEmpty() && QFileInfo::exists(pack))
            setPackFile(pack);
        const int baud = Settings::BaudRates.indexOf(settings.value(BaudKey).toString());
        if (baud >= 0)
            m_controls.baudBox->setCurrentIndex(baud);
    }
    // On a locked bench this disables the shared controls from the start.
    updateSharedChoices();
    // With 100 stored names, only the first 64 become panels.
    const QStringList ports = settings.value(PortsKey).toStringList().mid(0, MaxPanels);
    for (const QString &port : ports)
        addPanel(port);
    // Nothing stored: one panel, on the first port no other panel has.
    if (m_panels.isEmpty())
        addPanel();
    // Until here addPanel and the panels' port changes did not write the list; it is written once
    // on the next line from the panels as restored.
    m_restored = true;
    rememberPorts();
    // Connected after the restore, so restoring the index does not write the rate back; a locked
    // bench never writes it.
    connect(m_controls.baudBox, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (!m_locked)
            QSettings().setValue(BaudKey, text);
    });

    showCounters();
    // Needs stationRow and the restored panels: it inserts the switch into the row and, when the
    // stored switch is on, looks at the ports at once.
    setUpPlugStart(stationRow);
    setUpKeys();
    resize(1300, 700);
}

StationWindow::~StationWindow()
{
    // Also reached when the window is deleted without a close event; each panel's stopJob is
    // called again.
    stopAll(QStringLiteral("station closed"));
}

void StationWindow::setPortLister(PortLister lister)
{
    portLister() = std::move(lister);
}

QList<StationPort> StationWindow::systemPorts()
{
    // A set lister gives the whole list, by-path sockets included.
    if (portLister())
        return portLister()();
    QList<StationPort> ports = listSerialPorts();
#ifdef Q_OS_LINUX
    // The socket links come after the plain ports, so a board in a listed socket is offered twice:
    // by its device and by its socket.
    ports += usbSocketPorts(QStringLiteral("/dev/serial/by-path"), ports);
#endif
    return ports;
}

StationPanel *StationWindow::addPanel(const QString &portName)
{
    // At the limit no panel is made and the caller gets nullptr.
    if (m_panels.size() >= MaxPanels)
        return nullptr;
    // The lowest number no panel has: a panel's work folder is never another's.
    int number = 1;
    // With panels 1, 2 and 4: number 1 is taken, 2 is taken, 3 is free and the loop breaks before
    // incrementing, so the new panel is 3.
    for (bool taken = true; taken; ++number) {
        taken = false;
        for (const StationPanel *panel : qAsConst(m_panels))
            taken = taken || panel->number() == number;
        if (!taken)
            break;
    }
    auto *panel = new StationPanel(number, m_grid->parentWidget());
    panel->setPorts(m_ports);
    // A restored name is passed as it is, whether or not the system lists it now.
    if (!portName.isEmpty()) {
        panel->selectPort(portName);
    } else {
        // A new panel offers the first port no other panel has.
        for (const StationPort &port : qAsConst(m_ports)) {
            bool used = false;
            for (const StationPanel *other : qAsConst(m_panels))
                used = used || other->portName() == port.name;
            if (!used) {
                panel->selectPort(port.name);
                break;
            }
        }
    }
    // Given here because setGeneration's loop only reaches panels already in m_panels.
    panel->setGeneration(m_generation);
    m_panels.append(panel);

    connect(panel, &StationPanel::startRequested, this, [this, panel] { startPanel(panel); });
    connect(panel, &StationPanel::serialEntered, this, [this, panel] { serialEntered(panel); });
    connect(panel, &StationPanel::removeRequested, this, [this, panel] { removePanel(panel); });
    connect(panel, &StationPanel::portChanged, this, &StationWindow::rememberPorts);
    connect(panel, &StationPanel::runningChanged, this, &StationWindow::updateSharedChoices);
    // The device that was flashed has to go before the panel starts on its own again.
    connect(panel, &StationPanel::jobFinished, this, [this, panel] {
        m_plug.jobEnded(panel->number());
        showPlugStates();
    });
    connect(panel, &StationPanel::messageRequested, this,
        [this](const QString &title, const QString &text) {
            QMessageBox::information(this, title, text);
        });

    relayout();
    rememberPorts();
    // Disabled once the 64th panel exists; removePanel enables it again.
    m_controls.addPanelButton->setEnabled(m_panels.size() < MaxPanels);
    return panel;
}

void StationWindow::removePanel(StationPanel *panel)
{
    // A panel whose job runs is never removed.
    if (!m_panels.contains(panel) || panel->isRunning())
        return;
    m_panels.removeAll(panel);
    // Numbers are reused by addPanel, so the old track is dropped; a later panel with this number
    // starts from WaitingForDevice.
    m_plug.forget(panel->number());
    m_grid->removeWidget(panel);
    delete panel;
    // Packs the remaining panels into cells without gaps.
    relayout();
    rememberPorts();
    m_controls.addPanelButton->setEnabled(true);
}

void StationWindow::relayout()
{
    // Row-major order: with 5 panels and 2 columns, the fifth (index 4) goes to row 2, column 0.
    for (int i = 0; i < m_panels.size(); ++i)
        m_grid->addWidget(m_panels[i], i / m_columns, i % m_columns);
    for (int column = 0; column < MaxColumns; ++column)
        m_grid->setColumnStretch(column, column < m_columns ? 1 : 0);
}

void StationWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // As many columns as the width takes.
    const int columns = qBound(1, width() / PanelWidth, MaxColumns);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Each panel leaves its old cell before relayout places it under the new column count.
    for (StationPanel *panel : qAsConst(m_panels))
        m_grid->removeWidget(panel);
    relayout();
}

void StationWindow::reloadPorts()
{
    m_ports = systemPorts();
    for (StationPanel *panel : qAsConst(m_panels)) {
        // A running panel keeps its port list; it gets the new one at a later reload or look at
        // the ports.
        if (!panel->isRunning())
            panel->setPorts(m_ports);
    }
}

void StationWindow::rememberPorts() const
{
    // Keeps the store's list from being rewritten while the constructor adds panels one by one.
    if (!m_restored)
        return;
    QStringList ports;
    // One name per panel in panel order, which is the order the constructor restores them in.
    for (const StationPanel *panel : m_panels)
        ports << panel->portName();
    QSettings().setValue(PortsKey, ports);
}

void StationWindow::browsePack()
{
    // The dialog opens in the folder of the last pack.
    const QString folder = m_packFile.isEmpty() ? QString() : QFileInfo(m_packFile).absolutePath();
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Load Firmware"), folder, tr("Firmware (*.bin)"));
    // Cancelling the dialog keeps the current pack.
    if (path.isEmpty())
        return;
    setPackFile(path);
}

void StationWindow::setPackFile(const QString &path)
{
    m_packFile = path;
    m_controls.packField->setText(path);
    // The full path, scrolled so that the file name is in view.
    m_controls.packField->setCursorPosition(path.size());
    if (!m_locked)
        QSettings().setValue(PackKey, path);
    checkChosenPack();
}

void StationWindow::checkChosenPack()
{
    // No pack: the idle panels ask for one, and nothing is checked.
    if (m_packFile.isEmpty()) {
        m_controls.packStatus->clear();
        for (StationPanel *panel : qAsConst(m_panels)) {
            if (!panel->isRunning())
                panel->resultPanel()->showReady(tr("Choose the firmware pack."));
        }
        return;
    }
    refreshPackSettings(m_session->settings());
    BenchChoices choices;
    choices.setGeneration(m_generation);
    choices.packFile = m_packFile;
    const PackCheck &check = m_session->checkPack(choices);
    QString text = check.summary;
    // The status is the summary plus either the ready note or the problems: summary "S" with
    // problems "a" and "b" gives "S: a b"; an empty summary gives just "a b".
    if (check.ok) {
        text += QStringLiteral(": ") + tr("ready for this device and filesystem.");
        if (!check.bootCheck.isEmpty())
            text += QLatin1Char(' ') + check.bootCheck + QLatin1Char('.');
        m_controls.packStatus->setStyleSheet(QString());
    } else {
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) +
            check.problems.join(QLatin1Char(' '));
        m_controls.packStatus->setStyleSheet(QStringLiteral("color: #b01c1c;"));
    }
    m_controls.packStatus->setText(text);
    // What the panels showed was for the last choices.
    for (StationPanel *panel : qAsConst(m_panels)) {
        if (!panel->isRunning())
            panel->resultPanel()->showReady(check.ok
                    ? tr("Ready for the next device.")
                    : tr("Choose a pack that can be used for this device."));
    }
}

void StationWindow::setGeneration(int generation)
{
    m_generation = generation;
    // Both boxes list generation 2 first, so generation 1 is index 1 and every other value index
    // 0.
    const int index = generation == 1 ? 1 : 0;
    {
        // Without the blockers, the boxes' currentIndexChanged handlers would call setGeneration
        // again from inside it.
        const QSignalBlocker quietVersion(m_controls.versionBox);
        const QSignalBlocker quietFileSystem(m_controls.fileSystemBox);
        m_controls.versionBox->setCurrentIndex(index);
        m_controls.fileSystemBox->setCurrentIndex(index);
    }
    for (StationPanel *panel : qAsConst(m_panels))
        panel->setGeneration(generation);
    if (!m_locked)
        QSettings().setValue(GenerationKey, generation);
    // The generation decides which images and tools the pack must hold.
    checkChosenPack();
}

bool StationWindow::anyRunning() const
{
    for (const StationPanel *panel : m_panels) {
        if (panel->isRunning())
            return true;
    }
    return false;
}

QString StationWindow::workFolder(const StationPanel *panel) const
{
    // Panel numbers are unique among the panels, so no two panels share a work folder.
    return m_session->folder().station(panel->number());
}

BenchChoices StationWindow::choicesOf(const StationPanel *panel) const
{
    BenchChoices choices;
    choices.portName = panel->portName();
    choices.portData = panel->portData();
    choices.baudText = m_controls.baudBox->currentText();
    choices.setGeneration(m_generation);
    choices.packFile = m_packFile;
    choices.setSerialNumber(panel->serialNumber());
    choices.panel = QString::number(panel->number());
    return choices;
}

// The other panels' choices; a running panel is known by its job's serial number.
QList<BenchChoices> StationWindow::otherChoices(const StationPanel *panel) const
{
    QList<BenchChoices> others;
    for (const StationPanel *other : m_panels) {
        if (other == panel)
            continue;
        BenchChoices choices = choicesOf(other);
        if (other->isRunning())
            choices.serialNumber = other->job()->setup().serialNumber;
        others << choices;
    }
    return others;
}

void StationWindow::startPanel(StationPanel *panel)
{
    if (!m_panels.contains(panel) || panel->isRunning())
        return;
    // A locked bench whose stored choices cannot be used starts nothing.
    if (!m_benchRefusal.isEmpty())
        return panel->showNotStarted(
            { Readiness::Refused, Readiness::BenchUnusable, m_benchRefusal });
    refreshPackSettings(m_session->settings());
    const BenchChoices choices = choicesOf(panel);
    Readiness ready = m_session->readiness(choices, otherChoices(panel));
    // A device flashed before starts only once the operator confirms; the verdict is then replaced
    // by a default-constructed Readiness, which the isReady check below judges.
    if (ready.verdict == Readiness::FlashedBefore) {
        if (!confirmFlashAgain(this, choices.serialNumber))
            return panel->showNotStarted(ready);
        // The question ran an event loop: the panel may have gone or started meanwhile.
        if (!m_panels.contains(panel) || panel->isRunning())
            return;
        ready = Readiness();
    }
    if (!ready.isReady())
        return panel->showNotStarted(ready);
    // When no job is made, the panel shows ready as createJob left it.
    FlashJob *job = m_session->createJob(choices, panel, &ready);
    if (!job)
        return panel->showNotStarted(ready);
    panel->startJob(job);
}

void StationWindow::startAll()
{
    // A copy: a question box of one panel runs an event loop in which panels may change.
    const QList<StationPanel *> panels = m_panels;
    for (StationPanel *panel : panels) {
        // Checked for each panel, because an earlier panel's question may have removed or started
        // it.
        if (m_panels.contains(panel) && !panel->isRunning())
            startPanel(panel);
    }
}

void StationWindow::resetCounters()
{
    for (StationPanel *panel : qAsConst(m_panels))
        panel->resetCounters();
    m_session->resetCounters();
}

void StationWindow::showCounters()
{
    // The station's totals come from the session, which emits countersChanged when they move.
    m_controls.countersLabel->setText(tr("Station: passed %1 \u00b7 failed %2")
                                          .arg(m_session->counters().passed)
                                          .arg(m_session->counters().failed));
}

void StationWindow::updateSharedChoices()
{
    // A locked bench keeps the shared controls disabled even with no job running.
    const bool running = anyRunning() || m_locked;
    m_controls.browseButton->setEnabled(!running);
    m_controls.versionBox->setEnabled(!running);
    m_controls.fileSystemBox->setEnabled(!running);
    m_controls.baudBox->setEnabled(!running);
}

void StationWindow::stopAll(const QString &why)
{
    // Every panel is asked, running or not.
    for (StationPanel *panel : qAsConst(m_panels))
        panel->stopJob(why);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // The question is asked only when a job runs; an idle station closes at once.
    if (anyRunning()) {
        const auto answer = QMessageBox::question(this, tr("Jobs are running"),
            tr("Devices are being flashed. Stop every job and close the station? The devices "
               "being written must be flashed again."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            // Ignoring the event keeps the window open and every job running.
            event->ignore();
            return;
        }
    }
    // After this the base class accepts the close and WA_DeleteOnClose deletes the window, whose
    // destructor calls stopAll once more.
    stopAll(QStringLiteral("station closed"));
    QMainWindow::closeEvent(event);
}

QMainWindow *MainWindow::openStation()
{
    // Made on the first call; later calls show and raise the same window while station_window
    // still holds it.
    if (!station_window)
        station_window = new StationWindow(this);
    station_window->show();
    station_window->raise();
    station_window->activateWindow();
    return station_window;
}
