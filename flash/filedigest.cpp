/*
 * Computes SHA-256 with the system's libcrypto when it can be loaded, and falls back on
 * QCryptographicHash otherwise. systemDigest() looks for the library and its six EVP functions
 * once, on first use. fileSha256() streams a whole file through the library, and the Sha256 class
 * keeps one context for hashing piece by piece. Both give the raw 32-byte digest and report
 * failure as an empty QByteArray.
 */
#include "flash/filedigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLibrary>

namespace {
// The few functions of libcrypto's digest interface that are used, resolved at run time.
struct SystemDigest {
    using NewContext = void *(*)();
    using FreeContext = void (*)(void *);
    using Algorithm = const void *(*)();
    using Init = int (*)(void *, const void *, void *);
    using Update = int (*)(void *, const void *, size_t);
    using Final = int (*)(void *, unsigned char *, unsigned int *);

    // The pointers are typed with void, so no OpenSSL header is needed; each matches the EVP
    // function of the same name that is resolved into it.
    NewContext newContext = nullptr;
    FreeContext freeContext = nullptr;
    Algorithm sha256 = nullptr;
    Init init = nullptr;
    Update update = nullptr;
    Final final = nullptr;

    bool usable() const { return newContext && freeContext && sha256 && init && update && final; }
};

const SystemDigest &systemDigest()
{
    // A function-local static is initialised only once, even across threads, so the library search
    // runs on first use only.
    static const SystemDigest digest = [] {
        SystemDigest found;
#ifdef Q_OS_WIN
        // Windows library names carry their version, so no suffix is added. Elsewhere QLibrary
        // adds the version to "crypto", trying 3 before 1.1.
        const QStringList names = { "libcrypto-3-x64", "libcrypto-1_1-x64", "libcrypto-3",
            "libcrypto-1_1" };
        const QStringList versions = { QString() };
#else
        const QStringList names = { "crypto" };
        const QStringList versions = { "3", "1.1" };
#endif
        for (const QString &name : names) {
            for (const QString &version : versions) {
                // Never unloaded: the functions stay valid for the whole run.
                auto *library = new QLibrary(name, version);
                if (!library->load()) {
                    delete library;
                    continue;
                }
                found.newContext =
                    reinterpret_cast<SystemDigest::NewContext>(library->resolve("EVP_MD_CTX_new"));
                found.freeContext = reinterpret_cast<SystemDigest::FreeContext>(
                    library->resolve("EVP_MD_CTX_free"));
                found.sha256 =
                    reinterpret_cast<SystemDigest::Algorithm>(library->resolve("EVP_sha256"));
                found.init =
                    reinterpret_cast<SystemDigest::Init>(library->resolve("EVP_DigestInit_ex"));
                found.update =
                    reinterpret_cast<SystemDigest::Update>(library->resolve("EVP_DigestUpdate"));
                found.final =
                    reinterpret_cast<SystemDigest::Final>(library->resolve("EVP_DigestFinal_ex"));
                // The first library that resolves all six functions wins. One that lacks any of
                // them is forgotten, and the next name is tried.
                if (found.usable())
                    return found;
                found = SystemDigest();
            }
        }
        return found;
    }();
    return digest;
}

QByteArray systemSha256(QFile &file, const SystemDigest &digest)
{
    void *context = digest.newContext();
    if (!context)
        return QByteArray();
    QByteArray result;
    // The EVP functions return 1 on success; the null engine takes the default implementation.
    if (digest.init(context, digest.sha256(), nullptr) == 1) {
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        bool ok = true;
        for (;;) {
            const qint64 got = file.read(buffer.data(), buffer.size());
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            if (digest.update(context, buffer.constData(), size_t(got)) != 1) {
                ok = false;
                break;
            }
        }
        unsigned char md[32];
        unsigned int length = 0;
        // The digest is kept only when every read and update succeeded and exactly 32 bytes came
        // back; otherwise the result stays empty.
        if (ok && digest.final(context, md, &length) == 1 && length == sizeof md)
            result = QByteArray(reinterpret_cast<const char *>(md), int(length));
    }
    digest.freeContext(context);
    return result;
}
} // namespace

QByteArray fileSha256(const QString &path, bool useSystemLibrary)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    if (useSystemLibrary && systemDigest().usable()) {
        const QByteArray result = systemSha256(file, systemDigest());
        // An empty system result sends the file through Qt's hash from its start.
        if (!result.isEmpty())
            return result;
        file.seek(0);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

Sha256::Sha256()
{
    const SystemDigest &digest = systemDigest();
    if (!digest.usable())
        return;
    m_context = digest.newContext();
    // A context that fails to initialise is dropped, and this object then hashes with Qt for its
    // whole life.
    if (m_context && digest.init(m_context, digest.sha256(), nullptr) != 1) {
        digest.freeContext(m_context);
        m_context = nullptr;
    }
}

Sha256::~Sha256()
{
    if (m_context)
        systemDigest().freeContext(m_context);
}

void Sha256::addData(const char *data, qint64 size)
{
    if (size <= 0)
        return;
    if (!m_context) {
        m_qtHash.addData(data, int(size));
        return;
    }
    // A failed update is remembered, so result() answers empty instead of giving a digest of part
    // of the data.
    if (systemDigest().update(m_context, data, size_t(size)) != 1)
        m_failed = true;
}

QByteArray Sha256::result()
{
    if (!m_context)
        return m_qtHash.result();
    unsigned char md[32];
    unsigned int length = 0;
    if (m_failed || systemDigest().final(m_context, md, &length) != 1 || length != sizeof md)
        return QByteArray();
    // A second call on the system path therefore returns empty, while the Qt path gives its digest
    // again.
    m_failed = true; // a context is finished once
    return QByteArray(reinterpret_cast<const char *>(md), int(length));
}
