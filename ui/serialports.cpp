#include "ui/serialports.h"

#include <QSerialPortInfo>

QList<StationPort> listSerialPorts()
{
    QList<StationPort> ports;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
#ifdef Q_OS_WIN
        const QString openName = info.portName();
#else
        // The flash tool and the monitor open the device node on Unix-like systems.
        const QString openName = info.systemLocation();
#endif
        ports.append({ info.portName(), openName });
    }
    return ports;
}
