#ifndef TEST_JOBSETUP_H
#define TEST_JOBSETUP_H

#include "flash/flashjob.h"
#include "support/testenvironment.h"

// A Version 2 LittleFS job on port at 921600 baud, with the pack, work folder, MAC list and
// record of the isolated account env, and short waits.
inline FlashJobSetup testJobSetup(const TestEnvironment &env, const QString &port)
{
    FlashJobSetup setup;
    setup.portName = port;
    setup.portData = port;
    setup.baudText = "921600";
    setup.generation = 2;
    setup.littleFs = true;
    setup.fileSystemText = "LFS";
    setup.packFile = env.root() + "/firmware.bin";
    setup.workFolder = env.tempPath();
    setup.macListPath = env.macListPath();
    setup.recordPath = env.dataFolder() + "/logs/jobs.jsonl";
    setup.filesystemPauseMs = 20;
    setup.macDownloadTimeoutMs = 5000;
    return setup;
}

#endif // TEST_JOBSETUP_H
