#ifndef STATIONWINDOW_H
#define STATIONWINDOW_H

#include "app/plugstarter.h"
#include "flash/flashjob.h"
#include "session/benchsession.h"
#include "ui/stationpanel.h"

#include <QElapsedTimer>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <functional>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// Several devices flashed at once, one panel per port. The pack, generation, filesystem
// and baud rate are shared and fixed while any panel runs; each panel runs its own job in
// its own work folder under the data folder's "station" folder, which nothing else ever
// empties. The pack is unpacked once per content for all panels, and every job appends
// its line to the same job record as the main window's jobs.
class StationWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit StationWindow(QWidget *parent = nullptr);
    ~StationWindow() override;

    // Where the panels' ports come from; the system's list unless replaced (tests).
    using PortLister = std::function<QList<StationPort>()>;
    static void setPortLister(PortLister lister);
    static QList<StationPort> systemPorts();
    // The ports of the USB sockets in folder (/dev/serial/by-path) whose device is among
    // ports: a panel bound to one follows the board in that socket, whatever number the
    // kernel gives it.
    static QList<StationPort> usbSocketPorts(
        const QString &folder, const QList<StationPort> &ports);

    // Start when a device is plugged in (app/stationplug.cpp): a look at the system's ports
    // every 500 ms; panels start on their own, each once per plug-in.
    void setStartOnPlug(bool on);
    bool startOnPlug() const { return m_startOnPlug; }
    // One look at the system's ports: the panels' port lists follow the system's, and
    // ready panels whose device has settled start.
    void lookAtPorts();
    QTimer &plugTimer() { return m_plugTimer; }
    // The steady clock of the looks, in milliseconds; tests give their own.
    void setPlugClock(std::function<qint64()> clock) { m_plugNow = std::move(clock); }
    QCheckBox *startOnPlugSwitch() const { return m_plugSwitch; }
    PlugStarter::State plugState(const StationPanel *panel) const
    {
        return m_plug.state(panel->number());
    }

    QList<StationPanel *> panels() const { return m_panels; }
    StationPanel *addPanel(const QString &portName = QString());
    void removePanel(StationPanel *panel);
    // Starts panel when it is ready; otherwise it says why. A panel whose job runs is left
    // alone.
    void startPanel(StationPanel *panel);
    void startAll();
    void reloadPorts();
    void resetCounters();
    // Stops every panel's job with its tools, each leaving its "stopped" record with why.
    void stopJobs(const QString &why) { stopAll(why); }

    void setPackFile(const QString &path);
    QString packFile() const { return m_packFile; }
    // 1 or 2; the filesystem follows (generation 1: SPIFFS, 2: LittleFS).
    void setGeneration(int generation);
    int generation() const { return m_generation; }

    int passed() const { return m_session->counters().passed; }
    int failed() const { return m_session->counters().failed; }
    bool anyRunning() const;

    bool isLocked() const { return m_locked; }
    // The values every job starts from (server, time limits, pauses); tests shorten them.
    BenchSettings &jobDefaults() { return m_session->settings(); }
    QString dataFolder() const { return m_session->folder().root(); }
    QString recordPath() const { return m_session->folder().record(); }
    QString workFolder(const StationPanel *panel) const;

    // The controls of the shared choices and of the station.
    struct Controls {
        // The pack: its file, what was found in it, the button that chooses it.
        QLineEdit *packField = nullptr;
        QLabel *packStatus = nullptr;
        QPushButton *browseButton = nullptr;
        // The choices every panel shares.
        QComboBox *versionBox = nullptr, *fileSystemBox = nullptr, *baudBox = nullptr;
        // The station's own.
        QPushButton *startAllButton = nullptr, *addPanelButton = nullptr;
        QLabel *countersLabel = nullptr;
    };
    const Controls &controls() const { return m_controls; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void browsePack();
    // Looks at the pack for the chosen generation and filesystem and shows what it found.
    void checkChosenPack();
    BenchChoices choicesOf(const StationPanel *panel) const;
    QList<BenchChoices> otherChoices(const StationPanel *panel) const;
    void updateSharedChoices();
    void showCounters();
    void rememberPorts() const;
    void relayout();
    void stopAll(const QString &why);
    // app/stationplug.cpp
    void setUpPlugStart(QHBoxLayout *row);
    void showPlugStates();
    void serialEntered(StationPanel *panel);
    // app/stationkeys.cpp: F5 starts all; Esc on a panel asks, then cancels its job.
    void setUpKeys();
    void cancelFocusedPanel();

    BenchSession *m_session = nullptr;
    QString m_packFile;
    int m_generation = 2;

    Controls m_controls;
    QPushButton *m_reload = nullptr;
    QPushButton *m_reset = nullptr;
    QGridLayout *m_grid = nullptr;

    QList<StationPanel *> m_panels;
    QList<StationPort> m_ports;
    // The panels are restored: from now on their ports are remembered.
    bool m_restored = false;
    // A locked bench: the shared choices are the bench's stored ones and stay fixed.
    bool m_locked = false;

    // Start on plug-in.
    PlugStarter m_plug;
    QTimer m_plugTimer;
    QElapsedTimer m_plugClock;
    std::function<qint64()> m_plugNow;
    QCheckBox *m_plugSwitch = nullptr;
    bool m_startOnPlug = false;
    bool m_looking = false;
    // Panels side by side, as many as the width takes.
    int m_columns = 2;
    // Why the locked bench starts no job (its stored choices cannot be used); empty when it can.
    QString m_benchRefusal;
};

#endif // STATIONWINDOW_H
