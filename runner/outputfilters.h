#ifndef OUTPUTFILTERS_H
#define OUTPUTFILTERS_H

#include <QByteArray>
#include <QString>

// One chunk of tool or serial output as text: UTF-8 up to the first zero byte.
QString decodeChunk(const QByteArray &chunk);

// Flash step: the tool and chip names are removed.
QString filterFlashOutput(QString text);

// Filesystem step: the tool and chip names are replaced by the maker's own.
QString rebrandFilesystemOutput(QString text);

#endif // OUTPUTFILTERS_H
