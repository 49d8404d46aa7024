/*
 * Turns time stamps into corrections of a sound track: how many output frames of silence to put in
 * before a run, or how many to drop. LookAhead gathers frames into runs, ready tells when enough
 * sound follows the first one, and place decides on it by comparing its stamp with the time
 * reckoned from the anchor. Runs must be placed in order, because each call leaves the anchor, the
 * last stamp and whether that stamp was believed for the next.
 */
#include "SoundPlacement.h"

#include <algorithm>
#include <cmath>

void SoundPlacement::startAt(double seconds)
{
    // Ignored once place has run, since a new anchor would change the time of sound already
    // placed.
    if (std::isfinite(seconds) && atStart)
        anchorAt(seconds, 0);
}

void SoundPlacement::extendSpan(double seconds)
{
    if (std::isfinite(seconds))
        spanEnd = std::max(spanEnd, seconds);
}

double SoundPlacement::LookAhead::counted(double length) { return std::max(length, 1.0 / kHighestRate); }

bool SoundPlacement::LookAhead::goesOn(const Stamp& stamp) const
{
    if (empty())
        return false;
    const Run& last = runs.back();
    // The stamp is held against the run's first stamp plus all its lengths, so rounding errors do
    // not add up from frame to frame. After a run ending at 2.000, a frame at 2.0015 joins it and
    // one at 2.003 starts another.
    return std::isfinite(last.seconds)
               ? !std::isfinite(stamp.seconds) || std::fabs(stamp.seconds - last.end()) <= kStampSeconds
               : !std::isfinite(stamp.seconds);
}

bool SoundPlacement::LookAhead::push(const Stamp& stamp)
{
    heldSeconds += counted(stamp.length);
    if (goesOn(stamp)) {
        Run& last = runs.back();
        last.lastStart = last.length;
        last.length += stamp.length;
        last.counted += counted(stamp.length);
        ++last.frames;
        return false;
    }
    runs.push_back({stamp.seconds, stamp.length, stamp.length, 1, 0.0, counted(stamp.length)});
    return true;
}

double SoundPlacement::LookAhead::secondsAfterFirst() const
{
    // Only the first frame is taken off, not its whole run: one run of three 0.02 s frames gives
    // 0.04.
    return empty() || (size() == 1 && first().frames == 1) ? 0.0 : heldSeconds - counted(first().firstLength);
}

std::span<const SoundPlacement::Run> SoundPlacement::LookAhead::after() const
{
    return empty() ? std::span<const Run>() : std::span<const Run>(runs).subspan(firstIndex + 1);
}

void SoundPlacement::LookAhead::pop()
{
    if (empty())
        return;
    heldSeconds = size() > 1 ? std::max(0.0, heldSeconds - first().counted) : 0.0;
    ++firstIndex;
    // Erasing waits until at least half the vector is used up, so the runs moved stay in
    // proportion to those popped.
    if (firstIndex >= runs.size() / 2 && firstIndex >= 64) {
        runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(firstIndex));
        firstIndex = 0;
    }
}

void SoundPlacement::anchorAt(double seconds, int64_t position)
{
    anchored = true;
    anchorSeconds = seconds;
    anchorPosition = position;
}

double SoundPlacement::aheadOf(const Run& run, int64_t position) const
{
    // With the anchor at 10 s and position 0, and a rate of 48000, position 96000 is 12 s; a run
    // stamped 12.5 is 0.5 ahead.
    return run.seconds - (anchorSeconds + static_cast<double>(position - anchorPosition) / rate);
}

bool SoundPlacement::keepsOldLine(const Run& next, double fromStamp, double ahead)
{
    const double offOld = std::fabs(next.seconds - (fromStamp - ahead));
    // Within the drift the old line wins even when the new one is nearer: with fromStamp 5.03 and
    // ahead 0.03, a run at 5.018 is 0.018 off the old line and 0.012 off the new, and keeps the
    // old.
    return offOld <= kDriftSeconds || offOld < std::fabs(next.seconds - fromStamp);
}

bool SoundPlacement::ready(const LookAhead& ahead, int64_t position) const
{
    const double held = ahead.secondsAfterFirst();
    if (held < kLookAheadSeconds)
        return false;
    const Run& run = ahead.first();
    const std::span<const Run> after = ahead.after();
    if (held >= kLookAheadSeconds + kKeptSeconds || !anchored || !std::isfinite(run.seconds) || after.empty())
        return true;
    const double off = aheadOf(run, position);
    if (std::fabs(off) <= kDriftSeconds)
        return true;
    // The sound at the end that comes back to the old line: what follows it decides, unless it is long enough.
    const double kept = linesAfter(run, after, off).oldSinceNew;
    return kept == 0.0 || kept >= kKeptSeconds;
}

SoundPlacement::Lines SoundPlacement::linesAfter(const Run& run, std::span<const Run> after, double ahead)
{
    // Where each later run lies going on from this run's stamp (the new line), and going on from the sound's end
    // (the old one).
    double fromStamp = run.end();
    Lines lines;
    for (const Run& next : after) {
        if (std::isfinite(next.seconds)) {
            const bool keeps = keepsOldLine(next, fromStamp, ahead);
            lines.returned = lines.returned || keeps;
            // Runs on the new line before the first return are not weighed. After 2 s new, 0.3
            // old, 0.2 new and 0.4 old, onOld is 0.7, onNew 0.2 and oldSinceNew 0.4, which
            // keptSound takes as damaged by its second test.
            if (lines.returned)
                (keeps ? lines.onOld : lines.onNew) += next.length;
            lines.oldSinceNew = keeps ? lines.oldSinceNew + next.length : 0.0;
        }
        // A run without a stamp votes for neither line, but its length still moves both.
        fromStamp += next.length;
    }
    return lines;
}

bool SoundPlacement::keptSound(const Run& run, std::span<const Run> after, double ahead, bool ends)
{
    const Lines lines = linesAfter(run, after, ahead);
    return lines.oldSinceNew >= kKeptSeconds ||
           (lines.returned && lines.onOld >= lines.onNew && (ends || lines.onOld >= kKeptSeconds));
}

bool SoundPlacement::goesOn(const Run& run, std::span<const Run> after)
{
    if (run.frames > 1)
        return true;
    double fromStamp = run.end();
    for (const Run& next : after) {
        if (std::isfinite(next.seconds))
            return std::fabs(next.seconds - fromStamp) <= kDriftSeconds;
        fromStamp += next.length;
    }
    return false;
}

bool SoundPlacement::keepsItsStamp(const Run& run)
{
    // The frames of a run go on from its stamp to within kStampSeconds.
    return run.length >= kFollowedSeconds;
}

double SoundPlacement::lineStart(const Run& run, std::span<const Run> after)
{
    // Steps over frames that nothing goes on from, adding up their length. A lone 0.02 s frame
    // stamped 100, then a run of several frames stamped 5, gives 5 - 0.02 = 4.98, so that run
    // lands on its stamp.
    const Run* current = &run;
    double before = 0.0;
    for (const Run& next : after) {
        if (std::isfinite(current->seconds) &&
            (current->frames > 1 ||
             (std::isfinite(next.seconds) && std::fabs(next.seconds - current->end()) <= kDriftSeconds)))
            return current->seconds - before;
        before += current->length;
        current = &next;
    }
    return std::isfinite(current->seconds) && current->frames > 1 ? current->seconds - before : run.seconds;
}

int64_t SoundPlacement::place(const Run& run, std::span<const Run> after, bool ends, int64_t position)
{
    const bool first = atStart;
    atStart = false;
    const double seconds = run.seconds;
    if (!std::isfinite(seconds))
        return 0;
    const double previous = lastStamp;
    // The stamp of the run's last frame, so the next run is compared with the frame right before
    // it.
    lastStamp = seconds + run.lastStart;
    // The track's last frame, which no frame follows.
    const bool last = ends && after.empty() && run.frames == 1;
    if (!anchored) {
        anchorAt(lineStart(run, after), position);
        lastOnStamps = true;
        return 0;
    }
    // Ahead (> 0) or behind (< 0) of where the sound ends.
    const double ahead = aheadOf(run, position);
    if (std::fabs(ahead) <= kDriftSeconds) {
        lastOnStamps = true;
        // A run 0.015 s ahead at 48000 gets 720 frames of silence if it lasts 0.25 s, otherwise
        // none.
        return std::fabs(ahead) > kStampSeconds && keepsItsStamp(run) ? std::llround(ahead * rate) : 0;
    }
    if (keptSound(run, after, ahead, ends) || (ahead > 0.0 && last && !lastOnStamps)) {
        lastOnStamps = false;
        return 0;
    }
    // Bounded to stay an integer; any silence past the track's limit is refused where it is put in.
    const auto frames = [&] { return std::llround(std::clamp(ahead * rate, -1e15, 1e15)); };
    if (ahead > 0.0) {
        lastOnStamps = true;
        if (seconds <= spanEnd + kDriftSeconds || ahead <= kLongestGapSeconds)
            return frames();
        // From here the new count is the track's time; without the new anchor, each later run
        // would seem just as far ahead.
        anchorAt(seconds, position);
        return 0;
    }
    // An anchor before the first run can only come from startAt, so this sound lies before the
    // first picture and the overlap limit does not apply.
    if (first) {
        lastOnStamps = true;
        return frames();
    }
    if (-ahead <= kLongestOverlapSeconds && ((lastOnStamps && seconds >= previous) || goesOn(run, after)))
        return frames();
    // With this false, a later overlap is dropped only if goesOn confirms its stamp.
    lastOnStamps = false;
    return 0;
}
