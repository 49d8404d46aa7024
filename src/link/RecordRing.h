#pragma once
// The newest records of a share, written once by the producer and read by every client's compressor at its
// own pace. The producer's cost per record is the same whatever the number of readers and however far they
// lag: it copies the record into a slot and never waits for, or allocates for, a reader. A reader that falls
// more than the capacity behind loses the oldest records it had not taken, and counts them as its drops, so
// memory stays at the capacity's worth of slots however many readers stall.
//
// Readers wait on the ring itself: each says how many records it waits for, the producer wakes them once
// the earliest of those counts is reached, or when the first record after a quiet spell arrives. Waking a
// reader for every record would cost a system call per record.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

class RecordRing {
public:
    using Clock = std::chrono::steady_clock;
    // A slot holds a whole batchable record; a longer one is kept as its size alone, since no batch can
    // carry it.
    static constexpr size_t kSlotSize = 72;

    explicit RecordRing(size_t capacity);
    RecordRing(const RecordRing&) = delete;
    RecordRing& operator=(const RecordRing&) = delete;

    // Producer: appends a copy of the record, overwriting the oldest one when full.
    void push(const uint8_t* record, size_t size);
    size_t capacity() const { return slots; }

    // Reader side. Each call below takes a lock made by lock().
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex); }
    // Sequence number of the next record to be pushed (the count pushed so far).
    uint64_t head(const std::unique_lock<std::mutex>&) const { return pushed; }
    Clock::time_point lastArrival(const std::unique_lock<std::mutex>&) const { return arrival; }
    // Moves a cursor that the producer lapped to the oldest record still held; returns the records skipped.
    uint64_t catchUp(const std::unique_lock<std::mutex>&, uint64_t& next) const;
    // Appends the records next .. next + n - 1 to bytes and their sizes to sizes (a record longer than a
    // slot adds its size but no bytes), and advances next. The cursor must not lag (catchUp first).
    void copy(const std::unique_lock<std::mutex>&, uint64_t& next, size_t n, std::vector<uint8_t>& bytes,
              std::vector<size_t>& sizes) const;
    // Waits until the head reaches target or the ring is woken; with a deadline, at most until then.
    void waitFor(std::unique_lock<std::mutex>& lock, uint64_t target);
    void waitUntil(std::unique_lock<std::mutex>& lock, uint64_t target, Clock::time_point deadline);
    // Wakes every waiting reader (so one that is stopping sees its flag).
    void wakeAll();

    // Times the producer woke the readers; for tests.
    uint64_t wakeUps();

private:
    void registerTarget(uint64_t target)
    {
        if (target < wakeAt)
            wakeAt = target;
    }

    const size_t slots;
    std::unique_ptr<uint8_t[]> bytes; // slots * kSlotSize, touched as records arrive
    std::unique_ptr<uint32_t[]> sizes;
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t pushed = 0;
    uint64_t wakeAt = std::numeric_limits<uint64_t>::max(); // the earliest head a reader waits for
    Clock::time_point arrival{};
    uint64_t wakes = 0;
};
