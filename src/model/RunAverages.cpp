#include "RunAverages.h"

#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>

namespace run_averages {

namespace {

// The per-point quotients of a run average, four points at a time. Each lane is the same IEEE
// division as the scalar one, so the results are bit for bit those of a plain loop; only the
// throughput differs (the divisions dominate downsampling).
void quotients(const DataPoint* p, int m, float addOffset, float f, float* tq, float* vq, float* rq)
{
    int j = 0;
    const __m128 f4 = _mm_set1_ps(f);
    const __m128 off4 = _mm_set1_ps(addOffset);
    const __m128 k65536 = _mm_set1_ps(65536.0f);
    for (; j + 4 <= m; j += 4) {
        const __m128 t = _mm_setr_ps(p[j].time, p[j + 1].time, p[j + 2].time, p[j + 3].time);
        const __m128 v = _mm_setr_ps(p[j].value, p[j + 1].value, p[j + 2].value, p[j + 3].value);
        // Unsigned to float without a signed overflow: hi * 65536 is exact, the sum rounds once,
        // exactly like a direct conversion.
        const __m128i r = _mm_setr_epi32(int(p[j].raw), int(p[j + 1].raw), int(p[j + 2].raw), int(p[j + 3].raw));
        const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(r, 16));
        const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(r, _mm_set1_epi32(0xFFFF)));
        const __m128 rf = _mm_add_ps(_mm_mul_ps(hi, k65536), lo);
        _mm_storeu_ps(tq + j, _mm_div_ps(_mm_add_ps(t, off4), f4));
        _mm_storeu_ps(vq + j, _mm_div_ps(v, f4));
        _mm_storeu_ps(rq + j, _mm_div_ps(rf, f4));
    }
    for (; j < m; ++j) {
        tq[j] = (p[j].time + addOffset) / f;
        vq[j] = p[j].value / f;
        rq[j] = static_cast<float>(p[j].raw) / f;
    }
}

struct RunSums {
    float time = 0.0f;
    float value = 0.0f;
    float raw = 0.0f;
    int count = 0;
};

// Adds the quotients of one block to the running sums and writes every finished run to `finished`;
// returns how many finished. A function of its own with the sums in locals, so that they stay in
// registers (they form the loop's dependency chains).
template <bool firstSegment>
__attribute__((noinline)) int accumulate(const DataPoint* p, int m, float guard, int factor, const float* tq,
                                         const float* vq, const float* rq, RunSums& sums, DownsampledPoint* finished)
{
    float ts = sums.time, vs = sums.value, rs = sums.raw;
    int run = sums.count;
    int done = 0;
    for (int j = 0; j < m; ++j) {
        const float st = p[j].time;
        if (firstSegment ? st > guard : st < guard)
            continue;
        vs += vq[j];
        ts += tq[j];
        rs += rq[j];
        if (++run == factor) {
            finished[done++] = {ts, vs, truncToU32(rs)};
            ts = vs = rs = 0.0f;
            run = 0;
        }
    }
    sums = {ts, vs, rs, run};
    return done;
}

// One run summed point by point in the walk's order; false when the walk would pass over one of its
// points (the runs are then not where this assumes them).
bool sumRun(const RunSource& s, long start, int factor, float f, float addOffset, DownsampledPoint& out)
{
    float ts = 0.0f, vs = 0.0f, rs = 0.0f;
    for (long pos = start; pos < start + factor; ++pos) {
        const bool inA = pos < s.na;
        const DataPoint& p = inA ? s.a[pos] : s.b[pos - s.na];
        if (inA ? p.time > s.guardA : p.time < s.guardB)
            return false;
        vs += p.value / f;
        ts += (p.time + addOffset) / f;
        rs += static_cast<float>(p.raw) / f;
    }
    out = {ts, vs, truncToU32(rs)};
    return true;
}

// Four consecutive runs of one segment, one per lane: every lane adds the same quotients in the same
// order as the walk, so each sum is bit for bit the walk's; the four chains of additions just run side
// by side instead of one after the other.
template <bool firstSegment>
bool sumFourRuns(const DataPoint* q0, int factor, float f, float addOffset, float guard, DownsampledPoint* out)
{
    const DataPoint* q1 = q0 + factor;
    const DataPoint* q2 = q1 + factor;
    const DataPoint* q3 = q2 + factor;
    const __m128 f4 = _mm_set1_ps(f);
    const __m128 off4 = _mm_set1_ps(addOffset);
    const __m128 guard4 = _mm_set1_ps(guard);
    const __m128 k65536 = _mm_set1_ps(65536.0f);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    __m128 ts = _mm_setzero_ps(), vs = _mm_setzero_ps(), rs = _mm_setzero_ps(), bad = _mm_setzero_ps();
    for (int j = 0; j < factor; ++j) {
        const __m128 t = _mm_setr_ps(q0[j].time, q1[j].time, q2[j].time, q3[j].time);
        const __m128 v = _mm_setr_ps(q0[j].value, q1[j].value, q2[j].value, q3[j].value);
        const __m128i r = _mm_setr_epi32(int(q0[j].raw), int(q1[j].raw), int(q2[j].raw), int(q3[j].raw));
        // As in quotients(): hi * 65536 is exact and the sum rounds once, like a direct conversion.
        const __m128 rf = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(r, 16)), k65536),
                                     _mm_cvtepi32_ps(_mm_and_si128(r, low16)));
        bad = _mm_or_ps(bad, firstSegment ? _mm_cmpgt_ps(t, guard4) : _mm_cmplt_ps(t, guard4));
        vs = _mm_add_ps(vs, _mm_div_ps(v, f4));
        ts = _mm_add_ps(ts, _mm_div_ps(_mm_add_ps(t, off4), f4));
        rs = _mm_add_ps(rs, _mm_div_ps(rf, f4));
    }
    if (_mm_movemask_ps(bad) != 0)
        return false;
    alignas(16) float tl[4], vl[4], rl[4];
    _mm_store_ps(tl, ts);
    _mm_store_ps(vl, vs);
    _mm_store_ps(rl, rs);
    for (int k = 0; k < 4; ++k)
        out[k] = {tl[k], vl[k], truncToU32(rl[k])};
    return true;
}

} // namespace

// Runs [r0, r1) of the sequence; false when a point of one of them would be passed over.
bool sumRuns(const RunSource& s, int r0, int r1, int factor, float f, float addOffset, DownsampledPoint* out)
{
    const long na = s.na;
    int r = r0;
    while (r < r1) {
        const long start = static_cast<long>(r) * factor;
        const long end4 = start + 4L * factor;
        if (r + 4 <= r1 && end4 <= na) {
            if (!sumFourRuns<true>(s.a + start, factor, f, addOffset, s.guardA, out + r))
                return false;
            r += 4;
        } else if (r + 4 <= r1 && start >= na) {
            if (!sumFourRuns<false>(s.b + (start - na), factor, f, addOffset, s.guardB, out + r))
                return false;
            r += 4;
        } else {
            if (!sumRun(s, start, factor, f, addOffset, out[r]))
                return false;
            ++r;
        }
    }
    return true;
}

namespace {

// The runs of a long window computed independently of each other, in parallel. They are those of the
// walk as long as the walk passes over no point of them, which holds whenever stored times are in order
// (the time guard only ever drops points that break it); when one would be passed over, false, and the
// caller walks the window instead.
bool downsampleRunsInParallel(const FragmentedBuffer& w, int skip1, int skip2, int factor, float addOffset,
                              DownsampledBuffer& out)
{
    const RunSource s = runSourceOf(w, skip1, skip2);
    const int runs = static_cast<int>((static_cast<long>(s.na) + s.nb) / factor);
    out.points.resize(static_cast<size_t>(runs));
    const float f = static_cast<float>(factor);
    std::atomic<bool> ordered{true};
    const int grain = static_cast<int>(std::max<long>(4, POINTS_PER_TASK / factor));
    const auto stretch = [&](const tbb::blocked_range<int>& range) {
        if (!ordered.load(std::memory_order_relaxed))
            return;
        if (!sumRuns(s, range.begin(), range.end(), factor, f, addOffset, out.points.data()))
            ordered.store(false, std::memory_order_relaxed);
    };
#if defined(__SANITIZE_THREAD__)
    // oneTBB's scheduler is not instrumented in race-detector builds, which would report its hand-offs
    // between workers: the stretches run in order there.
    for (int r = 0; r < runs; r += grain)
        stretch(tbb::blocked_range<int>(r, std::min(runs, r + grain)));
#else
    // Isolated: while it waits, this thread (which holds the buffer's lock) runs only these runs, never
    // another task that might want the same lock.
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(tbb::blocked_range<int>(0, runs, grain), stretch); });
#endif
    if (ordered.load())
        return true;
    out.points.clear();
    return false;
}

} // namespace

// Averages runs of `factor` points of a located window. Runs start at ring slots that are multiples
// of the factor, so a window that scrolls keeps its runs (no flicker); the trailing partial run is
// dropped. Points that break time order at the seam of the two segments are passed over.
DownsampledBuffer downsampleWindow(const FragmentedBuffer& w, int fromSlot, int factor, int maxPoints, float addOffset)
{
    DownsampledBuffer out;
    const int n = w.count1 + w.count2;
    if (n <= 0 || factor <= 0)
        return out;
    factor = effectiveFactor(n, factor, maxPoints);
    const int skip = skipFor(fromSlot, factor);

    const float f = static_cast<float>(factor);
    RunSums sums;
    constexpr int block = 256;
    float tq[block], vq[block], rq[block];
    DownsampledPoint finished[block];

    // The first `skip` points of the window (over both segments) are passed over.
    const int skip1 = std::min(skip, w.count1);
    const int skip2 = std::min(skip - skip1, w.count2);
    if (n >= PARALLEL_WINDOW && factor >= PARALLEL_MIN_FACTOR &&
        downsampleRunsInParallel(w, skip1, skip2, factor, addOffset, out))
        return out;
    out.points.reserve(static_cast<size_t>(n / factor) + 1);

    auto walk = [&]<bool firstSegment>(const DataPoint* seg, int count, int skipped) {
        if (count <= 0)
            return;
        const float guard = firstSegment ? seg[count - 1].time : seg[0].time;
        for (int i0 = skipped; i0 < count; i0 += block) {
            const int m = std::min(block, count - i0);
            const DataPoint* p = seg + i0;
            // The quotients are independent of each other, the sums are not: compute them apart so
            // the sums keep their exact order.
            quotients(p, m, addOffset, f, tq, vq, rq);
            // Locals, not the captured sums: captured ones would live in memory and every add would
            // wait on a store.
            const int done = accumulate<firstSegment>(p, m, guard, factor, tq, vq, rq, sums, finished);
            out.points.insert(out.points.end(), finished, finished + done);
        }
    };
    walk.template operator()<true>(w.first, w.count1, skip1);
    walk.template operator()<false>(w.base, w.count2, skip2);
    return out;
}

void scalePoints(DownsampledBuffer& b, float scale, float offset)
{
    const uint32_t rawOffset = truncToU32(offset);
    for (auto& p : b.points) {
        p.value = p.value * scale + offset;
        p.raw = truncToU32(static_cast<float>(p.raw) * scale) + rawOffset;
    }
}

} // namespace run_averages
