#ifndef STATIONPANEL_H
#define STATIONPANEL_H

#include "flash/flashjob.h"
#include "session/counters.h"
#include "session/readiness.h"
#include "ui/serialports.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ResultPanel;

// One port of a station: its port, for generation 1 its serial number, its Start button
// (Cancel while its job runs), its result, its transcript on demand and its counters.
// The panel runs the jobs it is given and shows what they report; the station decides
// whether and with what a job starts.
class StationPanel : public QFrame {
    Q_OBJECT

public:
    explicit StationPanel(int number, QWidget *parent = nullptr);
    ~StationPanel() override;

    int number() const { return m_number; }

    // The system's ports; the chosen one stays chosen by name. A chosen port that is not
    // listed stays in the box, marked as not connected, with nothing to open.
    void setPorts(const QList<StationPort> &ports);
    void selectPort(const QString &name);
    QString portName() const; // as shown, "ttyUSB0"; empty when none
    QString portData() const; // as opened; empty when the port is not connected

    // Generation 1 shows the serial number field.
    void setGeneration(int generation);
    QString serialNumber() const;
    // A serial number was ended with Enter (as a scanner does) and not changed since.
    bool serialScanned() const { return m_serialScanned; }

    // The panel's state under start on plug-in, in words; empty hides it.
    void setPlugState(const QString &text);
    QString plugState() const;

    bool isRunning() const { return m_job && m_job->isRunning(); }
    FlashJob *job() const { return m_job; }

    // Runs job, which the panel takes over; the last job of the panel is released.
    void startJob(FlashJob *job);
    // A click on Start that did not start a job: why, in the result panel.
    void showNotStarted(const Readiness &refusal);
    void cancelJob();
    // Ends the running job at once (the station goes away); its tools are stopped.
    void stopJob(const QString &why);

    int passed() const { return m_counters.passed; }
    int failed() const { return m_counters.failed; }
    void resetCounters();

    // What the panel shows.
    ResultPanel *resultPanel() const { return m_result; }
    QPlainTextEdit *transcript() const { return m_transcript; }
    // Its controls.
    struct Controls {
        QComboBox *portBox = nullptr;
        QLineEdit *serialField = nullptr;
        QPushButton *startButton = nullptr, *logButton = nullptr, *removeButton = nullptr;
    };
    const Controls &controls() const { return m_controls; }

signals:
    // Start was clicked while no job runs, or Enter was pressed in the serial number field.
    void startRequested();
    // Enter was pressed in the serial number field (a scanner ends a label with it).
    void serialEntered();
    void removeRequested();
    void portChanged();
    // A job of this panel started or ended.
    void runningChanged(bool running);
    void messageRequested(const QString &title, const QString &text);
    void jobFinished(const FlashJob::Result &result);

private:
    void startClicked();
    void finished(const FlashJob::Result &result);
    void updateControls();
    void showCounters();

    int m_number;
    Controls m_controls;
    QLabel *m_serialLabel = nullptr;
    QLabel *m_countersLabel = nullptr;
    QLabel *m_plugState = nullptr;
    bool m_serialScanned = false;
    ResultPanel *m_result = nullptr;
    QPlainTextEdit *m_transcript = nullptr;
    QPointer<FlashJob> m_job;
    int m_generation = 2;
    Counters m_counters;
};

#endif // STATIONPANEL_H
