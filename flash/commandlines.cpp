#include "flash/commandlines.h"

QString cleanPortName(QString portData)
{
    return portData;
}

QStringList imageToolArgs(const QString &T, const QString &spiff_size)
{
    Q_UNUSED(T);
    Q_UNUSED(spiff_size);
    return {};
}

QStringList flashToolArgs(const QString &T, const PackConfig &config, const QString &portName,
    const QString &baudText, int device_version)
{
    Q_UNUSED(T);
    Q_UNUSED(config);
    Q_UNUSED(portName);
    Q_UNUSED(baudText);
    Q_UNUSED(device_version);
    return {};
}

QStringList filesystemUploadArgs(
    const QString &T, const QString &spiff_offset, const QString &portName, const QString &baudText)
{
    Q_UNUSED(T);
    Q_UNUSED(spiff_offset);
    Q_UNUSED(portName);
    Q_UNUSED(baudText);
    return {};
}
