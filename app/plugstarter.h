#ifndef PLUGSTARTER_H
#define PLUGSTARTER_H

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// Start on plug-in, free of any window: from the ports the system lists at each look,
// which panels are to start. A panel starts once its port has been listed without a
// break for the settle time (a board still enumerating is left alone), and, when it needs
// a serial number, once one has been scanned. After a job, or an attempt the station
// refused, the panel waits until its port has gone before it can start again: a board
// left plugged in is never flashed twice.
class PlugStarter {
public:
    enum class State {
        WaitingForDevice, // the port is not listed, or not yet for the settle time
        WaitingForSerial, // the device is there, the serial number is not
        Flashing, // a job of the panel runs
        RemoveDevice, // the panel's last job has ended; its device is still plugged in
    };

    // What the starter needs to know of a panel at each look.
    struct Panel {
        int id = 0;
        QString port; // the name the panel is bound to
        bool running = false;
        bool needsSerial = false;
        bool serialScanned = false;
    };

    void setSettleMs(int ms) { m_settleMs = ms; }
    int settleMs() const { return m_settleMs; }

    // One look at the system at time nowMs (any steady clock, in milliseconds): the ports
    // listed then and the panels. Returns the panels to start now, in the given order.
    QList<int> look(qint64 nowMs, const QSet<QString> &ports, const QList<Panel> &panels);

    // A job of the panel has ended (or was refused): its device has to go first.
    void jobEnded(int id);
    void forget(int id) { m_track.remove(id); }

    State state(int id) const { return m_track.value(id).state; }
    static QString stateText(State state);

private:
    struct Track {
        qint64 presentSince = -1; // -1: not listed at the last look
        bool mustGo = false;
        State state = State::WaitingForDevice;
    };

    int m_settleMs = 1000;
    QHash<int, Track> m_track;
};

#endif // PLUGSTARTER_H
