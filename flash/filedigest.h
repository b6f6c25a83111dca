#ifndef FILEDIGEST_H
#define FILEDIGEST_H

#include <QByteArray>
#include <QString>

// The SHA-256 of a file, as raw bytes; empty when the file cannot be read.
//
// Qt's own SHA-256 runs at about half the speed of the system's `sha256sum`, and choosing a
// 15 MB pack hashes it whole. Where the system's crypto library is present (the one Qt's
// TLS loads at run time: libcrypto of OpenSSL 3 or 1.1) its digest is used, which uses the
// processor's SHA instructions; otherwise, or with useSystemLibrary false, Qt's.
QByteArray fileSha256(const QString &path, bool useSystemLibrary = true);

#endif // FILEDIGEST_H
