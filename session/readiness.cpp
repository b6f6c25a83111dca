/*
 * Applies the job-start rule to a bench's choices and gathered facts, returning the first refusal
 * met in a fixed order, or a ready value. Each answer but ready carries a reason code and a
 * translated sentence, built by the two helpers.
 */
#include "session/readiness.h"

#include "flash/windowtr.h"

namespace {
Readiness refused(Readiness::Reason reason, const QString &text)
{
    return { Readiness::Refused, reason, text };
}
} // namespace

Readiness readiness(const BenchChoices &choices, const ReadinessFacts &facts)
{
    if (choices.portName.isEmpty() && choices.portData.isEmpty())
        return refused(Readiness::NoPort, windowTr("no port is chosen."));
    // A port chosen by name but without its opened form is taken as unplugged.
    if (choices.portData.isEmpty())
        return refused(Readiness::PortNotConnected,
            windowTr("the port %1 is not connected.").arg(choices.portName));
    // The device as it is opened, which is what another program's job holds.
    if (!facts.portFree)
        return portInUse(choices.portData);
    if (choices.packFile.isEmpty())
        return refused(Readiness::NoPack, windowTr("no firmware pack is chosen."));
    // Only the first problem is shown; a failed check with none listed gets a fallback sentence.
    if (!facts.pack.ok)
        return refused(Readiness::PackUnusable,
            windowTr("the pack cannot be used: %1")
                .arg(facts.pack.problems.value(0, windowTr("it could not be read."))));
    const bool needsSerial = choices.generation == 1;
    if (needsSerial && choices.serialNumber.isEmpty())
        return refused(Readiness::NoSerialNumber, windowTr("no serial number."));
    for (const BenchChoices &other : facts.others) {
        // Other panels are matched by shown name, while the in-use check uses the opened form.
        if (other.portName == choices.portName)
            return refused(Readiness::SamePort,
                windowTr("panel %1 has the same port %2.").arg(other.panel, choices.portName));
        if (needsSerial && other.serialNumber == choices.serialNumber)
            return refused(Readiness::SameSerialNumber,
                windowTr("panel %1 has the same serial number %2.")
                    .arg(other.panel, choices.serialNumber));
    }
    // A verdict of its own rather than Refused: isReady is false, but the front end decides
    // whether to go on.
    if (needsSerial && facts.flashedBefore)
        return { Readiness::FlashedBefore, Readiness::SerialFlashedBefore,
            windowTr("serial number %1 was flashed before.").arg(choices.serialNumber) };
    return {};
}

Readiness portInUse(const QString &port)
{
    return refused(
        Readiness::PortInUse, windowTr("the port %1 is in use by another job.").arg(port));
}
