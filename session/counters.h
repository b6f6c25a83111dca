#ifndef COUNTERS_H
#define COUNTERS_H

#include "flash/flashjob.h"

// Passed and failed jobs. A cancelled or stopped job counts as neither.
struct Counters {
    int passed = 0;
    int failed = 0;

    void count(const FlashJob::Result &result)
    {
        if (result.outcome == FlashJob::Outcome::Success)
            ++passed;
        else if (result.outcome != FlashJob::Outcome::Cancelled &&
            result.outcome != FlashJob::Outcome::Stopped)
            ++failed;
    }
    void reset() { passed = failed = 0; }
};

#endif // COUNTERS_H
