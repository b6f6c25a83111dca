/*
 * Keeps unpacked packs in a cache folder, one entry per pack named by the lowercase hex SHA-256 of
 * the pack's bytes, so a pack unpacked once is reused by later jobs. cachedPack hashes the pack,
 * returns a whole entry or extracts into a locked "unpacking-" scratch folder, writes a manifest
 * of file digests and renames the scratch into place. populatePackFolder then copies the
 * manifest's files into a job's own pack folder, checking each digest. A job holds a lock in the
 * entry's "users" folder (holdCachedPack) so that trimPackCache, which removes least recently used
 * entries past the limit, skips it.
 */
#include "flash/packcache.h"

#include "flash/filecopy.h"
#include "flash/filedigest.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

const QString ManifestName = QStringLiteral("manifest.json");
const QString LastUsedName = QStringLiteral("last-used");
const QString UsersName = QStringLiteral("users");
// Each scratch folder is this prefix plus a UUID, with a sibling lock file of the same name plus
// ".lock".
const QString UnpackingPrefix = QStringLiteral("unpacking-");
const QString DiscardedPrefix = QStringLiteral("discarded-");

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Only 64 lowercase hex digits count as an entry; trimming, discarding and leftover removal look
// at no other folder.
bool isHashName(const QString &name)
{
    static const QRegularExpression hash(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    return hash.match(name).hasMatch();
}

// A lock that is held by a living program (this one included); a stale one is removed.
bool heldByAnyone(const QString &lockPath)
{
    // tryLock(0) returns at once; only LockFailedError means another holder, so any other error is
    // reported as not held. A lock that could be taken is unlocked again, which removes its file.
    QLockFile lock(lockPath);
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0))
        return lock.error() == QLockFile::LockFailedError;
    lock.unlock();
    return false;
}

// Null when the lock is held elsewhere or cannot be made; the caller owns the returned lock.
std::unique_ptr<QLockFile> takeLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// Digests are stored as hex text; QSaveFile replaces the file only on commit, so a reader never
// sees half a manifest.
bool writeManifest(const QString &path, const PackManifest &manifest)
{
    QJsonObject files;
    for (auto file = manifest.files.cbegin(); file != manifest.files.cend(); ++file)
        files.insert(file.key(), QString::fromLatin1(file.value().toHex()));
    const QJsonObject document{ { "files", files },
        { "folders", QJsonArray::fromStringList(manifest.folders) }, { "bytes", manifest.bytes } };
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QJsonDocument(document).toJson(QJsonDocument::Compact));
    return out.commit();
}

// Refuses the whole manifest when "files" is not an object, a digest is not 32 bytes, or a path is
// not in packEntryPath form ("./a.bin" is refused, since its form is "a.bin"). On false *manifest
// may be partly filled.
bool readManifest(const QString &path, PackManifest *manifest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    if (!document.value("files").isObject())
        return false;
    const QJsonObject files = document.value("files").toObject();
    for (auto file = files.constBegin(); file != files.constEnd(); ++file) {
        const QByteArray digest = QByteArray::fromHex(file.value().toString().toLatin1());
        // A path the extraction could not have written is no entry of a pack.
        if (digest.size() != 32 || packEntryPath(file.key()) != file.key() ||
            !packEntryStaysInside(file.key()))
            return false;
        manifest->files.insert(file.key(), digest);
    }
    for (const QJsonValue &folder : document.value("folders").toArray()) {
        const QString path = folder.toString();
        if (packEntryPath(path) != path || !packEntryStaysInside(path))
            return false;
        manifest->folders << path;
    }
    manifest->bytes = document.value("bytes").toVariant().toLongLong();
    return true;
}

// The manifest is written after extraction finishes and before the rename, so a readable one marks
// a finished entry.
bool entryComplete(const QString &entryFolder)
{
    PackManifest manifest;
    return QFileInfo(entryFolder + "/pack").isDir() &&
        readManifest(entryFolder + "/" + ManifestName, &manifest);
}

// Epoch milliseconds; a failed write is ignored and the entry then reads as used at 0.
void markUsed(const QString &entryFolder)
{
    QFile file(entryFolder + "/" + LastUsedName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()));
}

qint64 lastUsed(const QString &entryFolder)
{
    QFile file(entryFolder + "/" + LastUsedName);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// The loop does not stop at the first held lock: heldByAnyone runs first in each step, so every
// stale lock is removed on the way.
bool inUse(const QString &entryFolder)
{
    const QDir users(entryFolder + "/" + UsersName);
    const QStringList locks = users.entryList({ "*.lock" }, QDir::Files | QDir::Hidden);
    bool used = false;
    for (const QString &lock : locks)
        used = heldByAnyone(users.filePath(lock)) || used;
    return used;
}

// Moves an entry out of the way at once (a rename), then removes it: no job finds half of it.
void discardEntry(const QString &entryFolder)
{
    // When the rename fails the entry is removed where it stands.
    const QString aside = QFileInfo(entryFolder).path() + "/" + DiscardedPrefix + newId();
    if (QDir().rename(entryFolder, aside))
        QDir(aside).removeRecursively();
    else
        QDir(entryFolder).removeRecursively();
}

// Leftovers are looked for once per cache folder in a run, at its first use.
void removeLeftoversOnce(const QString &cacheFolder)
{
    static QMutex mutex;
    static QSet<QString> done;
    // The absolute path is the key, so "cache" and "./cache" count once; the key is stored before
    // the cleanup, so a second thread returns without waiting for it.
    const QString key = QFileInfo(cacheFolder).absoluteFilePath();
    {
        const QMutexLocker locker(&mutex);
        if (done.contains(key))
            return;
        done.insert(key);
    }
    removePackCacheLeftovers(cacheFolder);
}

// A folder of its own to unpack into, with a lock that says a living program is at work
// in it. The lock is made before the folder, so that no folder is ever seen without it.
struct Scratch {
    QString folder;
    std::unique_ptr<QLockFile> lock;

    bool make(const QString &cacheFolder)
    {
        const QString id = newId();
        folder = cacheFolder + "/" + UnpackingPrefix + id;
        lock = takeLock(folder + ".lock");
        return lock && QDir().mkpath(folder);
    }
    ~Scratch()
    {
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
        if (lock)
            lock->unlock();
    }
};

} // namespace

QString packContentHash(const QString &packFile)
{
    const QByteArray digest = fileSha256(packFile);
    // Empty when fileSha256 gives no digest.
    return digest.isEmpty() ? QString() : QString::fromLatin1(digest.toHex());
}

// When ownCopySha256 is given, packFile is taken to be the caller's own copy with that hash and is
// extracted directly. Returns the entry's "pack" folder, or an empty string with the reason in
// *failure.
QString cachedPack(const QString &packFile, const QString &cacheFolder, UnpackFailure *failure,
    qint64 sizeLimit, const QString &ownCopySha256, qint64 cacheLimit)
{
    auto fail = [&](UnpackFailure reason) {
        if (failure)
            *failure = reason;
        return QString();
    };
    if (failure)
        *failure = UnpackFailure::None;
    if (!QDir().mkpath(cacheFolder))
        return fail(UnpackFailure::Copy);
    removeLeftoversOnce(cacheFolder);

    Scratch scratch;
    QString source = packFile;
    QString hash = ownCopySha256;
    if (hash.isEmpty()) {
        // The bytes looked up are the bytes unpacked: the pack is copied and hashed at once.
        if (!scratch.make(cacheFolder))
            return fail(UnpackFailure::Copy);
        source = scratch.folder + "/pack.zip";
        QByteArray digest;
        // The copy lands in the scratch folder, so the scratch's destructor removes it on every
        // failure.
        const CopyFailure copied = copyFileHashing(packFile, source, &digest);
        if (copied != CopyFailure::None)
            return fail(
                copied == CopyFailure::DiskFull ? UnpackFailure::DiskFull : UnpackFailure::Copy);
        hash = QString::fromLatin1(digest.toHex());
    }
    const QString folder = cacheFolder + "/" + hash;
    if (entryComplete(folder)) {
        markUsed(folder);
        return folder + "/pack";
    }
    // Half an entry, or one without its manifest, is never taken for a whole one.
    if (QFileInfo::exists(folder))
        discardEntry(folder);

    // Unpacked beside it under a name of its own, then renamed: a half-unpacked pack is
    // never taken for a whole one.
    if (scratch.folder.isEmpty() && !scratch.make(cacheFolder))
        return fail(UnpackFailure::Copy);
    PackManifest manifest;
    const UnpackFailure extracted =
        extractPack(source, scratch.folder + "/pack", sizeLimit, &manifest);
    if (extracted != UnpackFailure::None)
        return fail(extracted);
    // The copy is not kept in the entry and is not counted in its bytes.
    QFile::remove(scratch.folder + "/pack.zip");
    // A manifest that cannot be saved is reported as a full disk.
    if (!writeManifest(scratch.folder + "/" + ManifestName, manifest))
        return fail(UnpackFailure::DiskFull);
    markUsed(scratch.folder);
    // After a successful rename the scratch is cleared so its destructor keeps the entry; when
    // another job's whole entry is already there, the scratch is dropped and that entry is used.
    if (QDir().rename(scratch.folder, folder)) {
        scratch.folder.clear();
    } else if (!entryComplete(folder)) {
        // Another job has put the same pack in place meanwhile, or the rename failed.
        return fail(UnpackFailure::Extract);
    }
    // The new entry's hash is kept, so trimming never removes what is about to be returned.
    trimPackCache(cacheFolder, cacheLimit, hash);
    return folder + "/pack";
}

// Returns false with failure None when the entry does not match its manifest (its names in
// *mismatched, "manifest.json" when the manifest is unreadable); other failures are I/O. The
// target is removed on every failure.
bool populatePackFolder(const QString &unpackedFolder, const QString &workFolder,
    QStringList *mismatched, UnpackFailure *failure)
{
    if (failure)
        *failure = UnpackFailure::None;
    const QString target = workFolder + "/pack";
    QDir(target).removeRecursively();
    auto fail = [&](UnpackFailure reason) {
        QDir(target).removeRecursively();
        if (failure)
            *failure = reason;
        return false;
    };

    PackManifest manifest;
    // The manifest lies beside the "pack" folder, in the entry folder.
    if (!readManifest(QFileInfo(unpackedFolder).path() + "/" + ManifestName, &manifest)) {
        if (mismatched)
            *mismatched << ManifestName;
        return fail(UnpackFailure::None);
    }
    if (!QDir().mkpath(target))
        return fail(UnpackFailure::Copy);
    for (const QString &folder : manifest.folders) {
        if (!QDir().mkpath(target + "/" + folder))
            return fail(UnpackFailure::Copy);
    }
    QStringList wrong;
    // One buffer serves every copy.
    QByteArray buffer;
    for (auto file = manifest.files.cbegin(); file != manifest.files.cend(); ++file) {
        const QString to = target + "/" + file.key();
        if (!QDir().mkpath(QFileInfo(to).path()))
            return fail(UnpackFailure::Copy);
        // A copy, never a link: what the job's tools are given is the job's own, and the
        // bytes checked are the bytes the copy holds.
        QByteArray digest;
        const CopyFailure copied =
            copyFileHashing(unpackedFolder + "/" + file.key(), to, &digest, &buffer);
        if (copied == CopyFailure::DiskFull)
            return fail(UnpackFailure::DiskFull);
        if (copied == CopyFailure::Write)
            return fail(UnpackFailure::Copy);
        // A source that cannot be read counts as a mismatch, not as an I/O failure.
        if (copied == CopyFailure::Read || digest != file.value())
            wrong << file.key();
    }
    if (!wrong.isEmpty()) {
        qDebug().noquote() << "Unpacked pack does not match its manifest:" << wrong.join(", ");
        if (mismatched)
            *mismatched << wrong;
        return fail(UnpackFailure::None);
    }
    makePackToolsRunnable(target);
    return true;
}

void discardCachedPack(const QString &unpackedFolder)
{
    // Only a folder whose parent has a hash name is discarded, so a pack folder outside the cache
    // is never removed.
    const QString entry = QFileInfo(unpackedFolder).path();
    if (isHashName(QFileInfo(entry).fileName()))
        discardEntry(entry);
}

// Each holder gets its own UUID-named lock; the entry counts as in use while the returned lock
// lives. Null when the users folder or the lock cannot be made.
std::unique_ptr<QLockFile> holdCachedPack(const QString &unpackedFolder)
{
    const QString users = QFileInfo(unpackedFolder).path() + "/" + UsersName;
    if (!QDir().mkpath(users))
        return nullptr;
    return takeLock(users + "/" + newId() + ".lock");
}

// Returns how many entries were removed. total counts the kept entry and entries in use, which are
// never removed.
int trimPackCache(const QString &cacheFolder, qint64 limit, const QString &keepHash)
{
    struct Entry {
        QString folder;
        qint64 bytes;
        qint64 used;
    };
    QVector<Entry> entries;
    qint64 total = 0;
    const QDir cache(cacheFolder);
    for (const QString &name : cache.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!isHashName(name))
            continue;
        const QString folder = cache.filePath(name);
        PackManifest manifest;
        const bool whole = readManifest(folder + "/" + ManifestName, &manifest);
        total += qMax<qint64>(manifest.bytes, 0);
        if (name == keepHash)
            continue;
        // An entry without its manifest is unusable: it goes first.
        entries.append({ folder, qMax<qint64>(manifest.bytes, 0), whole ? lastUsed(folder) : -1 });
    }
    std::sort(entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.used < b.used; });
    int removed = 0;
    for (const Entry &entry : entries) {
        // Entries without a manifest (used -1) sort first and go even below the limit.
        if (total <= limit && entry.used >= 0)
            break;
        if (inUse(entry.folder))
            continue;
        qDebug().noquote() << "Pack cache: removing" << entry.folder;
        discardEntry(entry.folder);
        total -= entry.bytes;
        ++removed;
    }
    return removed;
}

void removePackCacheLeftovers(const QString &cacheFolder)
{
    const QDir cache(cacheFolder);
    // Four kinds of leftovers are handled: discarded folders, unlocked scratch folders, lock files
    // without a folder, and stale user locks in entries.
    const QStringList names =
        cache.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = cache.filePath(name);
        if (name.startsWith(DiscardedPrefix)) {
            QDir(path).removeRecursively();
        } else if (name.startsWith(UnpackingPrefix) && !name.endsWith(".lock")) {
            // Its lock was made first: a folder whose lock nobody holds is a leftover.
            const auto lock = takeLock(path + ".lock");
            if (lock) {
                QDir(path).removeRecursively();
                lock->unlock();
            }
        } else if (name.startsWith(UnpackingPrefix) && name.endsWith(".lock")) {
            // A scratch lock without its folder is removed unless a living program holds it.
            const QString folder = path.left(path.size() - int(qstrlen(".lock")));
            if (!QFileInfo::exists(folder))
                heldByAnyone(path); // a stale one is removed
        } else if (isHashName(name)) {
            const QDir users(path + "/" + UsersName);
            for (const QString &lock : users.entryList({ "*.lock" }, QDir::Files | QDir::Hidden))
                heldByAnyone(users.filePath(lock));
        }
    }
}
