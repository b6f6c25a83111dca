#ifndef SESSION_JOBSETUP_H
#define SESSION_JOBSETUP_H

#include "flash/flashjob.h"
#include "session/benchchoices.h"
#include "session/benchsettings.h"
#include "session/datafolder.h"

// The job's value for choices on a bench with this data folder and these settings. A
// station panel's job works in the panel's own folder and takes the pack from the shared
// cache; any other job works in workFolder, or in the data folder's temp when none is given.
FlashJobSetup makeJobSetup(const BenchChoices &choices, const DataFolder &folder,
    const BenchSettings &settings, const QString &workFolder = QString());

// The filesystem choice as the window's list shows it, for the record.
QString fileSystemText(bool littleFs);

#endif // SESSION_JOBSETUP_H
