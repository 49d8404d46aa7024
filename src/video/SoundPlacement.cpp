/*
 * Turns time stamps into a correction for each sound frame: silence to put before it, frames to
 * drop, or none. place() measures the stamp against an anchor, a pair of seconds and output
 * position, then tries the rules in turn: drift, damaged run, gap, sound before the start,
 * overlap. The static helpers judge from the frames that follow, while the last stamp and whether
 * it was believed carry over between calls. startAt() must come before the first place(), and
 * frames must be placed in order.
 */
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

double SoundPlacement::LookAhead::counted(const Stamp& stamp) { return std::max(stamp.length, 1.0 / kHighestRate); }

void SoundPlacement::LookAhead::push(const Stamp& stamp)
{
    if (!empty())
        secondsAfterFirst += counted(stamp);
    stamps.push_back(stamp);
}

std::span<const SoundPlacement::Stamp> SoundPlacement::LookAhead::after() const
{
    return empty() ? std::span<const Stamp>() : std::span<const Stamp>(stamps).subspan(firstIndex + 1);
}

void SoundPlacement::LookAhead::pop()
{
    if (empty())
        return;
    ++firstIndex;
    // The new first was counted when it was pushed as a follower, so it leaves the sum here; the
    // clamp keeps rounding from taking the sum below zero.
    secondsAfterFirst = size() > 1 ? std::max(0.0, secondsAfterFirst - counted(first())) : 0.0;
    if (firstIndex >= stamps.size() / 2 && firstIndex >= 64) {
        stamps.erase(stamps.begin(), stamps.begin() + static_cast<std::ptrdiff_t>(firstIndex));
        firstIndex = 0;
    }
}

void SoundPlacement::anchorAt(double seconds, int64_t position)
{
    anchored = true;
    anchorSeconds = seconds;
    anchorPosition = position;
}

bool SoundPlacement::comesBack(const Stamp& frame, std::span<const Stamp> after, double ahead)
{
    // Where each later frame lies going on from this frame's stamp (the new line), and going on from the sound's
    // end (the old one). From the first that comes back, each votes +1 for the old line, -1 for the new.
    double fromStamp = frame.seconds + frame.length;
    bool returned = false;
    int votes = 0;
    // Example: the sound ends at 10 s and a 0.02 s frame is stamped 14, so `ahead` is 4. A next
    // stamp of 10.02 is 0 off the old line and 4 off the new: a vote for the old. A frame without
    // a stamp casts no vote, but its length still moves both lines.
    for (const Stamp& next : after) {
        if (std::isfinite(next.seconds)) {
            const double offOld = std::fabs(next.seconds - (fromStamp - ahead));
            const bool back = offOld <= kDriftSeconds || offOld < std::fabs(next.seconds - fromStamp);
            returned = returned || back;
            if (returned)
                votes += back ? 1 : -1;
        }
        fromStamp += next.length;
    }
    return returned && votes >= 0;
}

bool SoundPlacement::goesOn(const Stamp& frame, std::span<const Stamp> after)
{
    double fromStamp = frame.seconds + frame.length;
    for (const Stamp& next : after) {
        if (std::isfinite(next.seconds))
            return std::fabs(next.seconds - fromStamp) <= kDriftSeconds;
        fromStamp += next.length;
    }
    return false;
}

bool SoundPlacement::keepsItsStamp(const Stamp& frame, std::span<const Stamp> after)
{
    double fromStamp = frame.seconds + frame.length;
    for (const Stamp& next : after) {
        // With frames of 0.1 s, two followers are checked and the third, due 0.3 s on, ends the
        // test; running out of frames sooner means no.
        if (fromStamp - frame.seconds >= kKeptSeconds)
            return true;
        if (std::isfinite(next.seconds) && std::fabs(next.seconds - fromStamp) > kStampSeconds)
            return false;
        fromStamp += next.length;
    }
    return false;
}

double SoundPlacement::lineStart(const Stamp& frame, std::span<const Stamp> after)
{
    Stamp current = frame;
    double before = 0.0;
    for (const Stamp& next : after) {
        // Frames of 0.5 s stamped 100, 3.5 and 4.0: the second is the first that is followed, so
        // the track starts at 3.5 - 0.5 = 3.0.
        if (std::isfinite(current.seconds) && std::isfinite(next.seconds) &&
            std::fabs(next.seconds - (current.seconds + current.length)) <= kDriftSeconds)
            return current.seconds - before;
        before += current.length;
        current = next;
    }
    return frame.seconds;
}

int64_t SoundPlacement::place(const Stamp& frame, std::span<const Stamp> after, bool last, int64_t position)
{
    const bool first = atStart;
    atStart = false;
    const double seconds = frame.seconds;
    if (!std::isfinite(seconds))
        return 0;
    const double previous = lastStamp;
    lastStamp = seconds;
    if (!anchored) {
        anchorAt(lineStart(frame, after), position);
        lastOnStamps = true;
        return 0;
    }
    // Ahead (> 0) or behind (< 0) of where the sound ends.
    const double ahead = seconds - (anchorSeconds + static_cast<double>(position - anchorPosition) / rate);
    if (std::fabs(ahead) <= kDriftSeconds) {
        lastOnStamps = true;
        // At 48 kHz a kept step of 0.01 s gives 480 frames of silence, and one of -0.01 s drops
        // 480.
        return std::fabs(ahead) > kStampSeconds && keepsItsStamp(frame, after) ? std::llround(ahead * rate) : 0;
    }
    if (comesBack(frame, after, ahead) || (ahead > 0.0 && last && !lastOnStamps)) {
        lastOnStamps = false;
        return 0;
    }
    // Bounded to stay an integer; any silence past the track's limit is refused where it is put in.
    const auto frames = [&] { return std::llround(std::clamp(ahead * rate, -1e15, 1e15)); };
    if (ahead > 0.0) {
        lastOnStamps = true;
        if (seconds <= spanEnd + kDriftSeconds || ahead <= kLongestGapSeconds)
            return frames();
        // Only the anchor moves, so the next frame is measured on the new count and no silence is
        // made.
        anchorAt(seconds, position);
        return 0;
    }
    if (first) {
        lastOnStamps = true;
        return frames();
    }
    // At 48 kHz, 0.05 s behind drops 2400 frames; a stamp below the previous one passes only if
    // the next frame goes on from it.
    if (-ahead <= kLongestOverlapSeconds && ((lastOnStamps && seconds >= previous) || goesOn(frame, after)))
        return frames();
    lastOnStamps = false;
    return 0;
}
