#ifndef RESULTPANEL_H
#define RESULTPANEL_H

#include "flash/flashjob.h"
#include "flash/packcheck.h"
#include "session/readiness.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;

// What one flash job comes to, readable at arm's length: an overall progress bar that
// never goes back, the phase in words with the elapsed time while the job runs, and at
// the end a large PASS, FAIL or CANCELLED with the reason and what to do next. The state
// is always spelled out, so that nothing depends on its colour alone.
class ResultPanel : public QWidget {
    Q_OBJECT

public:
    enum class State { Idle, Running, Pass, Fail, Cancelled, BadPack, NotStarted };
    Q_ENUM(State)

    explicit ResultPanel(QWidget *parent = nullptr);

    // A job has started: progress back to 0, the clock started.
    void jobStarted();
    void setPhase(FlashJob::Phase phase);
    // Overall progress, 0 to 1000; a lower value than the one shown is ignored.
    void setProgress(int progress);
    // The job has ended. passDetails: what the operator is to read under PASS (the serial
    // number and MAC addresses written, for example); may be empty.
    void showResult(const FlashJob::Result &result, const QString &passDetails = QString());

    // A job that was not started, and why, in the readiness rule's words.
    void showNotStarted(const Readiness &refusal);
    // Nothing was started, and why: a neutral NOT STARTED over an empty bar; the last
    // job's result is gone.
    void showNotStarted(const QString &reason);
    // Back to READY with an empty bar: what the last job showed no longer holds.
    void showReady(const QString &reason);

    // A pack has been chosen and checked: its one-line summary, or its problems.
    void showPackCheck(const PackCheck &check);

    State state() const { return m_state; }
    // Compact: a smaller result word and the reason on one line, shortened to the width
    // (the whole reason as its tool tip). Otherwise the reason is shown whole.
    void setCompact(bool compact);
    // The reason as a whole, however it is shown.
    QString reason() const { return m_fullReason; }

    // What to do after a job that failed at failure.
    static QString nextStep(FlashJob::Failure failure);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showRunning();
    void showReason();
    void setState(State state, const QString &big, const QString &reason);

    QProgressBar *m_progress = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_reason = nullptr;
    QElapsedTimer m_clock;
    QTimer m_tick;
    QString m_phase;
    State m_state = State::Idle;
    QString m_fullReason;
    bool m_compact = false;
};

#endif // RESULTPANEL_H
