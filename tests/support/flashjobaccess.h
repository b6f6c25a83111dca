#ifndef FLASHJOBACCESS_H
#define FLASHJOBACCESS_H

#include "flash/flashjob.h"

// Tests run a single step of a job, without the rest of it, through this friend: the flash
// step or one filesystem attempt of program with arguments, reported as in a job.
struct FlashJobAccess {
    explicit FlashJobAccess(FlashJob &job)
        : j(job)
    {
    }
    FlashJob &j;

    void runFlashStep(const QString &program, const QStringList &arguments) const
    {
        j.runFlashStep(program, arguments);
    }
    void runFilesystemAttempt(const QString &program, const QStringList &arguments) const
    {
        j.runFilesystemAttempt(program, arguments);
    }
};

#endif // FLASHJOBACCESS_H
