#pragma once
// The newest compressed batches of a share, made once and read by every client at its own pace.
//
// Deflating a batch at level 9 costs far more than everything else a record goes through, and every
// client of a share receives the same records: so the batches are cut and compressed once (ShareFeed)
// and published here. Each client's thread takes the batches in order and hands them to its link.
//
// What a lagging client may still catch up on is sized by time and memory, not by a count of batches:
// the ring keeps every batch published within the last 30 s (Limits::age) as long as they take at most
// 64 MiB (Limits::bytes). A burst at loopback speed, or a client that is merely slower than one, stays
// well inside both, so it loses nothing; a client that falls behind the bound loses the oldest batches
// it had not taken and counts their records as its drops, so memory stays within the bound however
// many clients stall.
//
// Every batch says which records of the RecordRing it covers (their sequence numbers), so a client
// that joins while a batch is being gathered can make its own first batch of the records that arrived
// after it joined.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "Packet.h"

// What a BatchRing keeps: the batches published at most `age` before the newest one, while their
// payloads (and a fixed cost per batch) take at most `bytes` and they number at most `batches`. The
// newest batch is always kept.
struct BatchRingLimits {
    std::chrono::steady_clock::duration age = std::chrono::seconds(30);
    size_t bytes = size_t{64} << 20;
    size_t batches = SIZE_MAX;
};

class BatchRing {
public:
    using Clock = std::chrono::steady_clock;

    // What the ring keeps (see BatchRingLimits).
    using Limits = BatchRingLimits;
    // What each kept batch costs beside its payload (the entry, the shared packet and its control block).
    static constexpr size_t kBatchOverhead = 128;

    struct Batch {
        uint64_t first = 0;   // sequence number of the first record covered
        uint64_t end = 0;     // one past the last record covered
        uint64_t carried = 0; // records carried by every batch published before this one
        uint32_t records = 0; // records this batch carries
        std::shared_ptr<const Packet> packet;
        Clock::time_point published{};
    };

    explicit BatchRing(Limits limits = {});
    BatchRing(const BatchRing&) = delete;
    BatchRing& operator=(const BatchRing&) = delete;

    // Publishes the next batch, published at `now`, and wakes every waiting reader; the oldest batches
    // beyond the limits are let go.
    void publish(uint64_t first, uint64_t end, uint32_t records, Packet packet, Clock::time_point now = Clock::now());
    const Limits& limits() const { return limits_; }

    // Reader side. Each call below takes a lock made by lock().
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex); }
    // Index of the next batch to be published (the count published so far).
    uint64_t head(const std::unique_lock<std::mutex>&) const { return published; }
    // The batch at index, which must lie between oldest() and head - 1.
    const Batch& at(const std::unique_lock<std::mutex>&, uint64_t index) const { return held[index - first]; }
    // Records carried by every batch published so far.
    uint64_t carriedSoFar(const std::unique_lock<std::mutex>&) const { return carried; }
    // Index of the oldest batch still held.
    uint64_t oldest(const std::unique_lock<std::mutex>&) const { return first; }
    // What the held batches take, counted as the limits count it.
    size_t heldBytes(const std::unique_lock<std::mutex>&) const { return bytes; }
    // Waits until a batch is published, the ring is woken, or the deadline passes.
    void waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    void wait(std::unique_lock<std::mutex>& lock);
    // Wakes every waiting reader (so one that is stopping sees its flag).
    void wakeAll();

private:
    static size_t costOf(const Batch& b) { return b.packet->payload.capacity() + kBatchOverhead; }

    const Limits limits_;
    std::deque<Batch> held; // indices first .. published - 1
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t first = 0;
    uint64_t published = 0;
    uint64_t carried = 0;
    size_t bytes = 0;
};
