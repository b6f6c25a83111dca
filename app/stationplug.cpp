// Start on plug-in: the station looks at the system's ports and starts a ready panel once
// its device has settled; after the panel's result it waits for the device to go.

#include "app/stationwindow.h"

#include "ui/resultpanel.h"
#include "ui/settingskeys.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QSet>
#include <QSettings>

namespace {

const QString StartOnPlugKey = QStringLiteral("station/start_on_plug");
// Read only: how long a port must be listed before its device is flashed.
const QString PlugSettleKey = QStringLiteral("settings/plug_settle_ms");
constexpr int PlugLookMs = 500;

bool samePorts(const QList<StationPort> &a, const QList<StationPort> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].data != b[i].data)
            return false;
    }
    return true;
}

} // namespace

void StationWindow::setUpPlugStart(QHBoxLayout *row)
{
    m_plugSwitch = new QCheckBox(tr("Start when a device is plugged in"), row->parentWidget());
    m_plugSwitch->setObjectName(QStringLiteral("startOnPlugSwitch"));
    row->insertWidget(0, m_plugSwitch);
    m_plugTimer.setInterval(PlugLookMs);
    connect(&m_plugTimer, &QTimer::timeout, this, &StationWindow::lookAtPorts);
    m_plugClock.start();
    m_plugNow = [this] { return m_plugClock.elapsed(); };
    setStartOnPlug(QSettings().value(StartOnPlugKey, false).toBool());
    connect(m_plugSwitch, &QCheckBox::toggled, this, [this](bool on) {
        setStartOnPlug(on);
        QSettings().setValue(StartOnPlugKey, on);
    });
}

void StationWindow::setStartOnPlug(bool on)
{
    m_startOnPlug = on;
    {
        const QSignalBlocker quiet(m_plugSwitch);
        m_plugSwitch->setChecked(on);
    }
    const int settle = QSettings().value(PlugSettleKey, 1000).toInt();
    m_plug.setSettleMs(settle >= 0 ? settle : 1000);
    if (on) {
        m_plugTimer.start();
        lookAtPorts();
    } else {
        m_plugTimer.stop();
    }
    showPlugStates();
}

void StationWindow::lookAtPorts()
{
    // A question of a starting panel runs an event loop, in which the timer goes on.
    if (m_looking || !m_startOnPlug)
        return;
    m_looking = true;
    const QList<StationPort> ports = systemPorts();
    if (!samePorts(ports, m_ports)) {
        m_ports = ports;
        for (StationPanel *panel : qAsConst(m_panels)) {
            if (!panel->isRunning())
                panel->setPorts(m_ports);
        }
    }
    QSet<QString> present;
    for (const StationPort &port : ports)
        present.insert(port.name);
    QList<PlugStarter::Panel> view;
    for (const StationPanel *panel : qAsConst(m_panels))
        view.append({ panel->number(), panel->portName(), panel->isRunning(), m_generation == 1,
            panel->serialScanned() });
    const QList<int> starts = m_plug.look(m_plugNow(), present, view);
    for (const int number : starts) {
        const QList<StationPanel *> panels = m_panels;
        for (StationPanel *panel : panels) {
            if (panel->number() != number || !m_panels.contains(panel))
                continue;
            startPanel(panel);
            // Refused (it says why): the device has to go before the next attempt.
            if (m_panels.contains(panel) && !panel->isRunning())
                m_plug.jobEnded(number);
        }
    }
    m_looking = false;
    showPlugStates();
}

void StationWindow::showPlugStates()
{
    for (StationPanel *panel : qAsConst(m_panels))
        panel->setPlugState(
            m_startOnPlug ? PlugStarter::stateText(m_plug.state(panel->number())) : QString());
}

void StationWindow::serialEntered(StationPanel *panel)
{
    // With start on plug-in the panel starts once its device is there too.
    if (m_startOnPlug)
        lookAtPorts();
    else
        startPanel(panel);
}

QList<StationPort> StationWindow::usbSocketPorts(
    const QString &folder, const QList<StationPort> &ports)
{
    QList<StationPort> sockets;
    const QFileInfoList links = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString device = link.canonicalFilePath();
        if (device.isEmpty())
            continue;
        for (const StationPort &port : ports) {
            if (QFileInfo(port.data).canonicalFilePath() == device) {
                sockets.append({ link.absoluteFilePath(), link.absoluteFilePath() });
                break;
            }
        }
    }
    return sockets;
}
