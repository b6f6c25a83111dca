/*
 * Gathers the facts the readiness rule needs and makes jobs whose port stays claimed for their
 * run. readiness probes the port's lock, runs the cached pack check and asks the record's history,
 * then applies the free readiness rule. createJob builds the setup, claims the port through a
 * JobClaim owned by the job and, when the job finishes, counts its result and remembers a
 * generation 1 success.
 */
#include "session/benchsession.h"

#include "flash/windowtr.h"
#include "session/jobsetup.h"
#include "session/portclaim.h"

namespace {
// A job's claim of its port, living with the job and given up at its end.
class JobClaim : public QObject {
public:
    explicit JobClaim(FlashJob *job)
        : QObject(job)
    {
        // Released at finish, not at deletion: the port is free as soon as the job ends, and a job
        // deleted unfinished releases it through the PortClaim destructor.
        connect(job, &FlashJob::finished, this, [this] { claim.release(); });
    }
    PortClaim claim;
};
} // namespace

BenchSession::BenchSession(const DataFolder &folder, const BenchSettings &settings, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_settings(settings)
    , m_history(folder.record())
{
}

void BenchSession::resetCounters()
{
    m_counters.reset();
    emit countersChanged();
}

const PackCheck &BenchSession::checkPack(const BenchChoices &choices)
{
    // Pushed in before every check: the policy reads its pack again when the limit or the boot
    // check rule differs from its last check.
    m_packPolicy.setSizeLimit(m_settings.packSizeLimit);
    m_packPolicy.setRequireBootCheck(m_settings.requireBootCheck);
    return m_packPolicy.check(choices.packFile, choices.generation, choices.littleFs);
}

Readiness BenchSession::readiness(const BenchChoices &choices, const QList<BenchChoices> &others)
{
    ReadinessFacts facts;
    facts.others = others;
    if (!choices.portData.isEmpty())
        facts.portFree = PortClaim::probe(m_folder.portLock(choices.portData)) != PortClaim::InUse;
    if (!choices.packFile.isEmpty())
        facts.pack = checkPack(choices);
    if (choices.generation == 1)
        facts.flashedBefore = m_history.contains(choices.serialNumber);
    return ::readiness(choices, facts);
}

FlashJob *BenchSession::createJob(const BenchChoices &choices, QObject *parent, Readiness *refusal,
    const QString &workFolder, const QString &recordPath)
{
    FlashJobSetup setup = makeJobSetup(choices, m_folder, m_settings, workFolder);
    if (!recordPath.isEmpty()) {
        setup.recordPath = recordPath;
        // Earlier jobs are in the record the history reads.
        setup.historyPath = m_history.recordPath();
    }
    auto *job = new FlashJob(setup, parent);
    auto *claim = new JobClaim(job);
    const QString lock = m_folder.portLock(choices.portData);
    const PortClaim::Result claimed = claim->claim.claim(lock);
    if (claimed != PortClaim::Claimed) {
        if (refusal)
            *refusal = claimed == PortClaim::InUse
                ? portInUse(choices.portData)
                : Readiness{ Readiness::Refused, Readiness::PortNotClaimable,
                      windowTr("the port %1 cannot be claimed: the lock file %2 cannot be made.")
                          .arg(choices.portData, lock) };
        // Also destroys the JobClaim child, which holds no claim.
        delete job;
        return nullptr;
    }
    connect(job, &FlashJob::finished, this, [this, job](const FlashJob::Result &result) {
        m_counters.count(result);
        // Added at once so the next readiness sees the serial number even before the record's line
        // can be read.
        if (result.outcome == FlashJob::Outcome::Success && job->setup().generation == 1)
            m_history.add(job->setup().serialNumber);
        emit countersChanged();
    });
    return job;
}
