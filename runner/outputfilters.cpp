#include "runner/outputfilters.h"

// The longer tool name comes first, so that the script name is handled as a whole.
// The comparison is case-sensitive: "esp" touches lower-case text only and leaves the
// upper-case chip name to its own entry.

QString filterFlashOutput(QString text)
{
    static const char *const removed[] = { "esptool.py", "esptool", "esp", "ESP32", "D0WDQ6" };
    for (const char *name : removed)
        text.remove(QLatin1String(name), Qt::CaseSensitive);
    return text;
}

QString rebrandFilesystemOutput(QString text)
{
    static const struct {
        const char *name;
        const char *replacement;
    } replaced[] = {
        { "esptool.py", "vadiruzizAvozuVudi" },
        { "esptool", "zoradedor" },
        { "esp", "ZM" },
        { "ESP32", "ZM" },
        { "D0WDQ6", "ZM5400" },
    };
    for (const auto &pair : replaced)
        text.replace(QLatin1String(pair.name), QLatin1String(pair.replacement), Qt::CaseSensitive);
    return text;
}

QString decodeChunk(const QByteArray &chunk)
{
    const int end = chunk.indexOf('\0');
    return QString::fromUtf8(end < 0 ? chunk : chunk.left(end));
}
