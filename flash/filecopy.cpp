/*
 * Copies a file in 1 MiB chunks, feeding each written chunk into a Sha256, and maps copy failures
 * to plain words. Every failure after the target is opened goes through fail, which closes and
 * deletes the partial copy. outOfSpace() sorts write failures into DiskFull or Write.
 */
#include "flash/filecopy.h"

#include "flash/filedigest.h"
#include "flash/lookup.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace {
constexpr qint64 Chunk = 1 << 20;

// A failed write ran out of space: the file system said so, or the disk is full now.
bool outOfSpace(const QFile &file, const QString &path)
{
    if (file.error() == QFileDevice::ResourceError)
        return true;
    // Free space below one chunk counts as full, since the write that failed needed up to that
    // much.
    const QStorageInfo disk(QFileInfo(path).absolutePath());
    return disk.isValid() && disk.bytesAvailable() < Chunk;
}
} // namespace

CopyFailure copyFileHashing(
    const QString &from, const QString &to, QByteArray *sha256, QByteArray *buffer)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return CopyFailure::Read;
    // The old file is removed first, so a failed open never leaves it behind.
    QFile::remove(to);
    QFile target(to);
    // Unbuffered: a write that fails says so at once, with its own error.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return outOfSpace(target, to) ? CopyFailure::DiskFull : CopyFailure::Write;
    auto fail = [&](CopyFailure failure) {
        target.close();
        QFile::remove(to);
        return failure;
    };

    Sha256 hash;
    QByteArray ownBuffer;
    QByteArray &bytes = buffer ? *buffer : ownBuffer;
    // A passed buffer of the right size is used as it is. Any other size is replaced once, and the
    // caller keeps the new buffer for the next copy.
    if (bytes.size() != int(Chunk))
        bytes = QByteArray(int(Chunk), Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(bytes.data(), Chunk);
        if (got < 0)
            return fail(CopyFailure::Read);
        if (got == 0)
            break;
        if (target.write(bytes.constData(), got) != got)
            return fail(outOfSpace(target, to) ? CopyFailure::DiskFull : CopyFailure::Write);
        hash.addData(bytes.constData(), got);
    }
    if (!target.flush())
        return fail(outOfSpace(target, to) ? CopyFailure::DiskFull : CopyFailure::Write);
    target.close();
    // An error that close() reports still fails the copy, even after a successful flush.
    if (target.error() != QFileDevice::NoError)
        return fail(outOfSpace(target, to) ? CopyFailure::DiskFull : CopyFailure::Write);
    QFile::setPermissions(to, source.permissions());
    if (sha256) {
        *sha256 = hash.result();
        // An empty digest means the hashing library failed, so the copy is removed and reported as
        // a read failure.
        if (sha256->isEmpty()) {
            QFile::remove(to);
            return CopyFailure::Read;
        }
    }
    return CopyFailure::None;
}

QString copyFailureText(CopyFailure failure)
{
    static const std::pair<CopyFailure, const char *> texts[] = { { CopyFailure::Read,
                                                                      "it cannot be read" },
        { CopyFailure::Write, "its copy cannot be written" },
        { CopyFailure::DiskFull, "no space left on the disk" } };
    // None, and any value not in the table, gives an empty text.
    return QString::fromLatin1(lookUp(texts, failure, ""));
}
