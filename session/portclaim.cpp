#include "session/portclaim.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

PortClaim::~PortClaim()
{
    release();
}

PortClaim::Result PortClaim::claim(const QString &lockPath)
{
    release();
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(lockPath).toStdWString();
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed;
    OVERLAPPED whole = {};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? InUse : Failed;
    }
    SetEndOfFile(file);
    DWORD written = 0;
    WriteFile(file, pid.constData(), DWORD(pid.size()), &written, nullptr);
    m_handle = file;
#else
    const QByteArray name = QFile::encodeName(lockPath);
    // A holder removes the file when it gives the claim up: a lock taken on a file that has
    // been removed or replaced meanwhile is no claim, and the new file is tried instead.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return Failed;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? InUse : Failed;
        }
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fd, &opened) == 0 && ::stat(name.constData(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            // Who holds it, for a person looking at the folder; the lock itself is the claim.
            if (::ftruncate(fd, 0) == 0) {
                const ssize_t written = ::write(fd, pid.constData(), size_t(pid.size()));
                Q_UNUSED(written);
            }
            m_handle = fd;
            break;
        }
        ::close(fd);
    }
    if (m_handle == InvalidHandle)
        return Failed;
#endif
    m_path = lockPath;
    return Claimed;
}

void PortClaim::release()
{
    if (m_handle == InvalidHandle)
        return;
#ifdef Q_OS_WIN
    // The file goes once the handle is closed; whoever opens it meanwhile locks a file that
    // is being deleted and tries again.
    DeleteFileW(QDir::toNativeSeparators(m_path).toStdWString().c_str());
    OVERLAPPED whole = {};
    UnlockFileEx(m_handle, 0, 1, 0, &whole);
    CloseHandle(m_handle);
#else
    // Removed while still locked: a claimant that opened the old file finds it replaced.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_handle);
#endif
    m_handle = InvalidHandle;
    m_path.clear();
}

PortClaim::Result PortClaim::probe(const QString &lockPath)
{
    // Every holder has its lock file: without one the port is free, and nothing is made.
    if (!QFileInfo::exists(lockPath))
        return Claimed;
    PortClaim claim;
    return claim.claim(lockPath);
}
