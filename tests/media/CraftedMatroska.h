#pragma once
// A Matroska file of one sound track written byte by byte, each block in a cluster of its own with whatever time
// stamp the test gives it: the ffmpeg command mends stamps that go back before it writes them.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace craftedmkv {

constexpr int kRate = 48000;

struct Piece {
    double seconds;             // the piece's stamp, kept to the millisecond
    std::vector<float> samples; // at kRate
};

// `samples` of a 440 Hz tone at 0.5.
inline std::vector<float> tone(int samples)
{
    std::vector<float> v(static_cast<size_t>(samples));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    return v;
}

namespace detail {

inline std::string id(uint32_t value)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((value >> shift) != 0 || !out.empty())
            out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

inline std::string element(uint32_t elementId, const std::string& body)
{
    // Sizes always in eight bytes: 0x01 then seven.
    std::string out = id(elementId) + '\x01';
    for (int shift = 48; shift >= 0; shift -= 8)
        out += static_cast<char>((body.size() >> shift) & 0xFF);
    return out + body;
}

inline std::string uint(uint32_t elementId, uint64_t value)
{
    std::string body;
    for (int shift = 56; shift >= 0; shift -= 8)
        body += static_cast<char>((value >> shift) & 0xFF);
    return element(elementId, body);
}

inline std::string real(uint32_t elementId, double value)
{
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    std::string body;
    for (int shift = 56; shift >= 0; shift -= 8)
        body += static_cast<char>((bits >> shift) & 0xFF);
    return element(elementId, body);
}

} // namespace detail

// What the track header says.
struct Track {
    std::string codec = "A_PCM/INT/LIT";
    std::string codecPrivate;
    int rate = kRate;
    int channels = 1;
    int bits = 16;
};

// The whole file, each block's bytes at its time (kept to the millisecond); `declaredSeconds` > 0 is written as the
// segment's duration.
inline std::string file(const Track& track, const std::vector<std::pair<double, std::string>>& blocks,
                        double declaredSeconds = 0.0)
{
    using namespace detail;
    std::string out = element(0x1A45DFA3, uint(0x4286, 1) + uint(0x42F7, 1) + uint(0x42F2, 4) + uint(0x42F3, 8) +
                                              element(0x4282, "matroska") + uint(0x4287, 4) + uint(0x4285, 2));
    std::string segment =
        element(0x1549A966, uint(0x2AD7B1, 1000000) +
                                (declaredSeconds > 0.0 ? real(0x4489, declaredSeconds * 1000.0) : std::string()) +
                                element(0x4D80, "test") + element(0x5741, "test"));
    const std::string audio = real(0xB5, track.rate) + uint(0x9F, static_cast<uint64_t>(track.channels)) +
                              uint(0x6264, static_cast<uint64_t>(track.bits));
    segment +=
        element(0x1654AE6B,
                element(0xAE, uint(0xD7, 1) + uint(0x73C5, 1) + uint(0x83, 2) + element(0x86, track.codec) +
                                  (track.codecPrivate.empty() ? std::string() : element(0x63A2, track.codecPrivate)) +
                                  element(0xE1, audio)));
    for (const auto& [seconds, bytes] : blocks) {
        // Track 1, no time of its own within the cluster, a key frame.
        const std::string block = std::string{'\x81', '\0', '\0', '\x80'} + bytes;
        segment += element(0x1F43B675,
                           uint(0xE7, static_cast<uint64_t>(std::llround(seconds * 1000.0))) + element(0xA3, block));
    }
    return out + element(0x18538067, segment);
}

// 48 kHz mono 16-bit PCM.
inline std::string file(const std::vector<Piece>& pieces, double declaredSeconds = 0.0)
{
    std::vector<std::pair<double, std::string>> blocks;
    for (const Piece& p : pieces) {
        std::string bytes;
        for (float v : p.samples) {
            const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f)));
            bytes += static_cast<char>(s & 0xFF);
            bytes += static_cast<char>(s >> 8);
        }
        blocks.emplace_back(p.seconds, bytes);
    }
    return file(Track{}, blocks, declaredSeconds);
}

} // namespace craftedmkv
