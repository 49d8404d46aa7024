#include "DataBuffer.h"

#include "MappedMemory.h"
#include "RingSearch.h"

#include <sys/mman.h>
#include <unistd.h>
#include <emmintrin.h>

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

// Float to unsigned 32-bit as "truncate toward zero, keep the low 32 bits"; values that no integer
// holds give 0 rather than undefined behaviour.
uint32_t truncToU32(float f) {
    // The conversion to int64 truncates toward zero; NaN and out-of-range values fail the test.
    if (!(f > -9.0e18f && f < 9.0e18f)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(f));
}

// The per-point quotients of a run average, four points at a time. Each lane is the same IEEE
// division as the scalar one, so the results are bit for bit those of a plain loop; only the
// throughput differs (the divisions dominate downsampling).
void quotients(const DataPoint* p, int m, float addOffset, float f, float* tq, float* vq, float* rq) {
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
__attribute__((noinline)) int accumulate(const DataPoint* p, int m, float guard, int factor, const float* tq, const float* vq,
               const float* rq, RunSums& sums, DownsampledPoint* finished) {
    float ts = sums.time, vs = sums.value, rs = sums.raw;
    int run = sums.count;
    int done = 0;
    for (int j = 0; j < m; ++j) {
        const float st = p[j].time;
        if (firstSegment ? st > guard : st < guard) continue;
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

// Averages runs of `factor` points of a located window. Runs start at ring slots that are multiples
// of the factor, so a window that scrolls keeps its runs (no flicker); the trailing partial run is
// dropped. Points that break time order at the seam of the two segments are passed over.
DownsampledBuffer downsampleWindow(const FragmentedBuffer& w, int fromSlot, int factor, int maxPoints,
                                   float addOffset) {
    DownsampledBuffer out;
    const int n = w.count1 + w.count2;
    if (n <= 0 || factor <= 0) return out;
    if (maxPoints > 0 && n > 2 * maxPoints) factor = std::max(factor, n / maxPoints);
    const int skip = fromSlot % factor == 0 ? 0 : factor - fromSlot % factor;
    out.points.reserve(static_cast<size_t>(n / factor) + 1);

    const float f = static_cast<float>(factor);
    RunSums sums;
    constexpr int block = 256;
    float tq[block], vq[block], rq[block];
    DownsampledPoint finished[block];

    // The first `skip` points of the window (over both segments) are passed over.
    const int skip1 = std::min(skip, w.count1);
    const int skip2 = std::min(skip - skip1, w.count2);

    auto walk = [&]<bool firstSegment>(const DataPoint* seg, int count, int skipped) {
        if (count <= 0) return;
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

void scalePoints(DownsampledBuffer& b, float scale, float offset) {
    const uint32_t rawOffset = truncToU32(offset);
    for (auto& p : b.points) {
        p.value = p.value * scale + offset;
        p.raw = truncToU32(static_cast<float>(p.raw) * scale) + rawOffset;
    }
}

DataPoint scalePoint(DataPoint p, float scale, float offset) {
    p.value = p.value * scale + offset;
    p.raw = truncToU32(static_cast<float>(p.raw) * scale) + truncToU32(offset);
    return p;
}

}  // namespace

DataBuffer::DataBuffer(int n) { mapStorage(n); }

DataBuffer::~DataBuffer() {
    releaseStorage();
    indexBuffer.reset();
}

int DataBuffer::capacityFor(int n) {
    // A size from a workspace or a DBC comment may be anything: no points for n <= 0, and at most
    // what a signed 32-bit byte count can address, so maxSize * 12 never overflows.
    if (n <= 0) return 0;
    const size_t page = systemPageSize();
    const size_t maxBytes = (static_cast<size_t>(INT_MAX) / page) * page;
    size_t bytes = std::min(static_cast<size_t>(n) * sizeof(DataPoint), maxBytes);
    bytes = (bytes + page - 1) / page * page;
    return static_cast<int>(bytes / sizeof(DataPoint));
}

void DataBuffer::backSlotsUnsafe(int n) {
    if (!points || n <= 0) return;
    prefault(points, static_cast<size_t>(std::min(n, maxSize)) * sizeof(DataPoint));
}

void DataBuffer::trimToUnsafe(int n) {
    const int capacity = capacityFor(n);
    if (capacity >= maxSize) return;
    maxSize = capacity;
    if (!points) return;
    const size_t page = systemPageSize();
    const size_t keep = (static_cast<size_t>(capacity) * sizeof(DataPoint) + page - 1) / page * page;
    if (keep >= mappedBytes) return;
    // Shrunk in place: the slots beyond go back to the system, memory and address space alike.
    if (mremap(points, mappedBytes, keep, 0) != MAP_FAILED)
        mappedBytes = keep;
    else
        madvise(reinterpret_cast<char*>(points) + keep, mappedBytes - keep, MADV_DONTNEED);
}

void DataBuffer::mapStorage(int n) {
    points = nullptr;
    maxSize = 0;
    mappedBytes = 0;
    backedBytes = 0;
    size.store(0, std::memory_order_relaxed);
    head = tail = 0;
    offset.store(0.0f, std::memory_order_relaxed);
    maxSize = capacityFor(n);
    if (maxSize == 0) return;
    const size_t page = systemPageSize();
    const size_t bytes = (static_cast<size_t>(maxSize) * sizeof(DataPoint) + page - 1) / page * page;
    void* mem = mapAnonymous(bytes);
    if (mem == MAP_FAILED) return;  // capacity stays computed; every read sees an empty buffer
    points = static_cast<DataPoint*>(mem);
    mappedBytes = bytes;
}

void DataBuffer::releaseStorage() {
    // Unmap what was mapped, not what maxSize says now: a loader may have lowered maxSize.
    if (points) munmap(points, mappedBytes);
    points = nullptr;
    mappedBytes = 0;
}

void DataBuffer::resizeTo(int n) {
    std::lock_guard lock(mutex);
    releaseStorage();
    indexBuffer.reset();
    indexReference = nullptr;
    mapStorage(n);
}

void DataBuffer::eraseBuffer() {
    std::lock_guard lock(mutex);
    head = tail = 0;
    size.store(0, std::memory_order_relaxed);
    if (indexBuffer) indexBuffer->eraseBuffer();
}

void DataBuffer::addDataPoint(DataPoint p) {
    // Locked and released by hand: nothing in between throws, and the producer's common case (no
    // index buffer) then pays for no shared pointer.
    mutex.lock();
    if (!points || maxSize <= 0) {  // checked under the lock: resizeTo remaps
        mutex.unlock();
        return;
    }
    const size_t end = (static_cast<size_t>(tail) + 1) * sizeof(DataPoint);
    if (end > backedBytes) {
        // First pass through the ring: back the next stretch of it before writing there.
        const size_t from = end - sizeof(DataPoint);
        const size_t to = std::min(mappedBytes, std::max(from, backedBytes) + BACKING_STEP);
        prefault(reinterpret_cast<char*>(points) + from, to - from);
        backedBytes = to;
    }
    lastPoint = p;
    points[tail] = p;
    if (++tail == maxSize) tail = 0;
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

void DataBuffer::updateIndex(DataPoint p) {
    std::shared_ptr<DataBuffer> index;
    DataBuffer* reference = nullptr;
    {
        std::lock_guard lock(mutex);
        index = indexBuffer;
        reference = indexReference;
    }
    if (index && reference) appendIndexPoint(index, reference, getOffset(), p);
}

void DataBuffer::dropIndexOn(const std::vector<const DataBuffer*>& references) {
    std::lock_guard lock(mutex);
    if (!indexReference || std::find(references.begin(), references.end(), indexReference) == references.end())
        return;
    indexBuffer.reset();
    indexReference = nullptr;
}

void DataBuffer::appendIndexPoint(const std::shared_ptr<DataBuffer>& index, DataBuffer* reference, float offset,
                                  DataPoint p) {
    const DataPoint r = reference->getDataPointAt(p.time + offset, nullptr);
    index->addDataPoint({p.raw, p.value, r.value});
}

void DataBuffer::setDataPointUnsafe(int slot, float time, float value, unsigned int raw) {
    if (!points || slot < 0 || slot >= maxSize) return;
    points[slot] = {raw, value, time};
}

void DataBuffer::getDataPointUnsafe(int slot, float* time, float* value, unsigned int* raw) const {
    if (!points || slot < 0 || slot >= maxSize) return;
    const DataPoint p = points[slot];
    if (time) *time = p.time;
    if (value) *value = p.value;
    if (raw) *raw = p.raw;
}

int DataBuffer::copyPoints(DataPoint* out, int capacity) {
    std::lock_guard lock(mutex);
    if (!hasData()) return 0;
    const int n = size.load(std::memory_order_relaxed);
    if (n > capacity) return n;
    const int first = std::min(n, maxSize - head);
    std::memcpy(out, points + head, static_cast<size_t>(first) * sizeof(DataPoint));
    std::memcpy(out + first, points, static_cast<size_t>(n - first) * sizeof(DataPoint));
    return n;
}

void DataBuffer::setHeadUnsafe(int n) {
    if (maxSize > 0) head = ((n % maxSize) + maxSize) % maxSize;
}

void DataBuffer::setTailUnsafe(int n) {
    if (maxSize > 0) tail = ((n % maxSize) + maxSize) % maxSize;
}

void DataBuffer::updateLastDataPoint() {
    if (hasData()) lastPoint = points[newestSlot()];
}

int DataBuffer::binarySearch(float t, RoundingMode mode) const {
    return ringBinarySearch([this](int slot) { return points[slot].time; }, head,
                            size.load(std::memory_order_relaxed), maxSize, t, mode);
}

DataBuffer* DataBuffer::indexFor(DataBuffer* reference) {
    if (reference != indexReference || !indexBuffer) buildIndex(reference);
    return indexBuffer.get();
}

// Lock order: a buffer's mutex is never held while another signal's buffer is locked; only its own
// index buffer's mutex (a leaf) may be taken inside it. So the reference's ring is copied before
// this buffer's mutex is taken, and the index is built from that copy under it. Two graphs that
// draw A against B and B against A then never wait for each other.
std::unique_lock<LightMutex> DataBuffer::lockWithIndex(DataBuffer* reference) {
    std::unique_lock lock(mutex);
    if (!reference || !hasData() || (reference == indexReference && indexBuffer)) return lock;
    lock.unlock();
    DownsampledBuffer monotonic;
    if (reference != this) {
        std::lock_guard refLock(reference->mutex);
        monotonic = reference->getFullMonotonicBufferUnsafe();
    }
    lock.lock();
    // Another reader may have built the index meanwhile; the copy is then not needed.
    if (!hasData() || (reference == indexReference && indexBuffer)) return lock;
    buildIndexFrom(reference, reference == this ? getFullMonotonicBufferUnsafe() : monotonic);
    return lock;
}

void DataBuffer::buildIndex(DataBuffer* reference) {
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

void DataBuffer::buildIndexFrom(DataBuffer* reference, const DownsampledBuffer& monotonic) {
    indexBuffer.reset();
    auto index = std::make_shared<DataBuffer>(maxSize);
    indexReference = reference;
    const float inf = std::numeric_limits<float>::infinity();
    const DownsampledBuffer own = getDownsampledBufferUnsafe(-inf, inf, 1, 0, nullptr);

    size_t j = 0;
    const size_t refCount = monotonic.points.size();
    for (const DownsampledPoint& p : own.points) {
        if (j >= refCount) break;
        while (j < refCount && monotonic.points[j].time <= p.time) ++j;
        if (j == 0) continue;  // older than every reference point
        index->addDataPoint({p.raw, p.value, monotonic.points[j - 1].value});
    }
    indexBuffer = std::move(index);
}

DownsampledBuffer DataBuffer::getFullMonotonicBufferUnsafe() const {
    DownsampledBuffer out;
    const int n = size.load(std::memory_order_relaxed);
    if (!points || maxSize <= 0 || n <= 0) return out;
    out.points.reserve(static_cast<size_t>(n));
    float runningMax = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i) {
        const DataPoint& p = points[(head + i) % maxSize];
        if (p.value > runningMax) runningMax = p.value;
        out.points.push_back({p.time, runningMax, p.raw});
    }
    return out;
}

FragmentedBuffer DataBuffer::getFullBuffer(DataBuffer* reference) {
    if (reference) {
        DataBuffer* index;
        {
            auto lock = lockWithIndex(reference);
            if (!hasData()) return {};
            index = indexFor(reference);
        }
        return index->getFullBuffer(nullptr);
    }
    if (!hasData()) return {};
    const int n = size.load(std::memory_order_relaxed);
    return {points + head, points, n - head, head < tail ? 0 : tail};
}

FragmentedBuffer DataBuffer::getDataBufferUnsafe(float from, float to, int* fromSlot, int* toSlot, int,
                                                 DataBuffer* reference) {
    if (!hasData()) return {};
    DataBuffer* b = reference ? indexFor(reference) : this;
    if (!b->hasData()) return {};
    const float off = b->getOffset();
    const int fs = b->binarySearch(from - off, ROUND_DOWN);
    const int ts = b->binarySearch(to - off, ROUND_UP);
    if (fromSlot) *fromSlot = fs;
    if (toSlot) *toSlot = ts;
    if (ts >= fs) return {b->points + fs, b->points, ts - fs + 1, 0};
    return {b->points + fs, b->points, b->getSize() - fs, ts + 1};
}

FragmentedBuffer DataBuffer::zeroCopyWindowLocked(float from, float to, DataBuffer* reference) {
    if (!hasData()) return {};
    DataBuffer* b = reference ? indexFor(reference) : this;
    std::unique_lock<LightMutex> indexLock;
    if (b != this) indexLock = std::unique_lock(b->mutex);
    if (!b->hasData()) return {};
    const float off = b->getOffset();
    const int fs = b->binarySearch(from - off, ROUND_DOWN);
    const int ts = b->binarySearch(to - off, ROUND_UP);
    // The point found for `to` is not part of a zero-copy window.
    if (ts >= fs) return {b->points + fs, b->points, ts - fs, 0};
    return {b->points + fs, b->points, b->getSize() - fs, ts};
}

FragmentedBuffer DataBuffer::getDataBuffer(float from, float to, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    return zeroCopyWindowLocked(from, to, reference);
}

FragmentedBuffer DataBuffer::getDataBuffer(float from, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    if (!hasData()) return {};
    return zeroCopyWindowLocked(from, points[newestSlot()].time + getOffset(), reference);
}

DownsampledBuffer DataBuffer::getDownsampledBufferUnsafe(float from, float to, int factor, int maxPoints,
                                                         DataBuffer* reference) {
    if (!hasData() || factor <= 0) return {};
    int fromSlot = 0, toSlot = 0;
    const FragmentedBuffer w = getDataBufferUnsafe(from, to, &fromSlot, &toSlot, factor, reference);
    return downsampleWindow(w, fromSlot, factor, maxPoints, getOffset());
}

DownsampledBuffer DataBuffer::getNormalizedBufferUnsafe(float from, float to, int factor, int maxPoints, float min,
                                                        float max, DataBuffer* reference) {
    DownsampledBuffer out = getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
    if (out.points.empty()) return out;
    if (min != max || std::isnan(min) || std::isnan(max)) {
        out.min = min;
        out.max = max;
    } else {
        out.min = out.max = out.points.front().value;
        for (const auto& p : out.points) {
            if (p.value < out.min) out.min = p.value;
            if (p.value > out.max) out.max = p.value;
        }
    }
    for (auto& p : out.points) p.value = (p.value - out.min) / (out.max - out.min);
    return out;
}

// Locked reads take the buffer's mutex for the whole computation and, with a reference, the index
// buffer's mutex too (always in that order), since the producer appends to the index buffer.
std::unique_lock<LightMutex> DataBuffer::lockIndex(DataBuffer* reference) {
    if (!reference || !hasData()) return {};
    return std::unique_lock(indexFor(reference)->mutex);
}

DownsampledBuffer DataBuffer::getDownsampledBuffer(float from, float to, int factor, int maxPoints,
                                                   DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    return getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
}

DownsampledBuffer DataBuffer::getDownsampledBuffer(float from, int factor, int maxPoints, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    if (!hasData()) return {};
    const float to = points[newestSlot()].time + getOffset();
    return getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
}

DownsampledBuffer DataBuffer::getScaledDownsampledBuffer(float from, float to, int factor, int maxPoints, float scale,
                                                         float scaleOffset, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    DownsampledBuffer out = getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
    scalePoints(out, scale, scaleOffset);
    return out;
}

DownsampledBuffer DataBuffer::getScaledDownsampledBuffer(float from, int factor, int maxPoints, float scale,
                                                         float scaleOffset, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    if (!hasData()) return {};
    const float to = points[newestSlot()].time + getOffset();
    DownsampledBuffer out = getDownsampledBufferUnsafe(from, to, factor, maxPoints, reference);
    scalePoints(out, scale, scaleOffset);
    return out;
}

DownsampledBuffer DataBuffer::getNormalizedBuffer(float from, float to, int factor, int maxPoints, float min,
                                                  float max, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    auto indexLock = lockIndex(reference);
    return getNormalizedBufferUnsafe(from, to, factor, maxPoints, min, max, reference);
}

DataPoint DataBuffer::getDataPointAt(float time, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData()) return {};
        return indexFor(reference)->getDataPointAt(time, nullptr);
    }
    if (!hasData()) return {};
    const float off = getOffset();
    DataPoint p = time >= 0.0f ? points[binarySearch(time - off, ROUND_UP)] : lastPoint;
    p.time += off;
    return p;
}

DataPoint DataBuffer::getScaledDataPointAt(float time, float scale, float scaleOffset, DataBuffer* reference) {
    return scalePoint(getDataPointAt(time, reference), scale, scaleOffset);
}

DataPoint DataBuffer::lastDataLocked(float time, bool penultimate) {
    const int need = penultimate ? 2 : 1;
    if (!points || maxSize <= 0 || size.load(std::memory_order_relaxed) < need)
        throw std::runtime_error("Buffer too small");
    const float off = getOffset();
    int slot;
    if (time == -1.0f) {
        slot = (tail + maxSize - need) % maxSize;
    } else {
        slot = binarySearch(time - off, ROUND_DOWN);
        if (penultimate && slot != head) slot = (slot - 1 + maxSize) % maxSize;
    }
    DataPoint p = points[slot];
    p.time += off;
    return p;
}

DataPoint DataBuffer::getLastData(float time, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData()) throw std::runtime_error("Buffer too small");
        return indexFor(reference)->getLastData(time, nullptr);
    }
    return lastDataLocked(time, false);
}

DataPoint DataBuffer::getPenultimateData(float time, DataBuffer* reference) {
    auto lock = lockWithIndex(reference);
    if (reference) {
        if (!hasData()) throw std::runtime_error("Buffer too small");
        return indexFor(reference)->getPenultimateData(time, nullptr);
    }
    return lastDataLocked(time, true);
}
