/*
 * Turns a bench's choices, data folder and settings into the value a FlashJob starts from: choices
 * and settings are copied over, and the work folder follows the panel.
 */
#include "session/jobsetup.h"

#include "flash/commandlines.h"
#include "flash/windowtr.h"

QString fileSystemText(bool littleFs)
{
    return littleFs ? windowTr("LFS") : windowTr("SFS (deprecated)");
}

FlashJobSetup makeJobSetup(const BenchChoices &choices, const DataFolder &folder,
    const BenchSettings &settings, const QString &workFolder)
{
    FlashJobSetup setup;
    setup.portData = choices.portData;
    // The name is derived from the opened form; an unconnected port gets an empty name.
    setup.portName = choices.portData.isEmpty() ? QString() : cleanPortName(choices.portData);
    setup.baudText = choices.baudText;
    setup.generation = choices.generation;
    setup.littleFs = choices.littleFs;
    setup.fileSystemText = fileSystemText(choices.littleFs);
    setup.packFile = choices.packFile;
    // A serial number left over from generation 1 never reaches a generation 2 job.
    setup.serialNumber = choices.generation == 1 ? choices.serialNumber : QString();
    setup.macListPath = folder.macList();
    setup.macListUrl = settings.macListUrl;
    setup.recordPath = folder.record();
    setup.packSizeLimit = settings.packSizeLimit;
    setup.packCacheLimit = settings.packCacheLimit;
    setup.macDownloadTimeoutMs = settings.macDownloadTimeoutMs;
    setup.imageToolTimeoutMs = settings.imageToolTimeoutMs;
    setup.filesystemPauseMs = settings.filesystemPauseMs;
    setup.retryLimit = settings.retryLimit;
    setup.requireBootCheck = settings.requireBootCheck;
    setup.panel = choices.panel;
    if (!choices.panel.isEmpty()) {
        // A panel text that is not a number gives 0 here, so its job works in station/0.
        setup.workFolder = folder.station(choices.panel.toInt());
        setup.packCacheFolder = folder.packs();
    } else {
        setup.workFolder = workFolder.isEmpty() ? folder.temp() : workFolder;
    }
    return setup;
}
