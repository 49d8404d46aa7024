/*
 * Decides whether a frame polls or waits, and how long it then sleeps.
 */
#include "FramePacer.h"

#include <cerrno>
#include <ctime>

bool FramePacer::shouldPoll(bool framerateLimited, int64_t nowSeconds, int64_t lastInputSeconds, bool inputOpen,
                            bool videoPlaying)
{
    return !framerateLimited || nowSeconds - lastInputSeconds <= 7 || inputOpen || videoPlaying;
}

int FramePacer::sleepMilliseconds(bool polled, bool framerateLimited, std::chrono::nanoseconds elapsed)
{
    // Elapsed time is cut to whole milliseconds, so 12.7 ms gives 30 - 12 = 18; the limit keeps
    // the result at 1 or more.
    if (!polled || !framerateLimited || elapsed.count() > 29'999'999 || elapsed.count() < 0)
        return 0;
    return 30 - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void FramePacer::sleepFor(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Split because nanoseconds must stay below one second: 1500 ms becomes 1 s and 500,000,000
    // ns.
    timespec wanted{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1'000'000L};
    timespec left{};
    while (nanosleep(&wanted, &left) == -1 && errno == EINTR)
        wanted = left;
}
