#ifndef READINESS_H
#define READINESS_H

#include "flash/packcheck.h"
#include "session/benchchoices.h"

#include <QList>
#include <QString>

// Whether a job may start, the same rule and the same words in the window, the station and
// on the command line.
struct Readiness {
    enum Verdict {
        Ready,
        Refused,
        // The serial number has a successful job in the record: a window asks (default No),
        // the command line refuses unless told to flash it again.
        FlashedBefore,
    };
    enum Reason {
        None,
        NoPort,
        PortNotConnected,
        PortInUse,
        PortNotClaimable, // the port's lock file cannot be made
        NoPack,
        PackUnusable,
        NoSerialNumber,
        SamePort, // another panel of the station has the port
        SameSerialNumber, // another panel of the station has the serial number
        SerialFlashedBefore,
        BenchUnusable, // a locked bench's stored choices cannot be used (the front end says why)
    };
    Verdict verdict = Ready;
    Reason reason = None;
    QString text; // in plain words, starting in lower case, ending with a full stop

    bool isReady() const { return verdict == Ready; }
};

// What the rule looks at besides the job's own choices.
struct ReadinessFacts {
    // The choices of the station's other panels, with the serial number of a running job.
    QList<BenchChoices> others;
    // The check of the chosen pack for the chosen generation and filesystem.
    PackCheck pack;
    bool portFree = true; // no job of any program holds the port
    bool flashedBefore = false; // the serial number has a successful job in the record
};

// In this order: no port; the port not connected; the port in use; no pack; a pack that
// cannot be used; no serial number (generation 1); the same port or serial number in another
// panel; the serial number flashed before.
Readiness readiness(const BenchChoices &choices, const ReadinessFacts &facts);

// The refusal for a port (as it is opened) that another job holds.
Readiness portInUse(const QString &port);

#endif // READINESS_H
