#include "runner/outputfilters.h"

QString filterFlashOutput(QString text)
{
    return text;
}

QString rebrandFilesystemOutput(QString text)
{
    return text;
}
