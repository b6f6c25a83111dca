#include "flash/pack.h"

#include "app/mainwindow.h"
#include "flash/workfolder.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfileinfo.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// The pack's programs. Packs zipped on Windows carry no Unix permission bits.
const char *const packTools[] = { "uploadtool.exe", "mkspiffs.exe", "mklittlefs.exe" };

// Bootloader offset keys of "partitions", in the order they are looked for.
const char *const bootloaderKeys[] = { "bootloader_qio_80m.bin", "bootloader_dio_80m.bin",
    "bootloader_qio_40m.bin", "bootloader_dio_40m.bin" };

// File type in the Unix mode kept in the upper half of a ZIP entry's external attributes.
constexpr quint32 unixTypeMask = 0170000;
constexpr quint32 unixSymbolicLink = 0120000;

// An entry name that is written inside the target folder on every platform: relative,
// without a drive and without a ".." step. Backslashes count as separators, as on Windows.
bool staysInside(const QString &entryName)
{
    const QString name = QString(entryName).replace('\\', '/');
    if (name.isEmpty() || name.startsWith('/') || (name.size() > 1 && name.at(1) == ':'))
        return false;
    return !name.split('/').contains("..");
}

// Looks at every entry before anything is extracted. Symbolic links are refused too:
// a link restored by the extraction could point anywhere, and later entries or the
// tools would write through it.
bool packIsSafe(const QString &zipPath)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    QuaZipFileInfo64 info;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        if (!zip.getCurrentFileInfo(&info))
            return false;
        const quint32 mode = info.externalAttr >> 16;
        if (!staysInside(info.name) || (mode & unixTypeMask) == unixSymbolicLink) {
            qDebug().noquote() << "Pack refused, unsafe entry:" << info.name;
            return false;
        }
    }
    return zip.getZipError() == UNZ_OK;
}

// Removes a file, a symbolic link (not what it points to) or a folder with its content.
bool removeEntry(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    if (info.exists() || info.isSymLink())
        return QFile::remove(path);
    return true;
}

void makeToolsRunnable(const QString &packFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(packFolder);
#else
    for (const char *tool : packTools) {
        const QFileInfo info(packFolder + "/" + tool);
        if (info.isFile() && !info.isSymLink())
            QFile::setPermissions(info.filePath(),
                info.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                    QFileDevice::ExeOther);
    }
#endif
}

} // namespace

void MainWindow::DeleteDirFiles(QString path)
{
    emptyFolder(path);
}

bool unpackPack(const QString &packFile, const QString &workFolder)
{
    const QString zipPath = workFolder + "/pack.zip";
    const QString packFolder = workFolder + "/pack";

    // Nothing of an earlier job's pack may be taken for this one.
    const bool zipRemoved = removeEntry(zipPath);
    if (!removeEntry(packFolder)) {
        QFile::remove(packFolder + "/kesto.conf");
        qDebug() << "Pack folder not removed";
        return false;
    }
    if (!zipRemoved)
        return false;

    if (!QFile::copy(packFile, zipPath)) {
        qDebug() << "Pack copy failed";
        return false;
    }
    if (!packIsSafe(zipPath))
        return false;
    // A failing entry makes QuaZip delete the files it wrote; the folders it made go here.
    if (JlCompress::extractDir(zipPath, packFolder).isEmpty()) {
        qDebug() << "Pack extraction failed";
        removeEntry(packFolder);
        return false;
    }
    makeToolsRunnable(packFolder);
    return true;
}

std::optional<PackConfig> readPackConfig(const QString &workFolder)
{
    QFile file(workFolder + "/pack/kesto.conf");
    if (!file.exists())
        return std::nullopt;

    QJsonObject conf;
    if (file.open(QIODevice::ReadOnly)) {
        conf = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
    }
    const QJsonObject partitions = conf.value("partitions").toObject();

    // A member that is absent or not a string reads as empty text.
    PackConfig config;
    config.spiff_offset = conf.value("spiff.bin").toString();
    config.spiff_size = conf.value("spiff_size").toString();
    config.boot_app0_offset = partitions.value("boot_app0.bin").toString();
    for (const char *key : bootloaderKeys) {
        if (partitions.contains(key)) {
            config.bootloader_offset = partitions.value(key).toString();
            break;
        }
    }
    config.sketch_offset = partitions.value("sketch.bin").toString();
    config.partitions_offset = partitions.value("partitions.bin").toString();
    return config;
}

QString staticConfigPath(const QString &workFolder, bool lfs_selected)
{
    return workFolder +
        (lfs_selected ? "/pack/spiff/conf/static_config.json" : "/pack/spiff/static_config.json");
}

bool updateStaticConfig(
    const QString &path, const QString &serialNumber, const QString &wifiMac, const QString &ethMac)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    // A document that does not parse leaves only the three members below.
    QJsonObject identity = QJsonDocument::fromJson(file.readAll()).object();
    file.close();

    identity.insert("serial_number", serialNumber);
    identity.insert("wifi_mac", wifiMac);
    identity.insert("eth_mac", ethMac);

    // The new file is written beside the old one and swapped in: a write that fails
    // leaves the pack's file as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    out.write(QJsonDocument(identity).toJson(QJsonDocument::Indented));
    return out.commit();
}
