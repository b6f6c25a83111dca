#ifndef SMALLFILESYSTEM_H
#define SMALLFILESYSTEM_H

#include <QString>
#include <QTemporaryDir>

// A small filesystem of its own (tmpfs) mounted on a temporary folder, for tests of full
// disks. Mounting needs root and a system that allows it; when it is not possible,
// isMounted() is false and whyNot() says why. Unmounted when the object goes.
class SmallFilesystem {
public:
    explicit SmallFilesystem(qint64 bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; }
    QString path() const { return m_dir.path(); }

    // Writes a file at path that takes every byte still free; false when the disk did not
    // end up full.
    static bool fill(const QString &path);

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_whyNot;
};

#endif // SMALLFILESYSTEM_H
