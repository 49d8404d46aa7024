#include "DataBuffer.h"

#include "MappedMemory.h"
#include "PageToucher.h"
#include "RingSearch.h"

#include <sys/mman.h>
#include <unistd.h>
#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Appends back their storage this much at a time: one call instead of a page fault every 341
// points, while a signal that has few points still costs little memory.
constexpr size_t BACKING_STEP = 64 * 1024;
// How far ahead of the appends the page toucher backs and touches a ring: between half of this and
// all of it, less than a stretch on average, so a ring holds no more memory than without it.
constexpr size_t TOUCH_AHEAD = 32 * 1024;

// Float to unsigned 32-bit as "truncate toward zero, keep the low 32 bits"; values that no integer
// holds give 0 rather than undefined behaviour.
uint32_t truncToU32(float f)
{
    // The conversion to int64 truncates toward zero; NaN and out-of-range values fail the test.
    if (!(f > -9.0e18f && f < 9.0e18f))
        return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(f));
}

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

// Windows this long are reduced by several threads, a stretch of whole runs each.
constexpr int PARALLEL_WINDOW = 1 << 15;
constexpr int PARALLEL_MIN_FACTOR = 4;
constexpr long POINTS_PER_TASK = 1 << 16;

// The runs of a long window computed independently of each other, in parallel. They are those of the
// walk as long as the walk passes over no point of them, which holds whenever stored times are in order
// (the time guard only ever drops points that break it); when one would be passed over, false, and the
// caller walks the window instead.
RunSource runSourceOf(const FragmentedBuffer& w, int skip1, int skip2)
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
// runs begin at ring slots that are multiples of it.
int effectiveFactor(int n, int factor, int maxPoints)
{
    return maxPoints > 0 && n > 2 * maxPoints ? std::max(factor, n / maxPoints) : factor;
}
int skipFor(int fromSlot, int factor) { return fromSlot % factor == 0 ? 0 : factor - fromSlot % factor; }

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

DataPoint scalePoint(DataPoint p, float scale, float offset)
{
    p.value = p.value * scale + offset;
    p.raw = truncToU32(static_cast<float>(p.raw) * scale) + truncToU32(offset);
    return p;
}

} // namespace

// A whole-run view reads the same long windows every frame; keeping the reduced window saves walking
// the whole window again. An entry is current while the buffer's revision, the window, the factor, the
// point budget and the buffer's display offset are those it was made with (a recording, live data
// paused). While live data arrive in time order, an entry also lends its runs to the next read of the
// moved window, which then sums only its new runs (see downsampledLocked). Two entries, so a signal
// drawn in two graphs does not evict itself every frame.
struct DataBuffer::WindowCache {
    struct Entry {
        bool valid = false;
        uint64_t revision = 0;
        float from = 0.0f, to = 0.0f, offset = 0.0f;
        int factor = 0, maxPoints = 0;
        uint64_t lastUse = 0;
        DownsampledBuffer result;
        // For a window of a ring filled by appends in time order only: the reset the appends count
        // from, the factor the window was reduced with and the append number of its first run's first
        // point. Its runs are then those of any later window of that ring that has runs at the same
        // append numbers with the same factor (see downsampledLocked).
        bool appendsOnly = false;
        uint64_t resets = 0;
        int runFactor = 0;
        uint64_t firstRun = 0;
        bool matches(uint64_t r, float f, float t, float o, int fa, int mp) const
        {
            return valid && revision == r && from == f && to == t && offset == o && factor == fa && maxPoints == mp;
        }
    };
    Entry entries[2];
    uint64_t clock = 0;
};

// Windows shorter than this, or reduced less than this many times, cost about as much to copy from the
// cache as to compute, and a long unreduced copy would only hold memory; a graph's windows are a few
// points per pixel, far below the largest result kept (about 200 KB).
constexpr int CACHE_MIN_WINDOW = 8192;
constexpr size_t CACHE_MIN_REDUCTION = 8;
constexpr size_t CACHE_MAX_POINTS = 16384;

DataBuffer::DataBuffer(int n) { mapStorage(n); }

DataBuffer::~DataBuffer()
{
    releaseStorage();
    indexBuffer.reset();
}

int DataBuffer::capacityFor(int n)
{
    // A size from a workspace or a DBC comment may be anything: no points for n <= 0, and at most
    // what a signed 32-bit byte count can address, so maxSize * 12 never overflows.
    if (n <= 0)
        return 0;
    const size_t page = systemPageSize();
    const size_t maxBytes = (static_cast<size_t>(INT_MAX) / page) * page;
    size_t bytes = std::min(static_cast<size_t>(n) * sizeof(DataPoint), maxBytes);
    bytes = (bytes + page - 1) / page * page;
    return static_cast<int>(bytes / sizeof(DataPoint));
}

void DataBuffer::backSlotsUnsafe(int n)
{
    if (!points || n <= 0)
        return;
    prefault(points, static_cast<size_t>(std::min(n, maxSize)) * sizeof(DataPoint));
}

void DataBuffer::preferHugePagesUnsafe(int n)
{
    if (!points || n <= 0)
        return;
    preferHugePages(points, std::min(static_cast<size_t>(std::min(n, maxSize)) * sizeof(DataPoint), mappedBytes));
}

void DataBuffer::trimToUnsafe(int n)
{
    changedUnsafe();
    const int capacity = capacityFor(n);
    if (capacity >= maxSize)
        return;
    maxSize = capacity;
    if (!points)
        return;
    const size_t page = systemPageSize();
    const size_t keep = (static_cast<size_t>(capacity) * sizeof(DataPoint) + page - 1) / page * page;
    if (keep >= mappedBytes)
        return;
    forgetToucher();
    // Shrunk in place: the slots beyond go back to the system, memory and address space alike.
    if (mremap(points, mappedBytes, keep, 0) != MAP_FAILED)
        mappedBytes = keep;
    else
        madvise(reinterpret_cast<char*>(points) + keep, mappedBytes - keep, MADV_DONTNEED);
}

void DataBuffer::mapStorage(int n)
{
    emptied();
    points = nullptr;
    maxSize = 0;
    mappedBytes = 0;
    backedBytes = 0;
    backingCheck = 0;
    ahead.base = nullptr;
    ahead.touched.store(0, std::memory_order_relaxed);
    ahead.target.store(0, std::memory_order_relaxed);
    size.store(0, std::memory_order_relaxed);
    head = tail = 0;
    offset.store(0.0f, std::memory_order_relaxed);
    maxSize = capacityFor(n);
    if (maxSize == 0)
        return;
    const size_t page = systemPageSize();
    const size_t bytes = (static_cast<size_t>(maxSize) * sizeof(DataPoint) + page - 1) / page * page;
    void* mem = mapAnonymous(bytes);
    if (mem == MAP_FAILED)
        return; // capacity stays computed; every read sees an empty buffer
    points = static_cast<DataPoint*>(mem);
    mappedBytes = bytes;
}

void DataBuffer::releaseStorage()
{
    // Unmap what was mapped, not what maxSize says now: a loader may have lowered maxSize.
    forgetToucher();
    if (points)
        munmap(points, mappedBytes);
    points = nullptr;
    mappedBytes = 0;
}

void DataBuffer::resizeTo(int n)
{
    std::lock_guard lock(mutex);
    releaseStorage();
    indexBuffer.reset();
    indexReference = nullptr;
    mapStorage(n);
}

void DataBuffer::eraseBuffer()
{
    std::lock_guard lock(mutex);
    head = tail = 0;
    size.store(0, std::memory_order_relaxed);
    emptied();
    if (indexBuffer)
        indexBuffer->eraseBuffer();
}

void DataBuffer::addDataPoint(uint32_t raw, float value, float time)
{
    const DataPoint p{raw, value, time};
    // Locked and released by hand: nothing in between throws, and the producer's common case (no
    // index buffer) then pays for no shared pointer.
    mutex.lock();
    if (!points || maxSize <= 0) { // checked under the lock: resizeTo remaps
        mutex.unlock();
        return;
    }
    const size_t end = (static_cast<size_t>(tail) + 1) * sizeof(DataPoint);
    if (end > backingCheck)
        backFor(end);
    // Out of time order (or a NaN time): the ring's runs can no longer be told from append numbers.
    if (p.time != p.time || (size.load(std::memory_order_relaxed) > 0 && !(p.time >= lastPoint.time)))
        appendsInOrder = false;
    ++appendsSinceReset;
    lastPoint = p;
    points[tail] = p;
    touch();
    if (++tail == maxSize)
        tail = 0;
    nextSlot.store(points + tail, std::memory_order_relaxed);
    // A producer appends to hundreds of rings in turn, so the next append to this one comes
    // when its line has left the cache; without it, every new line would stall the append
    // (and, through the lock's release, the next ones) on memory. Fetch it now, in the
    // background: a prefetch never faults, also where the next stretch is not backed yet.
    __builtin_prefetch(points + tail, 1, 3);
    __builtin_prefetch(reinterpret_cast<const char*>(points + tail + 1) - 1, 1, 3);
    const int s = size.load(std::memory_order_relaxed);
    if (s < maxSize)
        size.store(s + 1, std::memory_order_relaxed);
    else if (++head == maxSize)
        head = 0;
    if (!indexBuffer || !indexReference) {
        mutex.unlock();
        return;
    }
    const std::shared_ptr<DataBuffer> index = indexBuffer;
    DataBuffer* const reference = indexReference;
    mutex.unlock();
    appendIndexPoint(index, reference, getOffset(), p);
}

void DataBuffer::backFor(size_t end)
{
    // First pass through the ring. The stretch being written is backed before the write, unless the
    // page toucher has been there; the toucher is kept TOUCH_AHEAD / 2 or more ahead of the writes.
    PageToucher* const toucher = PageToucher::shared();
    char* const base = reinterpret_cast<char*>(points);
    const size_t page = systemPageSize();
    const size_t pageEnd = (end + page - 1) / page * page;
    if (end > backedBytes) {
        const size_t touched = ahead.touched.load(std::memory_order_acquire);
        if (touched >= end) {
            backedBytes = touched;
        } else {
            // The toucher is behind (or absent): back a stretch here, one call for all its pages.
            // The first append backs only its own page when a toucher is about to do the rest.
            const size_t from = end - sizeof(DataPoint);
            const size_t to = toucher && backedBytes == 0
                                  ? std::min(mappedBytes, pageEnd)
                                  : std::min(mappedBytes, std::max(from, backedBytes) + BACKING_STEP);
            prefault(base + from, to - from);
            backedBytes = to;
        }
    }
    size_t target = ahead.target.load(std::memory_order_relaxed);
    if (toucher && target < mappedBytes && end + TOUCH_AHEAD / 2 > target) {
        if (target == 0) {
            ahead.base = base;
            ahead.touched.store(pageEnd, std::memory_order_relaxed);
        }
        target = std::min(mappedBytes, pageEnd + TOUCH_AHEAD);
        ahead.target.store(target, std::memory_order_release);
        askedToucher = true;
        toucher->request(&ahead);
    }
    backingCheck = toucher && target < mappedBytes ? std::min(backedBytes, target - TOUCH_AHEAD / 2) : backedBytes;
}

void DataBuffer::forgetToucher()
{
    if (!askedToucher)
        return;
    if (PageToucher* toucher = PageToucher::shared())
        toucher->forget(&ahead);
    askedToucher = false;
}

void DataBuffer::updateIndex(DataPoint p)
{
    std::shared_ptr<DataBuffer> index;
    DataBuffer* reference = nullptr;
    {
        std::lock_guard lock(mutex);
        index = indexBuffer;
        reference = indexReference;
    }
    if (index && reference)
        appendIndexPoint(index, reference, getOffset(), p);
}

void DataBuffer::dropIndexOn(const std::vector<const DataBuffer*>& references)
{
    std::lock_guard lock(mutex);
    if (!indexReference || std::find(references.begin(), references.end(), indexReference) == references.end())
        return;
    indexBuffer.reset();
    indexReference = nullptr;
}

void DataBuffer::appendIndexPoint(const std::shared_ptr<DataBuffer>& index, DataBuffer* reference, float offset,
                                  DataPoint p)
{
    const DataPoint r = reference->getDataPointAt(p.time + offset, nullptr);
    index->addDataPoint({p.raw, p.value, r.value});
}

void DataBuffer::setDataPointUnsafe(int slot, float time, float value, unsigned int raw)
{
    if (!points || slot < 0 || slot >= maxSize)
        return;
    points[slot] = {raw, value, time};
    changedUnsafe();
}

void DataBuffer::getDataPointUnsafe(int slot, float* time, float* value, unsigned int* raw) const
{
    if (!points || slot < 0 || slot >= maxSize)
        return;
    const DataPoint p = points[slot];
    if (time)
        *time = p.time;
    if (value)
        *value = p.value;
    if (raw)
        *raw = p.raw;
}

int DataBuffer::copyPoints(DataPoint* out, int capacity)
{
    std::lock_guard lock(mutex);
    if (!hasData())
        return 0;
    const int n = size.load(std::memory_order_relaxed);
    if (n > capacity)
        return n;
    const int first = std::min(n, maxSize - head);
    std::memcpy(out, points + head, static_cast<size_t>(first) * sizeof(DataPoint));
    std::memcpy(out + first, points, static_cast<size_t>(n - first) * sizeof(DataPoint));
    return n;
}

void DataBuffer::setHeadUnsafe(int n)
{
    changedUnsafe();
    if (maxSize > 0)
        head = ((n % maxSize) + maxSize) % maxSize;
}

void DataBuffer::setTailUnsafe(int n)
{
    changedUnsafe();
    if (maxSize > 0)
        tail = ((n % maxSize) + maxSize) % maxSize;
}

void DataBuffer::updateLastDataPoint()
{
    if (hasData())
        lastPoint = points[newestSlot()];
}

int DataBuffer::binarySearch(float t, RoundingMode mode) const
{
    return ringBinarySearch([this](int slot) { return points[slot].time; }, head, size.load(std::memory_order_relaxed),
                            maxSize, t, mode);
}

DataBuffer* DataBuffer::indexFor(DataBuffer* reference)
{
    if (reference != indexReference || !indexBuffer)
        buildIndex(reference);
    return indexBuffer.get();
}

// Lock order: a buffer's mutex is never held while another signal's buffer is locked; only its own
// index buffer's mutex (a leaf) may be taken inside it. So the reference's ring is copied before
// this buffer's mutex is taken, and the index is built from that copy under it. Two graphs that
// draw A against B and B against A then never wait for each other.
std::unique_lock<LightMutex> DataBuffer::lockWithIndex(DataBuffer* reference)
{
    std::unique_lock lock(mutex);
    if (!reference || !hasData() || (reference == indexReference && indexBuffer))
        return lock;
    lock.unlock();
    DownsampledBuffer monotonic;
    if (reference != this) {
        std::lock_guard refLock(reference->mutex);
        monotonic = reference->getFullMonotonicBufferUnsafe();
    }
    lock.lock();
    // Another reader may have built the index meanwhile; the copy is then not needed.
    if (!hasData() || (reference == indexReference && indexBuffer))
        return lock;
    buildIndexFrom(reference, reference == this ? getFullMonotonicBufferUnsafe() : monotonic);
    return lock;
}

void DataBuffer::buildIndex(DataBuffer* reference)
{
    // Held for the copy only: the reference's producer may be appending, and a torn copy would
    // place points against values that never existed.
    DownsampledBuffer monotonic;
    if (reference == this) {
        monotonic = getFullMonotonicBufferUnsafe();
    } else {
        std::lock_guard refLock(reference->mutex);
        monotonic = reference->getFullMonotonicBufferUnsafe();
    }
    buildIndexFrom(reference, monotonic);
}

void DataBuffer::buildIndexFrom(DataBuffer* reference, const DownsampledBuffer& monotonic)
{
    indexBuffer.reset();
    auto index = std::make_shared<DataBuffer>(maxSize);
    indexReference = reference;
    const float inf = std::numeric_limits<float>::infinity();
    const DownsampledBuffer own = getDownsampledBufferUnsafe(-inf, inf, 1, 0, nullptr);

    size_t j = 0;
    const size_t refCount = monotonic.points.size();
    for (const DownsampledPoint& p : own.points) {
        if (j >= refCount)
            break;
        while (j < refCount && monotonic.points[j].time <= p.time)
            ++j;
        if (j == 0)
            continue; // older than every reference point
        index->addDataPoint({p.raw, p.value, monotonic.points[j - 1].value});
    }
    indexBuffer = std::move(index);
}

DownsampledBuffer DataBuffer::getFullMonotonicBufferUnsafe() const
{
    DownsampledBuffer out;
    const int n = size.load(std::memory_order_relaxed);
    if (!points || maxSize <= 0 || n <= 0)
        return out;
    out.points.reserve(static_cast<size_t>(n));
    float runningMax = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) {
        const DataPoint& p = points[(head + i) % maxSize];
        if (p.value > runningMax)
            runningMax = p.value;
        out.points.push_back({p.time, runningMax, p.raw});
    }
    return out;
}

FragmentedBuffer DataBuffer::getFullBuffer(DataBuffer* reference)
{
    if (reference) {
        DataBuffer* index;
        {
            auto lock = lockWithIndex(reference);
            if (!hasData())
                return {};
            index = indexFor(reference);
        }
        return index->getFullBuffer(nullptr);
    }
    if (!hasData())
        return {};
    const int n = size.load(std::memory_order_relaxed);
    return {points + head, points, n - head, head < tail ? 0 : tail};
}

FragmentedBuffer DataBuffer::getDataBufferUnsafe(float from, float to, int* fromSlot, int* toSlot, int,
                                                 DataBuffer* reference)
{
    if (!hasData())
        return {};
    DataBuffer* b = reference ? indexFor(reference) : this;
    if (!b->hasData())
        return {};
    const float off = b->getOffset();
    const int fs = b->binarySearch(from - off, ROUND_DOWN);
    const int ts = b->binarySearch(to - off, ROUND_UP);
    if (fromSlot)
        *fromSlot = fs;
    if (toSlot)
        *toSlot = ts;
    if (ts >= fs)
        return {b->points + fs, b->points, ts - fs + 1, 0};
    return {b->points + fs, b->points, b->getSize() - fs, ts + 1};
}

FragmentedBuffer DataBuffer::zeroCopyWindowLocked(float from, float to, DataBuffer* reference)
{
    if (!hasData())
        return {};
    DataBuffer* b = reference ? indexFor(reference) : this;
    std::unique_lock<LightMutex> indexLock;
    if (b != this)
        indexLock = std::unique_lock(b->mutex);
    if (!b->hasData())
        return {};
    const float off = b->getOffset();
    const int fs = b->binarySearch(from - off, ROUND_DOWN);
    const int ts = b->binarySearch(to - off, ROUND_UP);
    // The point found for `to` is not part of a zero-copy window.
    if (ts >= fs)
        return {b->points + fs, b->points, ts - fs, 0};
    return {b->points + fs, b->points, b->getSize() - fs, ts};
}

FragmentedBuffer DataBuffer::getDataBuffer(float from, float to, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    return zeroCopyWindowLocked(from, to, reference);
}

FragmentedBuffer DataBuffer::getDataBuffer(float from, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    if (!hasData())
        return {};
    return zeroCopyWindowLocked(from, points[newestSlot()].time + getOffset(), reference);
}

DownsampledBuffer DataBuffer::downsampleUnsafe(float from, float to, int factor, int maxPoints, DataBuffer* reference,
                                               int* windowPoints)
{
    *windowPoints = 0;
    if (!hasData() || factor <= 0)
        return {};
    int fromSlot = 0, toSlot = 0;
    const FragmentedBuffer w = getDataBufferUnsafe(from, to, &fromSlot, &toSlot, factor, reference);
    *windowPoints = w.count1 + w.count2;
    return downsampleWindow(w, fromSlot, factor, maxPoints, getOffset());
}

DownsampledBuffer DataBuffer::getDownsampledBufferUnsafe(float from, float to, int factor, int maxPoints,
                                                         DataBuffer* reference)
{
    int windowPoints = 0;
    return downsampleUnsafe(from, to, factor, maxPoints, reference, &windowPoints);
}

DownsampledBuffer DataBuffer::downsampledLocked(float from, float to, int factor, int maxPoints, DataBuffer* reference)
{
    // With a reference the points come from the index buffer, which has a revision of its own and is
    // replaced when the reference changes: those windows are not kept.
    if (reference)
        return getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
    const uint64_t r = revision.load(std::memory_order_relaxed);
    const float off = getOffset();
    if (windowCache) {
        for (WindowCache::Entry& e : windowCache->entries)
            if (e.matches(r, from, to, off, factor, maxPoints)) {
                e.lastUse = ++windowCache->clock;
                return e.result;
            }
    }
    if (!hasData() || factor <= 0)
        return {};
    int fromSlot = 0, toSlot = 0;
    const FragmentedBuffer w = getDataBufferUnsafe(from, to, &fromSlot, &toSlot, factor, nullptr);
    const int n = w.count1 + w.count2;
    const int runFactor = n > 0 ? effectiveFactor(n, factor, maxPoints) : factor;
    DownsampledBuffer out;
    WindowCache::Entry* base = nullptr; // a kept window whose runs this one shares
    uint64_t firstRun = 0;
    // Live data: the ring holds appends made in time order since it was last emptied, so append number
    // k sits in slot k mod maxSize, the time guard passes over nothing and a run is fixed by the append
    // number of its first point and the factor. A window that moved on by a few appends shares all but
    // its newest runs (and perhaps loses its oldest) with the one read a frame ago: only those are summed.
    const bool appendsOnly = appendsInOrder && n >= CACHE_MIN_WINDOW && runFactor >= PARALLEL_MIN_FACTOR;
    if (appendsOnly) {
        const int skip = skipFor(fromSlot, runFactor);
        const int size = getSize();
        const uint64_t oldest = appendsSinceReset - static_cast<uint64_t>(size);
        firstRun = oldest + static_cast<uint64_t>((fromSlot - head + maxSize) % maxSize) + static_cast<uint64_t>(skip);
        const int runs = n > skip ? (n - skip) / runFactor : 0;
        if (windowCache) {
            for (WindowCache::Entry& e : windowCache->entries)
                if (e.valid && e.appendsOnly && e.resets == resets && e.runFactor == runFactor && e.offset == off &&
                    firstRun >= e.firstRun && (firstRun - e.firstRun) % static_cast<uint64_t>(runFactor) == 0 &&
                    (!base || e.lastUse > base->lastUse))
                    base = &e;
        }
        const int shift = base ? static_cast<int>((firstRun - base->firstRun) / static_cast<uint64_t>(runFactor)) : 0;
        const int kept = base ? std::max(0, std::min(runs, static_cast<int>(base->result.points.size()) - shift)) : 0;
        // Reusing pays when most runs are shared; otherwise sum the whole window as usual.
        if (kept > 0 && kept * 2 >= runs) {
            const int skip1 = std::min(skip, w.count1);
            const RunSource src = runSourceOf(w, skip1, std::min(skip - skip1, w.count2));
            out.points.resize(static_cast<size_t>(runs));
            std::copy_n(base->result.points.begin() + shift, kept, out.points.begin());
            if (!sumRuns(src, kept, runs, runFactor, static_cast<float>(runFactor), off, out.points.data()))
                out = downsampleWindow(w, fromSlot, factor, maxPoints, off); // never in time order after all
        } else {
            out = downsampleWindow(w, fromSlot, factor, maxPoints, off);
        }
    } else {
        out = downsampleWindow(w, fromSlot, factor, maxPoints, off);
    }
    if (n < CACHE_MIN_WINDOW || out.points.size() > CACHE_MAX_POINTS ||
        out.points.size() * CACHE_MIN_REDUCTION > static_cast<size_t>(n))
        return out;
    if (!windowCache)
        windowCache = std::make_unique<WindowCache>();
    // The entry the runs came from is brought up to date; otherwise the least recently used one goes.
    WindowCache::Entry& e = base ? *base
                                 : (windowCache->entries[0].lastUse <= windowCache->entries[1].lastUse
                                        ? windowCache->entries[0]
                                        : windowCache->entries[1]);
    e.valid = true;
    e.revision = r;
    e.from = from;
    e.to = to;
    e.offset = off;
    e.factor = factor;
    e.maxPoints = maxPoints;
    e.lastUse = ++windowCache->clock;
    e.appendsOnly = appendsOnly;
    e.resets = resets;
    e.runFactor = runFactor;
    e.firstRun = firstRun;
    e.result = out;
    return out;
}

namespace {

void normalizePoints(DownsampledBuffer& out, float min, float max)
{
    if (out.points.empty())
        return;
    if (min != max || std::isnan(min) || std::isnan(max)) {
        out.min = min;
        out.max = max;
    } else {
        out.min = out.max = out.points.front().value;
        for (const auto& p : out.points) {
            if (p.value < out.min)
                out.min = p.value;
            if (p.value > out.max)
                out.max = p.value;
        }
    }
    for (auto& p : out.points)
        p.value = (p.value - out.min) / (out.max - out.min);
}

} // namespace

DownsampledBuffer DataBuffer::getNormalizedBufferUnsafe(float from, float to, int factor, int maxPoints, float min,
                                                        float max, DataBuffer* reference)
{
    DownsampledBuffer out = getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
    normalizePoints(out, min, max);
    return out;
}

// Locked reads take the buffer's mutex for the whole computation and, with a reference, the index
// buffer's mutex too (always in that order), since the producer appends to the index buffer.
std::unique_lock<LightMutex> DataBuffer::lockIndex(DataBuffer* reference)
{
    if (!reference || !hasData())
        return {};
    return std::unique_lock(indexFor(reference)->mutex);
}

DownsampledBuffer DataBuffer::getDownsampledBuffer(float from, float to, int factor, int maxPoints,
                                                   DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    return downsampledLocked(from, to, factor, maxPoints, reference);
}

DownsampledBuffer DataBuffer::getDownsampledBuffer(float from, int factor, int maxPoints, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    if (!hasData())
        return {};
    const float to = points[newestSlot()].time + getOffset();
    return downsampledLocked(from, to, factor, maxPoints, reference);
}

DownsampledBuffer DataBuffer::getScaledDownsampledBuffer(float from, float to, int factor, int maxPoints, float scale,
                                                         float scaleOffset, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    DownsampledBuffer out = downsampledLocked(from, to, factor, maxPoints, reference);
    scalePoints(out, scale, scaleOffset);
    return out;
}

DownsampledBuffer DataBuffer::getScaledDownsampledBuffer(float from, int factor, int maxPoints, float scale,
                                                         float scaleOffset, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    if (!hasData())
        return {};
    const float to = points[newestSlot()].time + getOffset();
    DownsampledBuffer out = downsampledLocked(from, to, factor, maxPoints, reference);
    scalePoints(out, scale, scaleOffset);
    return out;
}

DownsampledBuffer DataBuffer::getNormalizedBuffer(float from, float to, int factor, int maxPoints, float min, float max,
                                                  DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    DownsampledBuffer out = downsampledLocked(from, to, factor, maxPoints, reference);
    normalizePoints(out, min, max);
    return out;
}

DataPoint DataBuffer::getDataPointAt(float time, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData())
            return {};
        return indexFor(reference)->getDataPointAt(time, nullptr);
    }
    if (!hasData())
        return {};
    const float off = getOffset();
    DataPoint p = time >= 0.0f ? points[binarySearch(time - off, ROUND_UP)] : lastPoint;
    p.time += off;
    return p;
}

DataPoint DataBuffer::getScaledDataPointAt(float time, float scale, float scaleOffset, DataBuffer* reference)
{
    return scalePoint(getDataPointAt(time, reference), scale, scaleOffset);
}

DataPoint DataBuffer::lastDataLocked(float time, bool penultimate)
{
    const int need = penultimate ? 2 : 1;
    if (!points || maxSize <= 0 || size.load(std::memory_order_relaxed) < need)
        throw std::runtime_error("Buffer too small");
    const float off = getOffset();
    int slot;
    if (time == -1.0f) {
        slot = (tail + maxSize - need) % maxSize;
    } else {
        slot = binarySearch(time - off, ROUND_DOWN);
        if (penultimate && slot != head)
            slot = (slot - 1 + maxSize) % maxSize;
    }
    DataPoint p = points[slot];
    p.time += off;
    return p;
}

DataPoint DataBuffer::getLastData(float time, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData())
            throw std::runtime_error("Buffer too small");
        return indexFor(reference)->getLastData(time, nullptr);
    }
    return lastDataLocked(time, false);
}

DataPoint DataBuffer::getPenultimateData(float time, DataBuffer* reference)
{
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData())
            throw std::runtime_error("Buffer too small");
        return indexFor(reference)->getPenultimateData(time, nullptr);
    }
    return lastDataLocked(time, true);
}
