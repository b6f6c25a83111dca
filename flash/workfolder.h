#ifndef WORKFOLDER_H
#define WORKFOLDER_H

#include <QString>

// Empties the folder at path: its files and its folders with everything in them. Hidden
// and system entries directly inside it stay; the folder itself stays. Failures are
// ignored. An empty path does nothing (it would name the working directory).
void emptyFolder(const QString &path);

#endif // WORKFOLDER_H
