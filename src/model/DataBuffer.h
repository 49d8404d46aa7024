#pragma once
// Fixed-capacity ring of samples of one signal in one acquisition.
//
// The live producer appends while the interface reads every frame, so reads come in three shapes:
// zero-copy windows over the ring (FragmentedBuffer), copied and reduced windows for drawing
// (DownsampledBuffer, optionally scaled or normalised), and single points at a time. Stored times are
// non-decreasing from the oldest point round to the newest; reads report display times (stored time
// plus `offset`). A buffer can also carry an index buffer: its own samples keyed by the running value
// of another buffer (the reference), so a signal can be drawn against another signal instead of time.
//
// Locking: appends and every read of points take `mutex`, except the Unsafe family, getFullBuffer and
// the plain accessors. Zero-copy windows stay valid until the buffer is resized or destroyed.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "LightMutex.h"
#include "PageToucher.h"

#include "DataPoint.h"

class alignas(64) DataBuffer {
public:
    explicit DataBuffer(int points);
    ~DataBuffer();
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    void resizeTo(int points);
    void eraseBuffer();

    void addDataPoint(const DataPoint& p) { addDataPoint(p.raw, p.value, p.time); }
    // The same from its fields: a 12-byte point passed as one is split over an integer and a vector
    // register (or read back from memory), assembled through the stack, and the load stalls on the
    // stores that made it; fields in registers do not.
    void addDataPoint(uint32_t raw, float value, float time);
    // For a producer that appends to many buffers in turn, whose next append to this one comes when
    // its lines have left the cache: start fetching, for writing, the part of the object that
    // addDataPoint touches (lock word, write position, index links) ...
    void prefetchObject() const
    {
        __builtin_prefetch(this, 1, 3);
        __builtin_prefetch(reinterpret_cast<const char*>(&indexReference), 1, 3);
    }
    // ... and, once that has arrived, the slot the append will write. Without it the append's store
    // misses, and the lock's release, which waits for every earlier store, stalls on memory.
    void prefetchNextSlot() const { __builtin_prefetch(nextSlot.load(std::memory_order_relaxed), 1, 3); }
    bool isEmpty() const { return size.load(std::memory_order_relaxed) == 0; }
    int getMaxSize() const { return maxSize; }
    int getSize() const { return size.load(std::memory_order_relaxed); }
    void setColor(Color4 c) { color = c; }
    Color4 getColor() const { return color; }
    void setOffset(float o) { offset.store(o, std::memory_order_relaxed); }
    float getOffset() const { return offset.load(std::memory_order_relaxed); }

    // Loader interface: the caller guarantees no other thread appends meanwhile.
    void setDataPointUnsafe(int slot, float time, float value, unsigned int raw);
    // Reads ring slot `slot` as stored when it lies below the capacity; otherwise leaves the outputs alone.
    void getDataPointUnsafe(int slot, float* time, float* value, unsigned int* raw) const;
    // The point that reads of the newest value return, for a loader that knows it without scanning.
    void setLastDataPointUnsafe(float time, float value, unsigned int raw) { lastPoint = {raw, value, time}; }
    void setSizeUnsafe(int n)
    {
        size.store(n, std::memory_order_relaxed);
        changedUnsafe();
    }
    void setHeadUnsafe(int n);
    void setTailUnsafe(int n);
    void setMaxSizeUnsafe(int n)
    {
        maxSize = n;
        changedUnsafe();
    }
    // The capacity a buffer made for `points` points has (whole pages of slots).
    static int capacityFor(int points);
    bool hasStorage() const { return points != nullptr; }
    // The slots from the start of the storage, for a loader that fills a buffer nobody reads yet.
    DataPoint* slotsUnsafe()
    {
        changedUnsafe();
        return points;
    }
    // Backs the first `points` slots with memory now, for a loader about to fill them.
    void backSlotsUnsafe(int points);
    // For a loader that will fill at least the first `points` slots: the memory backing them,
    // when it comes, comes in huge pages where it can (see MappedMemory.h); no slot beyond them is
    // backed on that account.
    void preferHugePagesUnsafe(int points);
    // Lowers the capacity to what a buffer made for `points` points has and gives the memory of
    // the slots beyond back to the system.
    void trimToUnsafe(int points);
    void updateLastDataPoint();
    DataPoint getLastPointUnsafe() const { return lastPoint; }
    // Copies every point, oldest first and as stored, under the lock, so a producer appending
    // meanwhile cannot tear the copy. Returns the number of points held; copies nothing when that
    // is more than `capacity` (the caller then retries with room for them).
    int copyPoints(DataPoint* out, int capacity);

    FragmentedBuffer getFullBuffer(DataBuffer* reference);
    FragmentedBuffer getDataBuffer(float from, float to, DataBuffer* reference);
    FragmentedBuffer getDataBuffer(float from, DataBuffer* reference);

    DownsampledBuffer getDownsampledBuffer(float from, float to, int factor, int maxPoints, DataBuffer* reference);
    DownsampledBuffer getDownsampledBuffer(float from, int factor, int maxPoints, DataBuffer* reference);
    DownsampledBuffer getScaledDownsampledBuffer(float from, float to, int factor, int maxPoints, float scale,
                                                 float offset, DataBuffer* reference);
    DownsampledBuffer getScaledDownsampledBuffer(float from, int factor, int maxPoints, float scale, float offset,
                                                 DataBuffer* reference);
    DownsampledBuffer getNormalizedBuffer(float from, float to, int factor, int maxPoints, float min, float max,
                                          DataBuffer* reference);

    DataPoint getDataPointAt(float time, DataBuffer* reference);
    DataPoint getScaledDataPointAt(float time, float scale, float offset, DataBuffer* reference);
    DataPoint getLastData(float time, DataBuffer* reference);
    DataPoint getPenultimateData(float time, DataBuffer* reference);

    int binarySearch(float time, RoundingMode mode) const;

    // Unlocked bodies of the reads above.
    FragmentedBuffer getDataBufferUnsafe(float from, float to, int* fromSlot, int* toSlot, int factor,
                                         DataBuffer* reference);
    DownsampledBuffer getDownsampledBufferUnsafe(float from, float to, int factor, int maxPoints,
                                                 DataBuffer* reference);
    DownsampledBuffer getNormalizedBufferUnsafe(float from, float to, int factor, int maxPoints, float min, float max,
                                                DataBuffer* reference);
    // Every point oldest first as {stored time, running maximum of the values, raw}.
    DownsampledBuffer getFullMonotonicBufferUnsafe() const;

    void buildIndex(DataBuffer* reference);
    void updateIndex(DataPoint p);
    // Forgets the index buffer when it was built against one of `references`, which are about to
    // be released; a later read naming a reference builds a new one. The caller makes sure no
    // append of this buffer is between its ring update and its index update meanwhile (the store
    // holds its mutex around every live append).
    void dropIndexOn(const std::vector<const DataBuffer*>& references);

    // Inspection for tests and the recorders.
    int getHead() const { return head; }
    int getTail() const { return tail; }
    DataBuffer* getIndexBuffer() const { return indexBuffer.get(); }
    DataBuffer* getIndexReference() const { return indexReference; }

private:
    // The last reduced windows read without a reference, kept while nothing they depend on changes.
    struct KeptWindows;
    void mapStorage(int points);
    void touch() { revision.store(revision.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    // The ring emptied (erased, remapped): appends count afresh from slot 0.
    void emptied()
    {
        touch();
        ++resets;
        appendsSinceReset = 0;
        appendsInOrder = true;
    }
    // Points written other than by appending: slots no longer follow append numbers until emptied.
    void changedUnsafe()
    {
        touch();
        ++resets;
        appendsInOrder = false;
    }
    // The downsampled window of the locked reads (caller holds `mutex`), from the cache when it has it.
    DownsampledBuffer downsampledLocked(float from, float to, int factor, int maxPoints, DataBuffer* reference);
    DownsampledBuffer downsampleUnsafe(float from, float to, int factor, int maxPoints, DataBuffer* reference,
                                       int* windowPoints);
    void releaseStorage();
    // The first pass's backing of the ring up to write end `end`; see addDataPoint.
    void backFor(size_t end);
    // Makes sure the page toucher no longer reads this buffer's storage (before it is unmapped).
    void forgetToucher();
    bool hasData() const { return points != nullptr && maxSize > 0 && size.load(std::memory_order_relaxed) > 0; }
    int newestSlot() const { return (tail + maxSize - 1) % maxSize; }
    // Rebuilds the index buffer when `reference` is not the one it was built for; caller holds `mutex`.
    DataBuffer* indexFor(DataBuffer* reference);
    std::unique_lock<LightMutex> lockIndex(DataBuffer* reference);
    // Takes `mutex` with the index buffer for `reference` built (none needed without a reference
    // or without points).
    std::unique_lock<LightMutex> lockWithIndex(DataBuffer* reference);
    void buildIndexFrom(DataBuffer* reference, const DownsampledBuffer& monotonic);
    FragmentedBuffer zeroCopyWindowLocked(float from, float to, DataBuffer* reference);
    DataPoint lastDataLocked(float time, bool penultimate);
    static void appendIndexPoint(const std::shared_ptr<DataBuffer>& index, DataBuffer* reference, float offset,
                                 DataPoint p);

    // What an append touches, together at the front of the object.
    LightMutex mutex;
    DataPoint* points = nullptr;
    DataPoint lastPoint;
    std::atomic<int> size{0};
    int maxSize = 0;
    int head = 0;
    int tail = 0;
    // Counts every change of the points held: appends, erasing, remapping and the loader's writes. Its
    // writers never run at the same time (appends and erasing under the lock, the loader with nobody
    // appending), so a plain increment serves; readers compare it under the lock.
    std::atomic<uint64_t> revision{0};
    // Appends since the ring was last emptied, and whether all of them came in time order (no NaN
    // time) with nothing written otherwise: then append number k sits in slot k mod maxSize and a
    // reduced window's runs are fixed by append numbers, which lets a kept window serve the next one.
    // `resets` counts the emptyings and other writes, so a kept window knows its numbering still holds.
    // Changed by the same writers as `revision`, read under the lock.
    uint64_t appendsSinceReset = 0;
    uint64_t resets = 0;
    bool appendsInOrder = true;
    // How much of the mapping the appends have backed with pages so far, and the write end past
    // which an append next backs more or asks the page toucher for more (see backFor).
    size_t backedBytes = 0;
    size_t backingCheck = 0;
    // Where the next append writes; only a hint for prefetchNextSlot (which never faults), so it is
    // written without the lock's order and may be stale after a remap.
    std::atomic<const DataPoint*> nextSlot{nullptr};
    // Shared so that an index update in flight on the producer keeps the buffer it started on alive
    // while a read on the interface thread replaces it.
    std::shared_ptr<DataBuffer> indexBuffer;
    DataBuffer* indexReference = nullptr;

    Color4 color;
    std::atomic<float> offset{0.0f};
    size_t mappedBytes = 0;
    std::unique_ptr<KeptWindows> keptWindows; // made by the first window worth keeping
    // The pages the page toucher backs and touches ahead of the appends on their first pass.
    PageToucher::Stretch ahead;
    bool askedToucher = false; // so that buffers that never asked skip forgetting
};
