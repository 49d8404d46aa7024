#include "SoundPlacement.h"

#include <algorithm>
#include <cmath>

void SoundPlacement::startAt(double seconds)
{
    if (std::isfinite(seconds) && atStart)
        anchorAt(seconds, 0);
}

void SoundPlacement::extendSpan(double seconds)
{
    if (std::isfinite(seconds))
        spanEnd = std::max(spanEnd, seconds);
}

void SoundPlacement::anchorAt(double seconds, int64_t position)
{
    anchored = true;
    anchorSeconds = seconds;
    anchorPosition = position;
}

bool SoundPlacement::contradicted(const Stamps& frame, double ahead)
{
    if (!std::isfinite(frame.next))
        return false;
    const double fromStamp = frame.seconds + frame.length;
    const double fromSound = fromStamp - ahead;
    return std::fabs(frame.next - fromSound) < std::fabs(frame.next - fromStamp);
}

int64_t SoundPlacement::place(const Stamps& frame, int64_t position)
{
    const bool first = atStart;
    atStart = false;
    const double seconds = frame.seconds;
    if (!std::isfinite(seconds))
        return 0;
    const double previous = lastStamp;
    lastStamp = seconds;
    if (!anchored) {
        anchorAt(seconds, position);
        lastOnStamps = true;
        return 0;
    }
    // Ahead (> 0) or behind (< 0) of where the sound ends.
    const double ahead = seconds - (anchorSeconds + static_cast<double>(position - anchorPosition) / rate);
    if (std::fabs(ahead) <= kDriftSeconds) {
        lastOnStamps = true;
        return 0;
    }
    if (contradicted(frame, ahead) || (ahead > 0.0 && frame.last && !lastOnStamps)) {
        lastOnStamps = false;
        return 0;
    }
    // Bounded to stay an integer; any silence past the track's limit is refused where it is put in.
    const auto frames = [&] { return std::llround(std::clamp(ahead * rate, -1e15, 1e15)); };
    if (ahead > 0.0) {
        lastOnStamps = true;
        if (seconds <= spanEnd + kDriftSeconds || ahead <= kLongestGapSeconds)
            return frames();
        anchorAt(seconds, position);
        return 0;
    }
    if (first) {
        lastOnStamps = true;
        if (-ahead <= kLongestGapSeconds)
            return frames();
        anchorAt(seconds, position);
        return 0;
    }
    if (lastOnStamps && seconds >= previous && -ahead <= kLongestOverlapSeconds)
        return frames();
    lastOnStamps = false;
    return 0;
}
