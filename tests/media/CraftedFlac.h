#pragma once
// A FLAC file written byte by byte, so a test can give each frame a rate of its own: the ffmpeg command codes a file at
// one rate, and joining hundreds of pieces it coded takes seconds. Every frame is 16-bit samples of a 440 Hz tone at
// 0.5 going on from frame to frame, stored verbatim, its rate written in the frame's header in tens of hertz (up to
// 655,350 Hz).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace craftedflac {

struct Frame {
    int rate;         // a multiple of 10
    int channels = 1; // 1 or 2
    int samples = 64; // per channel, 1 to 65536
};

namespace detail {

class Bits {
public:
    void put(uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            current = static_cast<uint8_t>((current << 1) | ((value >> i) & 1u));
            if (++filled == 8) {
                bytes.push_back(static_cast<char>(current));
                current = 0;
                filled = 0;
            }
        }
    }
    void align()
    {
        while (filled != 0)
            put(0, 1);
    }
    std::string bytes;

private:
    uint8_t current = 0;
    int filled = 0;
};

inline uint8_t crc8(const std::string& data, size_t from, size_t to)
{
    uint8_t crc = 0;
    for (size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint8_t>(data[i]);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

inline uint16_t crc16(const std::string& data, size_t from, size_t to)
{
    uint16_t crc = 0;
    for (size_t i = from; i < to; ++i) {
        crc ^= static_cast<uint16_t>(static_cast<uint8_t>(data[i]) << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// A frame's number or first sample as FLAC writes it: UTF-8's coding of a number up to 2^26.
inline void putFrameNumber(Bits& bits, uint32_t n)
{
    if (n < 0x80) {
        bits.put(n, 8);
        return;
    }
    int extra = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : 4;
    const uint32_t leadMarks = (0xFF00u >> (extra + 1)) & 0xFFu;
    bits.put(leadMarks | (n >> (6 * extra)), 8);
    for (int i = extra - 1; i >= 0; --i)
        bits.put(0x80u | ((n >> (6 * i)) & 0x3Fu), 8);
}

} // namespace detail

// The stream's header ("fLaC" and its stream information, which says the first frame's rate and the largest
// channel count), and each frame's bytes with the time it starts at.
struct Stream {
    std::string header;
    std::vector<std::pair<double, std::string>> frames;
};

inline Stream stream(const std::vector<Frame>& frames)
{
    using detail::Bits;
    Bits head;
    head.bytes = "fLaC";
    head.put(1, 1); // the last metadata block
    head.put(0, 7); // STREAMINFO
    head.put(34, 24);
    head.put(16, 16);
    head.put(65535, 16);
    head.put(0, 24);
    head.put(0, 24);
    int channels = 1;
    uint64_t total = 0;
    for (const Frame& f : frames) {
        channels = std::max(channels, f.channels);
        total += static_cast<uint64_t>(f.samples);
    }
    head.put(frames.empty() ? 48000 : static_cast<uint64_t>(frames.front().rate), 20);
    head.put(static_cast<uint64_t>(channels - 1), 3);
    head.put(15, 5); // 16 bits a sample
    head.put(total, 36);
    for (int i = 0; i < 16; ++i)
        head.put(0, 8); // no checksum of the samples
    Stream out;
    out.header = head.bytes;
    double seconds = 0.0;

    for (size_t n = 0; n < frames.size(); ++n) {
        const Frame& f = frames[n];
        Bits bits;
        bits.put(0x3FFE, 14); // sync
        bits.put(0, 1);
        bits.put(1, 1);  // blocks of any size, each stamped with its first sample
        bits.put(7, 4);  // block size in 16 bits at the header's end
        bits.put(14, 4); // rate in tens of hertz, 16 bits at the header's end
        bits.put(f.channels == 2 ? 1 : 0, 4);
        bits.put(4, 3); // 16 bits a sample
        bits.put(0, 1);
        // Counted at the stream header's rate, so the stamps agree with the sound whatever each frame's rate.
        detail::putFrameNumber(bits, static_cast<uint32_t>(std::llround(seconds * frames.front().rate)));
        bits.put(static_cast<uint64_t>(f.samples - 1), 16);
        bits.put(static_cast<uint64_t>(f.rate / 10), 16);
        bits.put(detail::crc8(bits.bytes, 0, bits.bytes.size()), 8);
        for (int c = 0; c < f.channels; ++c) {
            bits.put(0, 1);
            bits.put(1, 6); // verbatim
            bits.put(0, 1);
            for (int i = 0; i < f.samples; ++i) {
                const double v = 0.5 * std::sin(2.0 * M_PI * 440.0 * (seconds + static_cast<double>(i) / f.rate));
                bits.put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0))), 16);
            }
        }
        bits.align();
        bits.put(detail::crc16(bits.bytes, 0, bits.bytes.size()), 16);
        out.frames.emplace_back(seconds, bits.bytes);
        seconds += static_cast<double>(f.samples) / f.rate;
    }
    return out;
}

// A native FLAC file of the frames.
inline std::string file(const std::vector<Frame>& frames)
{
    const Stream s = stream(frames);
    std::string out = s.header;
    for (const auto& frame : s.frames)
        out += frame.second;
    return out;
}

} // namespace craftedflac
