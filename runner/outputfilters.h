#ifndef OUTPUTFILTERS_H
#define OUTPUTFILTERS_H

#include <QString>

// Flash step: the tool and chip names are removed.
QString filterFlashOutput(QString text);

// Filesystem step: the tool and chip names are replaced by the maker's own.
QString rebrandFilesystemOutput(QString text);

#endif // OUTPUTFILTERS_H
