/*
 * Keeps the last pack check with the file facts and rules it was made for, and repeats it only
 * when one of them differs.
 */
#include "session/packpolicy.h"

#include <QFileInfo>

const PackCheck &PackPolicy::check(const QString &packFile, int generation, bool littleFs)
{
    // Forgetting the file here means the next chosen pack is always checked anew.
    if (packFile.isEmpty()) {
        m_file.clear();
        m_check = PackCheck();
        return m_check;
    }
    const QFileInfo info(packFile);
    // A missing file has size -1, so one that appears later differs from it.
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime modified = info.lastModified();
    const QDateTime statusChanged = info.metadataChangeTime();
    if (packFile == m_file && generation == m_generation && littleFs == m_littleFs &&
        size == m_size && modified == m_modified && statusChanged == m_statusChanged &&
        m_sizeLimit == m_checkedLimit && m_requireBootCheck == m_checkedRequire)
        return m_check;
    m_check = checkPack(packFile, generation, littleFs, m_requireBootCheck, m_sizeLimit);
    m_file = packFile;
    m_generation = generation;
    m_littleFs = littleFs;
    m_size = size;
    m_modified = modified;
    m_statusChanged = statusChanged;
    m_checkedLimit = m_sizeLimit;
    m_checkedRequire = m_requireBootCheck;
    return m_check;
}
