#include "PicturePlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

size_t PicturePlacement::picturesAhead(double fps)
{
    const double rate = std::isfinite(fps) && fps > 0.0 ? std::min(fps, kHighestRate) : 30.0;
    return static_cast<size_t>(std::ceil((kLookAheadSeconds + kKeptSeconds) * rate)) + kReordered;
}

int64_t PicturePlacement::keptPictures(int64_t period, int64_t second)
{
    return std::max<int64_t>(2, std::llround(kKeptSeconds * static_cast<double>(second) /
                                             static_cast<double>(std::max<int64_t>(period, 1))));
}

int PicturePlacement::disagreeing(int64_t own, std::span<const int64_t> side, bool later, int reordered)
{
    int against = 0, keeping = 0;
    bool back = false;
    for (const int64_t stamp : side) {
        if (stamp == own || stamp == kNone)
            continue;
        const bool disagrees = later ? stamp < own : stamp > own;
        // The votes start at the first picture that disagrees: a run stamped alike after a damaged picture keeps
        // its order and would vouch for it.
        back = back || disagrees;
        if (back)
            ++(disagrees ? against : keeping);
    }
    return against > reordered && against >= 2 && against > keeping ? against : 0;
}

int64_t PicturePlacement::place(int64_t before, int64_t own, std::span<const int64_t> after, bool toTheEnd,
                                int64_t period, int64_t second)
{
    period = std::max<int64_t>(period, 1);
    // Pictures at or below the one placed before are out of order themselves: they vote for neither line.
    const auto counts = [&](int64_t stamp) { return stamp != kNone && (before == kNone || stamp > before); };
    if (before != kNone && (own == kNone || own <= before)) {
        // Short of the next picture, so that it keeps its own time.
        int64_t next = kNone;
        for (const int64_t stamp : after)
            if (counts(stamp) && (next == kNone || stamp < next))
                next = stamp;
        return next != kNone ? std::min(before + period, next - 1) : before + period;
    }
    // A first picture without a stamp is shown before the first picture after it that has one, a period for each
    // picture without a stamp up to there.
    if (own == kNone && before == kNone) {
        int64_t lowest = kNone, unstamped = 0;
        for (const int64_t stamp : after) {
            if (stamp == kNone && lowest == kNone)
                ++unstamped;
            else if (stamp != kNone)
                lowest = lowest == kNone ? stamp : std::min(lowest, stamp);
        }
        return lowest != kNone ? lowest - (unstamped + 1) * period : kNone;
    }
    if (own == kNone)
        return own;
    // Each picture after it is on the old line (come back below it, or going on from the first that came back
    // rather than from it) or on the new one (going on from it).
    int64_t backAt = kNone, firstBack = kNone, lowest = kNone;
    int64_t step = 0;
    int older = 0, newer = 0, run = 0;
    bool settled = false;
    for (const int64_t stamp : after) {
        if (!counts(stamp))
            continue;
        ++step;
        bool old = stamp < own;
        if (!old && firstBack != kNone) {
            const auto off = [&](int64_t from, int64_t steps) { return std::abs(stamp - (from + steps * period)); };
            old = off(firstBack, step - backAt) < off(own, step);
        }
        if (old && firstBack == kNone) {
            firstBack = stamp;
            backAt = step;
        }
        if (old)
            lowest = lowest == kNone ? stamp : std::min(lowest, stamp);
        if (firstBack == kNone) {
            ++run;
            continue;
        }
        ++(old ? older : newer);
        // The run's last pictures may be decoded after the first that came back: those within a reordering of it
        // are still the run's.
        if (!old && !settled)
            ++run;
        settled = settled || step - backAt >= static_cast<int64_t>(kReordered);
    }
    const int64_t kept = keptPictures(period, second);
    if (firstBack == kNone || older < 2 || older <= newer || (older < kept && !toTheEnd))
        return own;
    // Damaged: in the place of the pictures from it to the first that came back.
    if (before == kNone)
        return lowest - (run + 1) * period;
    return std::min(before + period, lowest - 1);
}
