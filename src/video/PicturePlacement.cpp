#include "PicturePlacement.h"

#include <algorithm>
#include <array>
#include <cstddef>

int PicturePlacement::outOfLine(int64_t own, std::span<const int64_t> side, bool later, int reordered)
{
    int against = 0, keeping = 0;
    bool counting = false;
    for (const int64_t stamp : side) {
        if (stamp == own || stamp == kNone)
            continue;
        const bool disagrees = later ? stamp < own : stamp > own;
        // The votes start at the first picture that disagrees: a run stamped alike after a damaged picture keeps
        // its order and would vouch for it.
        counting = counting || disagrees;
        if (counting)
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
    if (own == kNone || !outOfLine(own, line, true, 0))
        return own;
    // Damaged: in the place of the pictures from it to the first that came back.
    size_t back = 0;
    while (line[back] == kNone || line[back] >= own)
        ++back;
    if (before == kNone)
        return line[back] - static_cast<int64_t>(back + 1) * period;
    return std::min(before + period, line[back] - 1);
}
