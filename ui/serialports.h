#ifndef SERIALPORTS_H
#define SERIALPORTS_H

#include <QList>
#include <QString>

// A serial port as the system lists it: the name shown and the name the port is opened by
// (the device node on Unix-like systems, the port name on Windows).
struct StationPort {
    QString name;
    QString data;
};

// The system's serial ports, in its order.
QList<StationPort> listSerialPorts();

#endif // SERIALPORTS_H
