/*
 * Opens a pseudo-terminal master, grants and unlocks its slave, and keeps the slave's path. If any
 * step fails, the path stays empty and isValid reports false.
 */
#include "support/ptypair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_device = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_device < 0 || ::grantpt(m_device) != 0 || ::unlockpt(m_device) != 0)
        return;
    const char *name = ::ptsname(m_device);
    if (name)
        m_path = QString::fromLocal8Bit(name);
}

bool PtyPair::send(const QByteArray &bytes) const
{
    return ::write(m_device, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

void PtyPair::hangUp()
{
    if (m_device >= 0)
        ::close(m_device);
    m_device = -1;
}
