#pragma once
// Ring of fixed-size byte payloads with a time each: the points of a multi-frame signal. Slots and
// payloads share one anonymous mapping, so appends copy bytes and never allocate; points are handed
// out as pointers into the ring.
#include <cstdint>
#include <mutex>

#include "DataPoint.h"

struct ComplexDataPoint {
    uint8_t* payload = nullptr;
    float time = 0.0f; // seconds
};

// Zero-copy window over a ComplexDataBuffer, as FragmentedBuffer is over a DataBuffer.
struct FragmentedComplexBuffer {
    ComplexDataPoint* first = nullptr;
    ComplexDataPoint* base = nullptr;
    int count1 = 0;
    int count2 = 0;
};

class ComplexDataBuffer {
public:
    ComplexDataBuffer(int maxSize, int maxPointSize);
    ~ComplexDataBuffer();
    ComplexDataBuffer(const ComplexDataBuffer&) = delete;
    ComplexDataBuffer& operator=(const ComplexDataBuffer&) = delete;

    // Copies maxPointSize bytes from p.payload; the caller keeps p.payload.
    void addComplexDataPoint(ComplexDataPoint p);
    int getMaxPointSize() const { return maxPointSize; }
    int getMaxSize() const { return maxSize; }
    int getSize() const { return size; }
    int binarySearch(float time, RoundingMode mode) const;
    FragmentedComplexBuffer getFullComplexBuffer();
    ComplexDataPoint getComplexDataPointAt(float time);

    // Loader interface: for a buffer no other thread uses yet.
    void setComplexSizeUnsafe(int n) { size = n; }
    void setComplexHeadUnsafe(int n);
    void setComplexTailUnsafe(int n);
    void setComplexMaxSizeUnsafe(int n) { maxSize = n; }
    void setComplexDataPointUnsafe(int slot, float time, const uint8_t* payload);

    // Writes every point, oldest first, as its time (4 bytes, as stored) followed by its payload,
    // under the lock. Returns the number of points held; writes nothing when that is more than
    // `capacity`.
    int copyPoints(uint8_t* out, int capacity);

private:
    ComplexDataPoint* points = nullptr;
    uint8_t* payloads = nullptr;
    ComplexDataPoint lastPoint;
    int size = 0;
    int maxSize = 0;
    int maxPointSize = 0;
    int head = 0;
    int tail = 0;
    std::mutex mutex;
    size_t mappedBytes = 0;
    int mappedSlots = 0; // what the mapping holds, whatever the loader sets maxSize to
};
