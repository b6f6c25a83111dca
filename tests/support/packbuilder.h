#ifndef PACKBUILDER_H
#define PACKBUILDER_H

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

// Writes real firmware packs (ZIP archives) for tests. Entry names are stored as given,
// so hostile names ("../x", "/abs/x") and symbolic links can be built as well.
class PackBuilder {
public:
    // Mode of an entry that carries no Unix permission bits, as zipped on Windows.
    static constexpr int NoUnixMode = -1;

    // A regular file; mode holds the Unix permission bits (0644, 0755, ...) or NoUnixMode.
    PackBuilder &addFile(const QString &name, const QByteArray &content, int mode = 0644);
    // A program the job runs, for instance a shell script: mode 0755.
    PackBuilder &addExecutable(const QString &name, const QByteArray &content);
    // A folder entry; name ends with "/".
    PackBuilder &addFolder(const QString &name, int mode = 0755);
    // A symbolic link (mode 0120777) whose content is the link target.
    PackBuilder &addSymlink(const QString &name, const QString &target);
    // A regular file (0644) stored as is whose directory entry declares declaredSize bytes
    // uncompressed, whatever content holds: a pack that lies about its sizes.
    PackBuilder &addFileDeclaring(
        const QString &name, const QByteArray &content, quint64 declaredSize);
    // Store entries without compression, so that their bytes appear in the archive as is.
    PackBuilder &setCompressed(bool compressed);

    // Writes the archive, replacing zipPath. False when QuaZip reports an error.
    bool write(const QString &zipPath) const;

    // A pack as the maker ships it: kesto.conf, the four images ("bootloader_dio_40m.bin"
    // as bootloader), the filesystem source folder with both identity files, and the
    // given tools (name -> script, stored as executables) at the root.
    static PackBuilder typicalPack(const QJsonObject &kestoConf = typicalKestoConf(),
        const QMap<QString, QByteArray> &tools = {});
    // A kesto.conf with every member the job reads.
    static QJsonObject typicalKestoConf();
    // The identity file both identity entries of typicalPack() hold.
    static QJsonObject typicalStaticConfig();
    // "#!/bin/sh\n" + body.
    static QByteArray shellScript(const QByteArray &body);

private:
    struct Entry {
        QString name;
        QByteArray content;
        quint32 unixMode; // type and permission bits; 0 for none
        bool declares = false; // declaredSize is written instead of the content's size
        quint64 declaredSize = 0;
    };
    QVector<Entry> m_entries;
    bool m_compressed = true;
};

#endif // PACKBUILDER_H
