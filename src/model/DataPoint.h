#pragma once
// Plain sample and window types shared by every signal buffer.
#include <cstdint>
#include <vector>

// One sample as stored in a ring: 12 bytes, raw first.
struct DataPoint {
    uint32_t raw = 0;
    float value = 0.0f;
    float time = 0.0f; // seconds
};
static_assert(sizeof(DataPoint) == 12, "DataPoint is stored in files and rings as 12 bytes");

// The raw word of a computed value: truncated toward zero, the low 32 bits kept. A value that no 64-bit
// integer holds (NaN, infinities, beyond 9e18) gives 0, since converting it would be undefined behaviour.
inline uint32_t truncToU32(float value)
{
    if (!(value > -9.0e18f && value < 9.0e18f))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

// One point of a reduced window. Note the order differs from DataPoint: time comes first,
// so a vector of these plots directly as (x, y) pairs with a 12-byte stride.
struct DownsampledPoint {
    float time = 0.0f;
    float value = 0.0f;
    uint32_t raw = 0;
};
static_assert(sizeof(DownsampledPoint) == 12);

struct DownsampledBuffer {
    std::vector<DownsampledPoint> points;
    float min = 0.0f; // bounds used by a normalised result, 0 otherwise
    float max = 0.0f;
};

// A window over a ring handed out without copying: count1 points from `first`, then count2 points
// from `base` (the part that wrapped round the end of the ring). Times are stored times.
struct FragmentedBuffer {
    DataPoint* first = nullptr;
    DataPoint* base = nullptr;
    int count1 = 0;
    int count2 = 0;
};

// A colour as four floats r, g, b, a, laid out like ImVec4 so the interface can use it directly.
// The data model must not depend on the GUI library, hence its own type.
struct Color4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    bool operator==(const Color4&) const = default;
};
static_assert(sizeof(Color4) == 16);

enum RoundingMode : int { ROUND_DOWN = 0, ROUND_UP = 1 };

// Colours persist as 32-bit values: red in the lowest byte, alpha in the highest; each channel
// clamped to [0, 1], times 255, plus 0.5, truncated.
inline uint32_t packColor(Color4 c)
{
    auto channel = [](float v) -> uint32_t {
        // NaN goes to 0 with the negatives: converting it to an integer would be undefined.
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        return static_cast<uint32_t>(v * 255.0f + 0.5f);
    };
    return channel(c.x) | (channel(c.y) << 8) | (channel(c.z) << 16) | (channel(c.w) << 24);
}

inline Color4 unpackColor(uint32_t packed)
{
    constexpr float s = 1.0f / 255.0f;
    return {float(packed & 0xFF) * s, float((packed >> 8) & 0xFF) * s, float((packed >> 16) & 0xFF) * s,
            float((packed >> 24) & 0xFF) * s};
}
