#pragma once
// The newest compressed batches of a share, made once and read by every client at its own pace.
//
// Deflating a batch at level 9 costs far more than everything else a record goes through, and every
// client of a share receives the same records: so the batches are cut and compressed once (ShareFeed)
// and published here. Each client's thread takes the
// batches in order and hands them to its link. A client that falls more than the capacity behind loses
// the oldest batches it had not taken, and counts their records as its drops, so memory stays at the
// capacity's worth of batches however many clients stall.
//
// Every batch says which records of the RecordRing it covers (their sequence numbers), so a client
// that joins while a batch is being gathered can make its own first batch of the records that arrived
// after it joined.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Packet.h"

class BatchRing {
public:
    using Clock = std::chrono::steady_clock;

    struct Batch {
        uint64_t first = 0;   // sequence number of the first record covered
        uint64_t end = 0;     // one past the last record covered
        uint64_t carried = 0; // records carried by every batch published before this one
        uint32_t records = 0; // records this batch carries
        std::shared_ptr<const Packet> packet;
    };

    explicit BatchRing(size_t capacity);
    BatchRing(const BatchRing&) = delete;
    BatchRing& operator=(const BatchRing&) = delete;

    // Publishes the next batch and wakes every waiting reader.
    void publish(uint64_t first, uint64_t end, uint32_t records, Packet packet);
    size_t capacity() const { return slots; }

    // Reader side. Each call below takes a lock made by lock().
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex); }
    // Index of the next batch to be published (the count published so far).
    uint64_t head(const std::unique_lock<std::mutex>&) const { return published; }
    // The batch at index, which must lie between head - capacity and head - 1.
    const Batch& at(const std::unique_lock<std::mutex>&, uint64_t index) const { return batches[index % slots]; }
    // Records carried by every batch published so far.
    uint64_t carriedSoFar(const std::unique_lock<std::mutex>&) const { return carried; }
    // Index of the oldest batch still held.
    uint64_t oldest(const std::unique_lock<std::mutex>&) const { return published > slots ? published - slots : 0; }
    // Waits until a batch is published, the ring is woken, or the deadline passes.
    void waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    void wait(std::unique_lock<std::mutex>& lock);
    // Wakes every waiting reader (so one that is stopping sees its flag).
    void wakeAll();

private:
    const size_t slots;
    std::vector<Batch> batches;
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t published = 0;
    uint64_t carried = 0;
};
