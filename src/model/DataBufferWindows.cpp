#include "DataBuffer.h"
#include "KeptWindows.h"
#include "RunAverages.h"

#include <algorithm>
#include <cmath>

using namespace run_averages;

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
    if (keptWindows) {
        for (KeptWindows::Entry& e : keptWindows->entries)
            if (e.matches(r, from, to, off, factor, maxPoints)) {
                e.lastUse = ++keptWindows->clock;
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
    KeptWindows::Entry* base = nullptr; // a kept window whose runs this one shares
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
        if (keptWindows) {
            for (KeptWindows::Entry& e : keptWindows->entries)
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
    if (!keptWindows)
        keptWindows = std::make_unique<KeptWindows>();
    // The entry the runs came from is brought up to date; otherwise the least recently used one goes.
    KeptWindows::Entry& e = base ? *base
                                 : (keptWindows->entries[0].lastUse <= keptWindows->entries[1].lastUse
                                        ? keptWindows->entries[0]
                                        : keptWindows->entries[1]);
    e.valid = true;
    e.revision = r;
    e.from = from;
    e.to = to;
    e.offset = off;
    e.factor = factor;
    e.maxPoints = maxPoints;
    e.lastUse = ++keptWindows->clock;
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
