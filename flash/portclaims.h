#ifndef PORTCLAIMS_H
#define PORTCLAIMS_H

#include <QString>

class QObject;

// The ports that running flash jobs of this program use: a port is written by one job at a
// time, whichever window started it. A claim is given up by its owner, or when the owner
// is destroyed.
bool claimPort(const QString &port, QObject *owner);
void releasePort(QObject *owner);

#endif // PORTCLAIMS_H
