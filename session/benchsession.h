#ifndef BENCHSESSION_H
#define BENCHSESSION_H

#include "flash/flashjob.h"
#include "session/benchchoices.h"
#include "session/benchsettings.h"
#include "session/counters.h"
#include "session/datafolder.h"
#include "session/flashhistory.h"
#include "session/packpolicy.h"
#include "session/readiness.h"

#include <QList>
#include <QObject>

// What a bench does around its jobs, for the window, the station and the command line
// alike: the data folder, the settings' values, the readiness rule with the pack policy,
// the history of flashed serial numbers, the port claims and the counters. A job it makes
// holds its port's claim from before its start until its end.
class BenchSession : public QObject {
    Q_OBJECT

public:
    explicit BenchSession(const DataFolder &folder = DataFolder(),
        const BenchSettings &settings = BenchSettings(), QObject *parent = nullptr);

    const DataFolder &folder() const { return m_folder; }
    // The values every job starts from; tests shorten the time limits.
    BenchSettings &settings() { return m_settings; }
    PackPolicy &packPolicy() { return m_packPolicy; }
    FlashHistory &history() { return m_history; }
    // The jobs of this session that have ended, since it began or was reset.
    const Counters &counters() const { return m_counters; }
    void resetCounters();

    // The check of the chosen pack for the chosen road, as a job's readiness sees it.
    const PackCheck &checkPack(const BenchChoices &choices);

    // Whether a job with choices may start now; others are the station's other panels.
    Readiness readiness(const BenchChoices &choices, const QList<BenchChoices> &others = {});

    // A job for choices, its port claimed, not started yet: the caller connects to it and
    // starts it. Null when the port cannot be claimed, with the reason in *refusal. The job
    // works in workFolder (see makeJobSetup), writes its record to recordPath when one is
    // given, and is a child of parent.
    FlashJob *createJob(const BenchChoices &choices, QObject *parent, Readiness *refusal,
        const QString &workFolder = QString(), const QString &recordPath = QString());

signals:
    void countersChanged();

private:
    DataFolder m_folder;
    BenchSettings m_settings;
    PackPolicy m_packPolicy;
    FlashHistory m_history;
    Counters m_counters;
};

#endif // BENCHSESSION_H
