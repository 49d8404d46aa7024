#pragma once
// Matroska whose clock jumps at a cluster, written into a file the ffmpeg command made (which mends any time it is
// given out of order before it writes it): every cluster time from a point on, and the cues that point at those
// clusters, moved alike, as a recorder whose clock was set anew, or paused, writes them.
#include "DamagedStamps.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace clustertimes {

// Moves every cluster time and cue time at or after `fromSeconds` by `seconds` (to the millisecond), each kept in
// the bytes it had; gives how many clusters moved.
inline int shift(const std::string& file, double fromSeconds, double seconds)
{
    namespace d = damagedstamps::detail;
    std::string b = d::readAll(file);
    const int64_t from = std::llround(fromSeconds * 1000.0), by = std::llround(seconds * 1000.0);
    int moved = 0;
    // The segment, a cluster, the cues, a cue point hold the times.
    const auto into = [](uint64_t id) {
        return id == 0x18538067 || id == 0x1F43B675 || id == 0x1C53BB6B || id == 0xBB;
    };
    d::walkElements(b, 0, b.size(), into, [&](uint64_t id, size_t body, uint64_t size) {
        if ((id != 0xE7 && id != 0xB3) || d::bigEndian(b, body, size) < from)
            return false;
        const int64_t now = d::bigEndian(b, body, size) + by;
        if (now < 0 || (size < 8 && now >> (8 * size) != 0))
            throw std::runtime_error("cluster times: the time moved does not fit its bytes");
        for (size_t i = 0; i < size; ++i)
            b[body + i] = static_cast<char>((now >> (8 * (size - 1 - i))) & 0xFF);
        moved += id == 0xE7 ? 1 : 0;
        return false;
    });
    d::writeAll(file, b);
    return moved;
}

// Hides the cues of a Matroska file (their element's id made one no reader knows), as a recording cut short has
// none: a reader finds the key pictures only by reading the clusters.
inline void hideCues(const std::string& file)
{
    namespace d = damagedstamps::detail;
    std::string b = d::readAll(file);
    const std::string cues("\x1C\x53\xBB\x6B", 4);
    const size_t at = b.rfind(cues);
    if (at == std::string::npos)
        throw std::runtime_error("cluster times: no cues in " + file);
    b[at + 3] = '\x00';
    d::writeAll(file, b);
}

// The first cluster time at or after `fromSeconds`, in seconds; -1 when none.
inline double firstClusterFrom(const std::string& file, double fromSeconds)
{
    namespace d = damagedstamps::detail;
    const std::string b = d::readAll(file);
    const int64_t from = std::llround(fromSeconds * 1000.0);
    int64_t found = -1;
    const auto into = [](uint64_t id) { return id == 0x18538067 || id == 0x1F43B675; };
    d::walkElements(b, 0, b.size(), into, [&](uint64_t id, size_t body, uint64_t size) {
        if (id == 0xE7 && d::bigEndian(b, body, size) >= from)
            found = d::bigEndian(b, body, size);
        return found >= 0;
    });
    return found < 0 ? -1.0 : static_cast<double>(found) / 1000.0;
}

} // namespace clustertimes
