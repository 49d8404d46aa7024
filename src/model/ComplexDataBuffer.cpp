/*
 * Keeps timed payloads in a ring laid out in one mapping: first the array of slots, then the
 * payload bytes, those of slot i at i * maxPointSize. Appends write at tail and, once the ring is
 * full, push head on past the overwritten oldest point. Appends, look-ups by time and copyPoints
 * take the mutex; binarySearch, getFullComplexBuffer and the Unsafe setters do not.
 */
#include "ComplexDataBuffer.h"

#include "RingSearch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>

ComplexDataBuffer::ComplexDataBuffer(int slots, int pointSize)
{
    if (slots <= 0 || pointSize < 0)
        return;
    // Computed in 64 bits: capacity times point size easily passes 2^31 for a large image.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const unsigned __int128 wanted =
        static_cast<unsigned __int128>(slots) * (sizeof(ComplexDataPoint) + static_cast<size_t>(pointSize));
    // Half the range leaves room for rounding up to a page: 100 slots of 50 bytes need 100 * (16 +
    // 50) = 6600 bytes, which become 8192 with 4 KB pages.
    if (wanted > std::numeric_limits<size_t>::max() / 2)
        return;
    size_t bytes = static_cast<size_t>(wanted);
    bytes = (bytes + page - 1) / page * page;
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return; // stays empty and refuses points
    points = static_cast<ComplexDataPoint*>(mem);
    payloads = static_cast<uint8_t*>(mem) + static_cast<size_t>(slots) * sizeof(ComplexDataPoint);
    mappedBytes = bytes;
    maxSize = slots;
    mappedSlots = slots;
    maxPointSize = pointSize;
}

ComplexDataBuffer::~ComplexDataBuffer()
{
    if (points)
        munmap(points, mappedBytes);
}

void ComplexDataBuffer::addComplexDataPoint(ComplexDataPoint p)
{
    std::lock_guard lock(mutex);
    if (!points || maxSize <= 0 || maxSize > mappedSlots)
        return;
    uint8_t* dst = payloads + static_cast<size_t>(tail) * static_cast<size_t>(maxPointSize);
    if (p.payload && maxPointSize > 0)
        std::memcpy(dst, p.payload, static_cast<size_t>(maxPointSize));
    points[tail] = {dst, p.time};
    lastPoint = points[tail];
    tail = (tail + 1) % maxSize;
    if (size < maxSize)
        ++size;
    else
        head = (head + 1) % maxSize;
}

int ComplexDataBuffer::binarySearch(float t, RoundingMode mode) const
{
    return ringBinarySearch([this](int slot) { return points[slot].time; }, head, size, maxSize, t, mode);
}

FragmentedComplexBuffer ComplexDataBuffer::getFullComplexBuffer()
{
    if (!points || size <= 0)
        return {};
    // Appends leave head at 0 until the ring is full; then, with 8 slots and head = tail = 3, the
    // parts are slots 3 to 7 and 0 to 2.
    return {points + head, points, size - head, head < tail ? 0 : tail};
}

ComplexDataPoint ComplexDataBuffer::getComplexDataPointAt(float time)
{
    std::lock_guard lock(mutex);
    if (!points || size <= 0)
        return {};
    // A negative time asks for the newest append. The payload returned points into the ring, so a
    // later append can overwrite it.
    if (time >= 0.0f)
        return points[binarySearch(time, ROUND_UP)];
    return lastPoint;
}

void ComplexDataBuffer::setComplexHeadUnsafe(int n)
{
    // Wraps by the current maxSize, so a changed maxSize has to be set first; with 8 slots, -1
    // becomes 7.
    if (maxSize > 0)
        head = ((n % maxSize) + maxSize) % maxSize; // never a negative slot
}

void ComplexDataBuffer::setComplexTailUnsafe(int n)
{
    if (maxSize > 0)
        tail = ((n % maxSize) + maxSize) % maxSize;
}

void ComplexDataBuffer::setComplexDataPointUnsafe(int slot, float time, const uint8_t* payload)
{
    // A loader may have set maxSize above what was mapped, hence both bounds.
    if (!points || slot < 0 || slot >= maxSize || slot >= mappedSlots)
        return;
    uint8_t* dst = payloads + static_cast<size_t>(slot) * static_cast<size_t>(maxPointSize);
    if (payload && maxPointSize > 0)
        std::memcpy(dst, payload, static_cast<size_t>(maxPointSize));
    points[slot] = {dst, time};
}

int ComplexDataBuffer::copyPoints(uint8_t* out, int capacity)
{
    std::lock_guard lock(mutex);
    if (!points || size <= 0 || maxSize <= 0 || maxSize > mappedSlots)
        return 0;
    if (size > capacity)
        return size;
    const size_t payload = maxPointSize > 0 ? static_cast<size_t>(maxPointSize) : 0;
    for (int i = 0; i < size; ++i) {
        const ComplexDataPoint& p = points[(head + i) % maxSize];
        std::memcpy(out, &p.time, sizeof(float));
        // A slot not yet written has a null payload; its bytes in `out` stay as they were, but the
        // stride is kept.
        if (payload && p.payload)
            std::memcpy(out + sizeof(float), p.payload, payload);
        out += sizeof(float) + payload;
    }
    return size;
}
