#include "DataBuffer.h"
#include "KeptWindows.h"

#include "MappedMemory.h"
#include "PageToucher.h"
#include "RingSearch.h"
#include "RunAverages.h"

#include <sys/mman.h>
#include <unistd.h>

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

DataPoint scalePoint(DataPoint p, float scale, float offset)
{
    p.value = p.value * scale + offset;
    p.raw = truncToU32(static_cast<float>(p.raw) * scale) + truncToU32(offset);
    return p;
}

} // namespace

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
