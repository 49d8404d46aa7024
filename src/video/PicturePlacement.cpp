#include "PicturePlacement.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

int PicturePlacement::outOfLine(int64_t own, std::span<const int64_t> side, bool later, int reordered, int64_t period)
{
    int against = 0, keeping = 0;
    // The first picture that disagrees, and how far from `own` it lies.
    int64_t back = kNone;
    size_t backAt = 0;
    for (size_t k = 0; k < side.size(); ++k) {
        const int64_t stamp = side[k];
        if (stamp == own || stamp == kNone)
            continue;
        bool disagrees = later ? stamp < own : stamp > own;
        // A picture past `own` that goes on from those that came back rather than from `own` is on their line: a
        // first picture stamped a few periods late is followed by pictures that pass its stamp.
        if (!disagrees && back != kNone && later && period > 0) {
            const auto off = [&](int64_t from, size_t steps) {
                return std::abs(stamp - (from + static_cast<int64_t>(steps) * period));
            };
            disagrees = off(back, k - backAt) < off(own, k + 1);
        }
        // The votes start at the first picture that disagrees: a run stamped alike after a damaged picture keeps
        // its order and would vouch for it.
        if (disagrees && back == kNone) {
            back = stamp;
            backAt = k;
        }
        if (back != kNone)
            ++(disagrees ? against : keeping);
    }
    return against > reordered && against >= 2 && against > keeping ? against : 0;
}

int64_t PicturePlacement::place(int64_t before, int64_t own, std::span<const int64_t> after, int64_t period)
{
    period = std::max<int64_t>(period, 1);
    // Pictures at or below the one placed before are out of order themselves: they vote for neither line.
    std::array<int64_t, kLookAhead> above{};
    size_t count = 0;
    for (const int64_t stamp : after.first(std::min<size_t>(after.size(), kLookAhead)))
        above[count++] = stamp != kNone && (before == kNone || stamp > before) ? stamp : kNone;
    const std::span<const int64_t> line(above.data(), count);
    if (before != kNone && (own == kNone || own <= before)) {
        // Short of the next picture, so that it keeps its own time (an empty span leaves this one out).
        const auto next = std::find_if(line.begin(), line.end(), [](int64_t s) { return s != kNone; });
        return next != line.end() ? std::min(before + period, *next - 1) : before + period;
    }
    // A first picture without a stamp is shown before the first picture after it that has one, a period each.
    if (own == kNone && before == kNone) {
        const auto next = std::find_if(line.begin(), line.end(), [](int64_t s) { return s != kNone; });
        return next != line.end() ? *next - static_cast<int64_t>(next - line.begin() + 1) * period : kNone;
    }
    if (own == kNone || !outOfLine(own, line, true, 0, period))
        return own;
    // Damaged: in the place of the pictures from it to the first that came back.
    size_t back = 0;
    while (line[back] == kNone || line[back] >= own)
        ++back;
    if (before == kNone)
        return line[back] - static_cast<int64_t>(back + 1) * period;
    return std::min(before + period, line[back] - 1);
}
