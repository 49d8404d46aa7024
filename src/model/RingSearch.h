#pragma once
#include "DataPoint.h"

// Binary search over the times of a ring of `size` points starting at slot `head`, times
// non-decreasing from the oldest point. Returns a ring slot: ROUND_DOWN the newest point at or before
// `t` (the oldest when all are later), ROUND_UP the oldest at or after `t` (the newest when all are
// earlier); an exact time returns that point in both modes. A NaN time ends at the newest point.
// `timeAt(slot)` reads a slot's stored time.
template <typename TimeAt>
int ringBinarySearch(TimeAt timeAt, int head, int size, int maxSize, float t, RoundingMode mode)
{
    if (size <= 0 || maxSize <= 0)
        return head;
    int lo = 0, hi = size - 1, mid = 0, slot = head;
    float v = 0.0f;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        slot = (head + mid) % maxSize;
        v = timeAt(slot);
        if (v == t)
            return slot;
        if (v > t)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    if (mode == ROUND_DOWN)
        return (mid > 0 && v > t) ? (slot - 1 + maxSize) % maxSize : slot;
    return (mid < size - 1 && t > v) ? (slot + 1) % maxSize : slot;
}
