#pragma once
// A second and a picture's period counted in a stream's time base, as the seeks, the length and the placement of
// pictures step by them. `unit` is one tick in seconds (the stream's time base), 0 or less where the stream has
// none; a rate of 0 or less is unknown.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace TimeBase {

// A second in ticks, rounded up so that a step back by it goes back a second at least; 1 where the base is unknown.
inline int64_t second(double unit)
{
    return unit > 0.0 ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil(1.0 / unit))) : 1;
}

// A picture's period at `fps` a second, in ticks: at least one, and 1 where the rate or the base is unknown.
inline int64_t period(double fps, double unit)
{
    return fps > 0.0 && unit > 0.0 ? std::max<int64_t>(1, std::llround(1.0 / (fps * unit))) : 1;
}

} // namespace TimeBase
