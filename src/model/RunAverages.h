#pragma once
// Windows of a ring reduced to averages of runs of points: the kernels behind every downsampled read.
#include "DataPoint.h"

#include <algorithm>
#include <cstdint>

namespace run_averages {

// The points of a window that runs are made of, as one sequence: those of the first segment after
// the skipped ones, then those of the second. A point in `a` later than `guardA`, or one in `b`
// earlier than `guardB`, is one the walk would pass over.
struct RunSource {
    const DataPoint* a;
    int na;
    float guardA;
    const DataPoint* b;
    int nb;
    float guardB;
};

// Windows this long are reduced by several threads, a stretch of whole runs each.
constexpr int PARALLEL_WINDOW = 1 << 15;
constexpr int PARALLEL_MIN_FACTOR = 4;
constexpr long POINTS_PER_TASK = 1 << 16;

// The sequence the runs of window `w` are made of, after the first `skip1` and `skip2` points of its segments.
inline RunSource runSourceOf(const FragmentedBuffer& w, int skip1, int skip2)
{
    RunSource s{};
    s.a = w.first + skip1;
    s.na = w.count1 - skip1;
    s.guardA = w.count1 > 0 ? w.first[w.count1 - 1].time : 0.0f;
    s.b = w.base + skip2;
    s.nb = w.count2 - skip2;
    s.guardB = w.count2 > 0 ? w.base[0].time : 0.0f;
    return s;
}

// The factor a window of n points is reduced with, and the points passed over at its start so that
// runs begin at ring slots that are multiples of it. Any budget may be asked for, INT_MAX (every point) too:
// twice it is formed in 64 bits.
inline int effectiveFactor(int n, int factor, int maxPoints)
{
    return maxPoints > 0 && n > 2 * static_cast<int64_t>(maxPoints) ? std::max(factor, n / maxPoints) : factor;
}
inline int skipFor(int fromSlot, int factor) { return fromSlot % factor == 0 ? 0 : factor - fromSlot % factor; }

// Runs [r0, r1) of the sequence; false when a point of one of them would be passed over.
bool sumRuns(const RunSource& s, int r0, int r1, int factor, float f, float addOffset, DownsampledPoint* out);

// Averages runs of `factor` points of a located window. Runs start at ring slots that are multiples
// of the factor, so a window that scrolls keeps its runs (no flicker); the trailing partial run is
// dropped. Points that break time order at the seam of the two segments are passed over.
DownsampledBuffer downsampleWindow(const FragmentedBuffer& w, int fromSlot, int factor, int maxPoints, float addOffset);

// Every point of a reduced window times `scale` plus `offset`, the raw values truncated as stored ones.
void scalePoints(DownsampledBuffer& b, float scale, float offset);

} // namespace run_averages
