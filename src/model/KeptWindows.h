#pragma once
// The reduced windows a DataBuffer keeps between reads (only DataBuffer's own files include this).
#include "DataBuffer.h"

#include <cstddef>
#include <cstdint>

// A whole-run view reads the same long windows every frame; keeping the reduced window saves walking
// the whole window again. An entry is current while the buffer's revision, the window, the factor, the
// point budget and the buffer's display offset are those it was made with (a recording, live data
// paused). While live data arrive in time order, an entry also lends its runs to the next read of the
// moved window, which then sums only its new runs (see downsampledLocked). Two entries, so a signal
// drawn in two graphs does not evict itself every frame.
struct DataBuffer::KeptWindows {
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
