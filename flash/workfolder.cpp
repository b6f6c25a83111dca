#include "flash/workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void emptyFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    QDir dir(path);
    // Hidden and system entries are not listed and stay.
    const QStringList files = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : files)
        dir.remove(name);
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &folder : folders) {
        if (folder.isSymLink())
            QFile::remove(folder.filePath());
        else
            QDir(folder.filePath()).removeRecursively();
    }
}
