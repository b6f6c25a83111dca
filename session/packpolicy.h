#ifndef PACKPOLICY_H
#define PACKPOLICY_H

#include "flash/packcheck.h"

#include <QDateTime>
#include <QString>

// The pack check as every front end applies it: when a pack is chosen, when the road
// changes and before a job starts. A pack that has not changed on disk since its last check
// for the same road is not read again. Changed means another size, modification time or
// status change time: a pack replaced by one of the same size and modification time (a copy
// that keeps the times) is read again, as its status change time is the system's own.
class PackPolicy {
public:
    void setSizeLimit(qint64 limit) { m_sizeLimit = limit; }
    void setRequireBootCheck(bool require) { m_requireBootCheck = require; }

    // The check of packFile for the generation and filesystem road; empty for no pack.
    const PackCheck &check(const QString &packFile, int generation, bool littleFs);

private:
    QString m_file;
    int m_generation = 0;
    bool m_littleFs = false;
    qint64 m_size = -1;
    QDateTime m_modified;
    QDateTime m_statusChanged;
    qint64 m_sizeLimit = DefaultPackSizeLimit;
    qint64 m_checkedLimit = -1;
    bool m_requireBootCheck = false;
    bool m_checkedRequire = false;
    PackCheck m_check;
};

#endif // PACKPOLICY_H
