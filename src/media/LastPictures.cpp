#include "LastPictures.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <queue>

namespace {

// The longest step between the stamps of `line` (latest first); 0 for fewer than two.
int64_t longestStep(std::span<const int64_t> line)
{
    int64_t longest = 0;
    for (size_t i = 1; i < line.size(); ++i)
        longest = std::max(longest, line[i - 1] - line[i]);
    return longest;
}

} // namespace

int64_t LastPictures::endByLastSteps(std::span<const int64_t> latest)
{
    if (latest.empty())
        return kNone;
    int64_t step = INT64_MAX;
    for (size_t i = 1; i < latest.size() && i <= static_cast<size_t>(kLastSteps); ++i)
        step = std::min(step, latest[i - 1] - latest[i]);
    return latest[0] + (step == INT64_MAX ? 0 : step);
}

LastPictures::End LastPictures::end(std::span<const int64_t> latest, int64_t lasts, const Sound& sound)
{
    End result;
    if (latest.empty())
        return result;
    // The last picture against the pictures before it (two steps at least, so that a slow line is told from one
    // long step) and the sound: it is damaged only when both are against it. A picture a few steps late but within
    // the sound is the file's own; so is any end of a file without sound.
    size_t first = 0;
    while (static_cast<int>(first) < kMaxDamaged && latest.size() - first >= 3 && sound.end != kNone) {
        const std::span<const int64_t> before = latest.subspan(first + 1);
        const int64_t longest = longestStep(before);
        const int64_t step = latest[first] - before[0];
        if (step <= 2 * longest || latest[first] <= sound.end + longest)
            break;
        result.damagedFrom = latest[first];
        ++first;
    }
    const std::span<const int64_t> honest = latest.subspan(first);
    // The last picture lasts as the steps before it say; one picture alone as its packet says.
    const int64_t step = endByLastSteps(honest) - honest[0];
    if (honest.size() == 1) {
        result.end = honest[0] + std::max<int64_t>(lasts, 0);
    } else {
        // A damaged picture takes a place the steps skip (it was stamped away from there), else the step after the
        // last honest one.
        int64_t placesLeft = 0;
        for (size_t i = 1; i < honest.size(); ++i)
            placesLeft += std::max<int64_t>(
                0, std::llround(static_cast<double>(honest[i - 1] - honest[i]) / static_cast<double>(step)) - 1);
        const auto damaged = static_cast<int64_t>(first);
        result.end = honest[0] + step * (1 + std::max<int64_t>(0, damaged - placesLeft));
    }
    // Sound that goes on after the last picture keeps it on screen until the sound ends. Its last packet may be all
    // padding (a coder's priming delays its sound by up to a packet): only a packet before it that starts after the
    // last picture's end is sure to be sound.
    if (sound.lastStart != kNone && sound.end != kNone && 2 * sound.lastStart - sound.end >= result.end)
        result.end = std::max(result.end, sound.end);
    return result;
}

int64_t LastPictures::placeDamaged(int64_t before, std::span<const int64_t> after, int64_t period)
{
    // The pictures after it may come in decoding order: the next above it is the lowest of them.
    int64_t placed = before + std::max<int64_t>(period, 1);
    for (const int64_t stamp : after)
        if (stamp != kNone && stamp > before)
            placed = std::min(placed, stamp - 1);
    return placed;
}

std::vector<bool> LastPictures::cameBackFrom(std::span<const int64_t> stamps, int64_t reordered, size_t kept)
{
    std::vector<bool> back(stamps.size(), false);
    if (kept == 0)
        return back;
    // The `kept` lowest stamps of the pictures after the one judged, the highest of them on top.
    std::priority_queue<int64_t> lowest;
    for (size_t i = stamps.size(); i-- > 0;) {
        back[i] = lowest.size() == kept && lowest.top() < stamps[i] - reordered;
        lowest.push(stamps[i]);
        if (lowest.size() > kept)
            lowest.pop();
    }
    return back;
}
