#ifndef PORTCLAIM_H
#define PORTCLAIM_H

#include <QString>

// A port claimed by one job for its whole run, whichever program runs it: the window, the
// station and the command line take the same lock file in the data folder. The lock is one
// the system gives up when the process ends (flock on Unix, LockFileEx on Windows), so a
// crashed program never leaves a port claimed. Claims of one process exclude each other too.
class PortClaim {
public:
    enum Result {
        Claimed,
        InUse, // another job holds the port
        Failed, // the lock file cannot be made
    };

    PortClaim() = default;
    ~PortClaim();
    PortClaim(const PortClaim &) = delete;
    PortClaim &operator=(const PortClaim &) = delete;

    // Takes the lock at lockPath at once, or says why not; an earlier claim of this object
    // is given up first.
    Result claim(const QString &lockPath);
    // Gives the claim up and removes the lock file.
    void release();
    bool isHeld() const { return m_handle != InvalidHandle; }

    // Whether a claim of lockPath would be given now (it is taken and given up at once).
    static Result probe(const QString &lockPath);

private:
#ifdef Q_OS_WIN
    using Handle = void *;
    static constexpr Handle InvalidHandle = nullptr;
#else
    using Handle = int;
    static constexpr Handle InvalidHandle = -1;
#endif
    Handle m_handle = InvalidHandle;
    QString m_path;
};

#endif // PORTCLAIM_H
