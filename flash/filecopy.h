#ifndef FILECOPY_H
#define FILECOPY_H

#include <QByteArray>
#include <QString>

// Why a copy failed.
enum class CopyFailure {
    None,
    Read, // the source cannot be opened or read
    Write, // the copy cannot be made or written
    DiskFull, // the copy's disk has no space left
};

// Copies the file from to the new file to, hashing the bytes as they are written: *sha256
// (when given) is the SHA-256 of exactly the bytes the copy holds. The copy takes the
// source's permissions. An existing file at to is replaced. On failure nothing is left at to.
// A caller that copies many files may pass the buffer the bytes go through, to be kept from
// one copy to the next.
CopyFailure copyFileHashing(const QString &from, const QString &to, QByteArray *sha256 = nullptr,
    QByteArray *buffer = nullptr);

// In plain words, for a reason: "no space left on the disk", ...
QString copyFailureText(CopyFailure failure);

#endif // FILECOPY_H
