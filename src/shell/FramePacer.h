#pragma once
// Decisions of the frame loop's pacing, apart from the loop so they can be checked on their own.
#include <chrono>
#include <cstdint>

class FramePacer {
public:
    // Whether a turn polls events (true) or blocks until one arrives: it polls with the limit off, within
    // 7 whole seconds of the last input, while the current input is open or while a video plays.
    static bool shouldPoll(bool framerateLimited, int64_t nowSeconds, int64_t lastInputSeconds, bool inputOpen,
                           bool videoPlaying);
    // Milliseconds to sleep after a turn so that a polled, limited turn lasts about 30 ms; 0 otherwise.
    static int sleepMilliseconds(bool polled, bool framerateLimited, std::chrono::nanoseconds elapsed);
    // Sleeps that long, resuming with the remaining time when a signal interrupts the sleep.
    static void sleepFor(int milliseconds);
};
