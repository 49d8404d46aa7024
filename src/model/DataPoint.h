#pragma once
// Plain sample and window types shared by every signal buffer.
#include <cstdint>
#include <vector>

// One sample as stored in a ring: 12 bytes, raw first.
struct DataPoint {
    uint32_t raw = 0;
    float value = 0.0f;
    float time = 0.0f;  // seconds
};
static_assert(sizeof(DataPoint) == 12, "DataPoint is stored in files and rings as 12 bytes");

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
    float min = 0.0f;  // bounds used by a normalised result, 0 otherwise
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
