/*
 * Stores records in fixed slots found by sequence number modulo the capacity, so a new record
 * overwrites the one a full lap older. Each reader keeps its own cursor and, under one hold of the
 * lock, calls catchUp and then copy, or waits for a later head. The mutex guards the slots, the
 * counters and the wake target alike.
 */
#include "RecordRing.h"

#include <algorithm>
#include <cstring>

RecordRing::RecordRing(size_t capacity)
    : slots(capacity == 0 ? 1 : capacity), bytes(new uint8_t[slots * kSlotSize]), sizes(new uint32_t[slots])
{
}

void RecordRing::push(const uint8_t* record, size_t size)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const size_t slot = static_cast<size_t>(pushed % slots);
        sizes[slot] = static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<uint32_t>::max()));
        if (size <= kSlotSize)
            std::memcpy(bytes.get() + slot * kSlotSize, record, size);
        ++pushed;
        arrival = Clock::now();
        if (pushed >= wakeAt) {
            // Clears the target, so later pushes notify nobody until a reader registers again.
            wakeAt = std::numeric_limits<uint64_t>::max();
            ++wakes;
            wake = true;
        }
    }
    if (wake)
        arrived.notify_all();
}

uint64_t RecordRing::catchUp(const std::unique_lock<std::mutex>&, uint64_t& next) const
{
    // With 4 slots, 10 pushed and next at 3, the reader is 7 behind: 3 records are skipped and
    // next becomes 6.
    if (pushed - next <= slots)
        return 0;
    const uint64_t skipped = pushed - slots - next;
    next = pushed - slots;
    return skipped;
}

void RecordRing::copy(const std::unique_lock<std::mutex>&, uint64_t& next, size_t n, std::vector<uint8_t>& out,
                      std::vector<size_t>& outSizes) const
{
    for (size_t i = 0; i < n; ++i, ++next) {
        const size_t slot = static_cast<size_t>(next % slots);
        const size_t size = sizes[slot];
        outSizes.push_back(size);
        if (size <= kSlotSize) {
            const uint8_t* from = bytes.get() + slot * kSlotSize;
            out.insert(out.end(), from, from + size);
        }
    }
}

void RecordRing::waitFor(std::unique_lock<std::mutex>& lock, uint64_t target)
{
    registerTarget(target);
    // A single wait without a predicate: it can return early, so the caller must test the head and
    // its own flags again.
    arrived.wait(lock);
}

void RecordRing::waitUntil(std::unique_lock<std::mutex>& lock, uint64_t target, Clock::time_point deadline)
{
    registerTarget(target);
    arrived.wait_until(lock, deadline);
}

void RecordRing::wakeAll()
{
    {
        // Taking the mutex, even briefly, lets a reader that has tested its flag under it reach
        // the wait before the notify.
        std::lock_guard<std::mutex> guard(mutex);
    }
    arrived.notify_all();
}

uint64_t RecordRing::wakeUps()
{
    std::lock_guard<std::mutex> guard(mutex);
    return wakes;
}
