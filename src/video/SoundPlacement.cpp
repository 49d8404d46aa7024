#include "SoundPlacement.h"

#include <algorithm>
#include <cmath>

void SoundPlacement::extendSpan(double seconds)
{
    if (std::isfinite(seconds))
        spanEnd = std::max(spanEnd, seconds);
}

int64_t SoundPlacement::place(double seconds, int64_t position)
{
    if (!std::isfinite(seconds))
        return 0;
    const double previous = lastStamp;
    lastStamp = seconds;
    if (!anchored) {
        anchored = true;
        anchorSeconds = seconds;
        anchorPosition = position;
        lastOnStamps = true;
        return 0;
    }
    // Ahead (> 0) or behind (< 0) of where the sound ends.
    const double ahead = seconds - (anchorSeconds + static_cast<double>(position - anchorPosition) / rate);
    if (std::fabs(ahead) <= kDriftSeconds) {
        lastOnStamps = true;
        return 0;
    }
    if (ahead > 0.0) {
        lastOnStamps = true;
        // Bounded to stay an integer; any silence past the track's limit is refused where it is put in.
        if (seconds <= spanEnd + kDriftSeconds || ahead <= kLongestGapSeconds)
            return std::llround(std::min(ahead * rate, 1e15));
        anchorSeconds = seconds;
        anchorPosition = position;
        return 0;
    }
    if (lastOnStamps && seconds >= previous && -ahead <= kLongestOverlapSeconds)
        return std::llround(ahead * rate);
    lastOnStamps = false;
    return 0;
}
