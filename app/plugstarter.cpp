/*
 * Decides, on each call to look with the current time and the ports now present, which station
 * panels should start a job, keeping for each panel id when its device appeared and whether it
 * must be unplugged before another start. A job ended through jobEnded also demands an unplug, so
 * a device is flashed only once per plug-in. Panels missing from a call lose their tracking, and
 * stateText turns the state into operator text.
 */
#include "app/plugstarter.h"

#include <QCoreApplication>

QList<int> PlugStarter::look(qint64 nowMs, const QSet<QString> &ports, const QList<Panel> &panels)
{
    QList<int> starts;
    QSet<int> seen;
    for (const Panel &panel : panels) {
        seen.insert(panel.id);
        Track &track = m_track[panel.id];
        // A panel with no port chosen counts as having no device.
        const bool present = !panel.port.isEmpty() && ports.contains(panel.port);
        if (!present) {
            // Gone: the next device is a new one.
            track.presentSince = -1;
            track.mustGo = false;
        } else if (track.presentSince < 0) {
            track.presentSince = nowMs;
        }

        if (panel.running) {
            track.state = State::Flashing;
            track.mustGo = true;
        } else if (!present) {
            track.state = State::WaitingForDevice;
        } else if (track.mustGo) {
            track.state = State::RemoveDevice;
        } else if (nowMs - track.presentSince < m_settleMs) {
            track.state = State::WaitingForDevice;
        } else if (panel.needsSerial && !panel.serialScanned) {
            track.state = State::WaitingForSerial;
        } else {
            // One attempt per plug-in, whatever comes of it.
            track.state = State::Flashing;
            track.mustGo = true;
            // Returned ids are only those that reached this branch in this call; a panel already
            // running or awaiting removal never repeats.
            starts.append(panel.id);
        }
    }
    // Panels that have gone are forgotten.
    for (auto it = m_track.begin(); it != m_track.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = m_track.erase(it);
    }
    return starts;
}

void PlugStarter::jobEnded(int id)
{
    Track &track = m_track[id];
    track.mustGo = true;
    // A device that is no longer present needs no removal, but mustGo stays set until a look sees
    // it gone.
    track.state = track.presentSince < 0 ? State::WaitingForDevice : State::RemoveDevice;
}

QString PlugStarter::stateText(State state)
{
    switch (state) {
    case State::WaitingForDevice:
        return QCoreApplication::translate("PlugStarter", "Waiting for a device");
    case State::WaitingForSerial:
        return QCoreApplication::translate("PlugStarter", "Waiting for the serial number");
    case State::Flashing:
        return QCoreApplication::translate("PlugStarter", "Flashing");
    case State::RemoveDevice:
        return QCoreApplication::translate("PlugStarter", "Remove the device");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}
