#include "runner/recordfile.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <sys/file.h>
#endif

namespace {
// How long an append waits at most for another writer's lock: a writer holds it for one
// append, but one that has been stopped (Ctrl+Z) would hold it for ever.
const int LockWaitMs = 5000;

// Holds an exclusive lock on an open file for the lifetime of the object: other programs
// that append through appendWholeLine wait for it, for a bounded time. The kernel drops it
// when the file is closed or the program ends, however it ends. Readers are not held up: on
// Unix the lock is advisory, on Windows it covers one byte far beyond any record file's end.
class FileLock {
public:
    explicit FileLock(int fd)
    {
        const QDeadlineTimer deadline(LockWaitMs);
#ifdef Q_OS_WIN
        m_handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        for (;;) {
            OVERLAPPED where = {};
            where.OffsetHigh = LockOffsetHigh;
            m_locked = LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                           1, 0, &where) != 0;
            if (m_locked || GetLastError() != ERROR_LOCK_VIOLATION || deadline.hasExpired())
                return;
            QThread::msleep(1);
        }
#else
        m_fd = fd;
        for (;;) {
            m_locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (m_locked || (errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
                return;
            QThread::msleep(1);
        }
#endif
    }
    ~FileLock()
    {
        if (!m_locked)
            return;
#ifdef Q_OS_WIN
        OVERLAPPED where = {};
        where.OffsetHigh = LockOffsetHigh;
        UnlockFileEx(m_handle, 0, 1, 0, &where);
#else
        ::flock(m_fd, LOCK_UN);
#endif
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool isLocked() const
    {
        return m_locked;
    }

private:
    bool m_locked = false;
#ifdef Q_OS_WIN
    static constexpr DWORD LockOffsetHigh = 0x40000000; // byte 2^62
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};
} // namespace

bool appendWholeLine(const QString &path, const QByteArray &line)
{
    const auto report = [&](const QString &reason) {
        qDebug().noquote() << "Line not appended to" << path + ":" << reason;
        return false;
    };
    if (!line.endsWith('\n'))
        return report("it has no line end");

    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return report(file.errorString());
    // Held from measuring the file to cutting it back: another writer's line appended in
    // between would be cut off with this one's part.
    const FileLock lock(file.handle());
    if (!lock.isLocked())
        return report("it cannot be locked (another writer holds it): " + qt_error_string());
    const qint64 before = file.size();

    QByteArray payload = line;
    if (before > 0) {
        char last = 0;
        if (!file.seek(before - 1) || !file.getChar(&last))
            return report("its last byte cannot be read: " + file.errorString());
        if (last != '\n')
            payload.prepend('\n');
    }

    // In append mode the bytes go to the end of the file, wherever the read left off.
    const qint64 written = file.write(payload);
    if (written == payload.size())
        return true;
    // A short write (a full disk, a file size limit) reports no error of its own.
    const QString reason = written < 0 ? file.errorString()
                                       : QString("%1 of %2 bytes written (%3)")
                                             .arg(written)
                                             .arg(payload.size())
                                             .arg(qt_error_string());

    // Part of the line may be in the file now: without it the next line starts on a line of
    // its own again.
    if (!file.resize(before))
        return report(
            reason + QString("; not cut back to %1 bytes: %2").arg(before).arg(file.errorString()));
    return report(reason + QString("; cut back to %1 bytes").arg(before));
}

QString boundedText(const QString &text, int maxChars)
{
    maxChars = qMax(maxChars, 0);
    if (text.size() <= maxChars)
        return text;

    const auto marker = [](int leftOut) {
        return QString("\n[... %1 characters left out ...]\n").arg(leftOut);
    };
    // The marker is never longer than with the whole text's size as its count.
    const int room = maxChars - marker(text.size()).size();
    int head = room > 0 ? room - room / 2 : maxChars;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (room <= 0)
        return text.left(head);

    int tailStart = text.size() - room / 2;
    if (tailStart < text.size() && text.at(tailStart).isLowSurrogate())
        ++tailStart;
    return text.left(head) + marker(tailStart - head) + text.mid(tailStart);
}

void BoundedText::add(const QString &text)
{
    if (!m_overflowed) {
        m_text += text;
        if (m_text.size() <= 4 * qint64(m_max))
            return;
        m_overflowed = true;
        m_head = m_text.left(m_max);
        m_tail = m_text.right(m_max);
        m_leftOut = m_text.size() - 2 * qint64(m_max);
        m_text.clear();
        return;
    }
    m_tail += text;
    if (m_tail.size() > 2 * m_max) {
        m_leftOut += m_tail.size() - m_max;
        m_tail = m_tail.right(m_max);
    }
}

void BoundedText::clear()
{
    m_overflowed = false;
    m_text.clear();
    m_head.clear();
    m_tail.clear();
    m_leftOut = 0;
}

QString BoundedText::text() const
{
    if (!m_overflowed)
        return boundedText(m_text, m_max);
    // What is held is the start and the end, with m_leftOut characters between them.
    const qint64 total = m_head.size() + m_leftOut + m_tail.size();
    const auto marker = [](qint64 leftOut) {
        return QString("\n[... %1 characters left out ...]\n").arg(leftOut);
    };
    const int room = qMax(0, m_max - int(marker(total).size()));
    int headKeep = room / 2;
    int tailKeep = room - headKeep;
    // A surrogate pair is never split.
    if (headKeep > 0 && m_head.at(headKeep - 1).isHighSurrogate())
        --headKeep;
    if (tailKeep > 0 && m_tail.at(m_tail.size() - tailKeep).isLowSurrogate())
        --tailKeep;
    return m_head.left(headKeep) + marker(total - headKeep - tailKeep) + m_tail.right(tailKeep);
}
