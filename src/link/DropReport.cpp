/*
 * Adds up losses under a mutex and limits how often they are printed.
 */
#include "DropReport.h"

#include <cstdio>

void DropReport::add(uint64_t records, Clock::time_point now)
{
    if (records == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    total += records;
    unreported += records;
    // The first loss passes because written is 0; one held back stays in unreported for a later
    // call to print.
    if (written > 0 && now - lastLine < kInterval)
        return;
    std::fprintf(stderr, "Warning: %s: %llu records lost (%llu in all)\n", what.c_str(),
                 static_cast<unsigned long long>(unreported), static_cast<unsigned long long>(total));
    unreported = 0;
    lastLine = now;
    ++written;
}

uint64_t DropReport::lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return written;
}
