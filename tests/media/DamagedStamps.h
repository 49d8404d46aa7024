#pragma once
// Damage to one picture's time stamp, written into a file the ffmpeg command made (which mends any stamp it is
// given out of order before it writes it): the bytes of that stamp are overwritten in place, as a bad sector or
// a camera's faulty muxer leaves them. Pictures are counted from 0 in the order the file stores them; where
// a picture shown n-th is stored, its packets' stamps say (ffprobe).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace damagedstamps {

namespace detail {

inline std::string readAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint32_t be32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

inline void putBe32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// An EBML number at `at`: its length in bytes and value (the length marker taken off when `masked`).
inline uint64_t ebmlNumber(const std::string& b, size_t at, size_t& length, bool masked)
{
    const auto first = uint8_t(b.at(at));
    length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1))))
        ++length;
    if (length > 8)
        throw std::runtime_error("damaged stamps: not a Matroska number");
    uint64_t value = masked ? first & (0xFF >> length) : first;
    for (size_t i = 1; i < length; ++i)
        value = value << 8 | uint8_t(b.at(at + i));
    return value;
}

// The number held big-endian in `size` bytes at `at` (a cluster's or a cue's time).
inline int64_t bigEndian(const std::string& b, size_t at, uint64_t size)
{
    int64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = value << 8 | uint8_t(b[at + i]);
    return value;
}

// Walks the Matroska elements from `from` to `to`, going into those `into(id)` says hold others; `visit(id, body,
// size)` sees every other element and returns true to end the walk. True when a visit ended it.
template <typename Into, typename Visit>
bool walkElements(const std::string& b, size_t from, size_t to, const Into& into, const Visit& visit)
{
    for (size_t at = from; at < to;) {
        size_t idLength = 0, sizeLength = 0;
        const uint64_t id = ebmlNumber(b, at, idLength, false);
        const uint64_t size = ebmlNumber(b, at + idLength, sizeLength, true);
        const size_t body = at + idLength + sizeLength;
        const bool unknown = size == (uint64_t(1) << (7 * sizeLength)) - 1;
        const size_t end = unknown ? to : std::min<size_t>(to, body + size);
        if (into(id) ? walkElements(b, body, end, into, visit) : visit(id, body, size))
            return true;
        at = end;
    }
    return false;
}

// The segment, its clusters and their block groups: the elements a picture's block lies in.
inline bool holdsBlocks(uint64_t id) { return id == 0x18538067 || id == 0x1F43B675 || id == 0xA0; }

} // namespace detail

// The packets of a file's picture stream in the file's order: presentation stamp (in the stream's time base)
// and byte position, as ffprobe lists them.
inline std::vector<std::pair<int64_t, int64_t>> picturePackets(const std::string& file)
{
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos -of csv=p=0 '" + file + "' < /dev/null";
    FILE* listed = ::popen(command.c_str(), "r");
    if (!listed)
        throw std::runtime_error("damaged stamps: failed: " + command);
    std::vector<std::pair<int64_t, int64_t>> packets;
    char line[256];
    long long pts = 0, pos = 0;
    while (std::fgets(line, sizeof line, listed))
        if (std::sscanf(line, "%lld,%lld", &pts, &pos) == 2)
            packets.emplace_back(pts, pos);
    if (::pclose(listed) != 0 || packets.empty())
        throw std::runtime_error("damaged stamps: failed: " + command);
    return packets;
}

// The presentation stamps of a file's pictures in showing order.
inline std::vector<int64_t> shownStamps(const std::string& file)
{
    std::vector<int64_t> stamps;
    for (const auto& p : picturePackets(file))
        stamps.push_back(p.first);
    std::sort(stamps.begin(), stamps.end());
    return stamps;
}
// The place in decoding order of the picture shown `shown`-th (from 0): its packet's stamp is the shown-th
// smallest.
inline int decodedAs(const std::string& file, int shown)
{
    const std::vector<std::pair<int64_t, int64_t>> packets = picturePackets(file);
    const int64_t stamp = shownStamps(file).at(static_cast<size_t>(shown));
    int decoded = 0;
    while (packets.at(static_cast<size_t>(decoded)).first != stamp)
        ++decoded;
    return decoded;
}

// MP4 (one track with composition offsets, the pictures'): sets picture `picture`'s offset from its decoding time
// to its showing time to `seconds` (or adds `seconds` to it, `added`). The picture must have an entry of its own in
// the table (a run of one).
inline void mp4CompositionOffset(const std::string& file, int picture, double seconds, bool added = false)
{
    std::string b = detail::readAll(file);
    const size_t ctts = b.find("ctts");
    const size_t mdhd = b.rfind("mdhd", ctts);
    if (ctts == std::string::npos || mdhd == std::string::npos)
        throw std::runtime_error("damaged stamps: no composition offsets in " + file);
    // The track's time scale: after the version, flags and two times of 4 or 8 bytes.
    const uint32_t scale = detail::be32(b, mdhd + 4 + (b[mdhd + 4] == 1 ? 20 : 12));
    const uint32_t entries = detail::be32(b, ctts + 8);
    int first = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = ctts + 12 + 8 * size_t(i);
        const auto count = static_cast<int>(detail::be32(b, at));
        if (picture < first + count) {
            if (count != 1)
                throw std::runtime_error("damaged stamps: picture " + std::to_string(picture) + " shares its offset");
            const int64_t was = added ? static_cast<int32_t>(detail::be32(b, at + 4)) : 0;
            detail::putBe32(b, at + 4,
                            static_cast<uint32_t>(static_cast<int32_t>(was + std::llround(seconds * scale))));
            detail::writeAll(file, b);
            return;
        }
        first += count;
    }
    throw std::runtime_error("damaged stamps: no picture " + std::to_string(picture) + " in " + file);
}

// Matroska whose pictures are track 1 in blocks of clusters: stamps picture `picture` at `seconds` (within 32 s of
// its cluster's time).
inline void matroskaStamp(const std::string& file, int picture, double seconds)
{
    std::string b = detail::readAll(file);
    int seen = 0;
    int64_t clusterMs = 0;
    const bool found =
        detail::walkElements(b, 0, b.size(), detail::holdsBlocks, [&](uint64_t id, size_t body, uint64_t size) {
            if (id == 0xE7)
                clusterMs = detail::bigEndian(b, body, size);
            size_t trackLength = 0;
            if ((id != 0xA3 && id != 0xA1) || detail::ebmlNumber(b, body, trackLength, true) != 1 || seen++ != picture)
                return false;
            const int64_t relative = std::llround(seconds * 1000.0) - clusterMs;
            if (relative < -32768 || relative > 32767)
                throw std::runtime_error("damaged stamps: too far from the cluster's time");
            b[body + trackLength] = static_cast<char>((relative >> 8) & 0xFF);
            b[body + trackLength + 1] = static_cast<char>(relative & 0xFF);
            return true;
        });
    if (!found)
        throw std::runtime_error("damaged stamps: no picture " + std::to_string(picture) + " in " + file);
    detail::writeAll(file, b);
}

// A run of damaged stamps moved alike by `seconds`, in one pass: `pictures` are counted in the order the file stores
// them. Matroska: each block's time relative to its cluster's (within 32 s of it), as a damaged cluster time moves
// all its blocks; MPEG-TS: both stamps of each PES header.
inline void matroskaShift(const std::string& file, const std::vector<int>& pictures, double seconds)
{
    std::string b = detail::readAll(file);
    int seen = 0;
    size_t moved = 0;
    detail::walkElements(b, 0, b.size(), detail::holdsBlocks, [&](uint64_t id, size_t body, uint64_t) {
        size_t trackLength = 0;
        if ((id != 0xA3 && id != 0xA1) || detail::ebmlNumber(b, body, trackLength, true) != 1 ||
            std::find(pictures.begin(), pictures.end(), seen++) == pictures.end())
            return false;
        const size_t s = body + trackLength;
        const auto was = static_cast<int16_t>(uint16_t(uint8_t(b[s])) << 8 | uint8_t(b[s + 1]));
        const int64_t relative = was + std::llround(seconds * 1000.0);
        if (relative < -32768 || relative > 32767)
            throw std::runtime_error("damaged stamps: too far from the cluster's time");
        b[s] = static_cast<char>((relative >> 8) & 0xFF);
        b[s + 1] = static_cast<char>(relative & 0xFF);
        ++moved;
        return false;
    });
    if (moved != pictures.size())
        throw std::runtime_error("damaged stamps: not every picture found in " + file);
    detail::writeAll(file, b);
}

inline void mpegtsShift(const std::string& file, const std::vector<int>& pictures, double seconds)
{
    std::string b = detail::readAll(file);
    const int64_t shift = std::llround(seconds * 90000.0);
    int seen = 0;
    size_t moved = 0;
    for (size_t at = 0; at + 188 <= b.size(); at += 188) {
        if (b[at] != 0x47 || !(b[at + 1] & 0x40))
            continue;
        size_t payload = at + 4;
        if (b[at + 3] & 0x20)
            payload += 1 + uint8_t(b[payload]);
        if (payload + 19 > at + 188 || b.compare(payload, 4, std::string("\0\0\1\xE0", 4)) != 0)
            continue;
        if (std::find(pictures.begin(), pictures.end(), seen++) == pictures.end())
            continue;
        const int flags = uint8_t(b[payload + 7]) >> 6;
        for (int k = 0; k < (flags == 3 ? 2 : flags == 2 ? 1 : 0); ++k) {
            const size_t s = payload + 9 + 5 * size_t(k);
            const auto byte = [&](size_t i) { return int64_t(uint8_t(b[s + i])); };
            int64_t stamp = (byte(0) >> 1 & 7) << 30 | byte(1) << 22 | (byte(2) >> 1) << 15 | byte(3) << 7 |
                            byte(4) >> 1;
            stamp = (stamp + shift) & ((int64_t(1) << 33) - 1);
            b[s] = static_cast<char>((b[s] & 0xF1) | ((stamp >> 29) & 0x0E));
            b[s + 1] = static_cast<char>(stamp >> 22);
            b[s + 2] = static_cast<char>(((stamp >> 14) & 0xFE) | 1);
            b[s + 3] = static_cast<char>(stamp >> 7);
            b[s + 4] = static_cast<char>(((stamp << 1) & 0xFE) | 1);
        }
        ++moved;
    }
    if (moved != pictures.size())
        throw std::runtime_error("damaged stamps: not every picture found in " + file);
    detail::writeAll(file, b);
}

// MPEG-TS: moves both stamps of picture `picture` (the `picture`-th video packet, stream 0xE0) by `seconds`.
inline void mpegtsShift(const std::string& file, int picture, double seconds)
{
    mpegtsShift(file, std::vector<int>{picture}, seconds);
}

} // namespace damagedstamps
