/*
 * Clears a job's work folder at two speeds. emptyFolder deletes files and folders now, removing a
 * linked folder as a link. emptyFolderQuickly first renames each real folder to a hidden
 * ".discarded-" name with a fresh UUID and lets emptyFolder remove the rest;
 * removeDiscardedFolders later deletes only names with that prefix, so it must be given the same
 * folder path.
 */
#include "flash/workfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {
// The leading dot hides renamed folders from emptyFolder's listing, which leaves hidden entries;
// removeDiscardedFolders lists them with QDir::Hidden.
const QString DiscardedPrefix = QStringLiteral(".discarded-");
} // namespace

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
        // A link to a folder is removed itself, not descended into.
        if (folder.isSymLink())
            QFile::remove(folder.filePath());
        else
            QDir(folder.filePath()).removeRecursively();
    }
}

void emptyFolderQuickly(const QString &path)
{
    if (path.isEmpty())
        return;
    QDir dir(path);
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo &folder : folders) {
        // A folder whose rename fails stays under its name and is removed by emptyFolder right
        // after.
        if (!folder.isSymLink())
            dir.rename(folder.fileName(),
                DiscardedPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces));
    }
    emptyFolder(path);
}

void removeDiscardedFolders(const QString &path)
{
    if (path.isEmpty())
        return;
    const QStringList discarded = QDir(path).entryList(
        { DiscardedPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : discarded)
        QDir(path + QLatin1Char('/') + name).removeRecursively();
}
