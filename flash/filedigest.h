#ifndef FILEDIGEST_H
#define FILEDIGEST_H

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// The SHA-256 of a file, as raw bytes; empty when the file cannot be read.
//
// Qt's own SHA-256 runs at about half the speed of the system's `sha256sum`, and choosing a
// 15 MB pack hashes it whole. Where the system's crypto library is present (the one Qt's
// TLS loads at run time: libcrypto of OpenSSL 3 or 1.1) its digest is used, which uses the
// processor's SHA instructions; otherwise, or with useSystemLibrary false, Qt's.
QByteArray fileSha256(const QString &path, bool useSystemLibrary = true);

// A SHA-256 fed piece by piece, with the same choice of library as fileSha256.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 size);
    // The digest of everything added, as raw bytes; empty when the library failed.
    QByteArray result();

private:
    void *m_context = nullptr; // the system library's, when it is used
    bool m_failed = false;
    QCryptographicHash m_qtHash{ QCryptographicHash::Sha256 };
};

#endif // FILEDIGEST_H
