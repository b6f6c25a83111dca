#ifndef WORKFOLDER_H
#define WORKFOLDER_H

#include <QString>

// Empties the folder at path: its files and its folders with everything in them. Hidden
// and system entries directly inside it stay; the folder itself stays. Failures are
// ignored. An empty path does nothing (it would name the working directory).
void emptyFolder(const QString &path);

// Empties the folder at path as emptyFolder does, at once: its files are removed, its folders
// only renamed out of the way (hidden, ".discarded-..."), to be removed later by
// removeDiscardedFolders(), off the GUI thread. A folder that cannot be renamed is removed now.
void emptyFolderQuickly(const QString &path);

// Removes what emptyFolderQuickly() put aside in the folder at path.
void removeDiscardedFolders(const QString &path);

#endif // WORKFOLDER_H
