#pragma once
// What a share's clients are fed from: the input copies each record once into a RecordRing, the share's
// compressor cuts that ring into batches, a few deflating threads compress each batch once, and the
// batches are published in order in a BatchRing that every client's BatchForwarder reads at its own pace.
// The input's cost per record, and the compression, do not depend on the number of clients or on how far
// they lag; memory stays within the records and batches kept.
//
// Deflating at level 9 is by far the dearest step of the live path, so it runs on several threads: each
// batch is independent, and a batch finished early waits for the ones cut before it. The cutter never
// waits for them: a burst faster than the deflating threads gathers as cut batches waiting for a thread,
// within a bound of time and memory like the published ones' (by default the newest 30 s, at most 64 MiB
// of batch bytes). Beyond it the oldest waiting batch is dropped, its records counted, and
// a line says so on standard error (DropReport).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BatchCompressor.h"
#include "BatchForwarder.h"
#include "BatchRing.h"
#include "DropReport.h"
#include "RecordRing.h"

class ShareFeed {
public:
    // Records the cutter may lag behind the input before it loses the oldest: it only copies them into
    // batches, but on a busy machine it can wait for a processor a while, so a burst must not lap it
    // meanwhile (262,144 records, 20 MB of slots at most, each page backed when first written).
    static constexpr size_t kRecordsKept = size_t{1} << 18;

    // deflaters 0 picks a count from the processors the machine has. `kept` bounds the published
    // batches a lagging client may still take, `waiting` the batches cut but not yet deflated.
    explicit ShareFeed(size_t recordsKept = kRecordsKept, BatchRing::Limits kept = {}, size_t deflaters = 0,
                       BatchRing::Limits waiting = {});
    ~ShareFeed();
    ShareFeed(const ShareFeed&) = delete;
    ShareFeed& operator=(const ShareFeed&) = delete;

    // Starts the threads once; stop ends them (batches not yet published are dropped).
    void start();
    void stop();

    // Producer: copies the record into the ring; never waits for the compressor or a client.
    void push(const uint8_t* record, size_t size) { ring->push(record, size); }

    // A client's forwarder, which sends the batches covering records pushed after its start().
    std::unique_ptr<BatchForwarder> makeForwarder(BatchForwarder::Sender sender) const;

    // Records the share itself dropped: they cannot travel in a batch, the cutter fell the whole record
    // ring behind, or their batch waited for a deflating thread beyond the bound.
    uint64_t droppedRecords() const { return cutter.droppedRecords() + waitedOut.load(); }
    // Batches compressed and published so far.
    uint64_t compressedBatches() const { return published_.load(); }
    size_t deflaterCount() const { return deflaterThreads; }

    RecordRing& records() { return *ring; }
    BatchRing& published() { return *batches; }

private:
    struct Job {
        uint64_t order = 0;
        BatchCompressor::Span span;
        std::vector<uint8_t> bytes; // uncompressed on the way in, compressed on the way out
        bool ok = false;
        BatchRing::Clock::time_point cut{};
    };
    BatchCompressor::SendResult queue(Packet& uncompressed);
    void runDeflater();
    void finish(Job job);

    const std::shared_ptr<RecordRing> ring;
    const std::shared_ptr<BatchRing> batches;
    const size_t deflaterThreads;

    std::mutex jobsMutex;
    std::condition_variable jobsWaiting; // deflaters wait for a job
    std::deque<Job> jobs;
    size_t jobsBytes = 0;   // of the jobs waiting, counted as BatchRing counts its batches
    uint64_t nextOrder = 0; // cutter thread only
    bool stopping = false;

    std::mutex publishMutex;
    std::map<uint64_t, Job> finished; // deflated out of order, waiting for earlier ones
    uint64_t nextToPublish = 0;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> waitedOut{0};
    const BatchRing::Limits waiting;
    DropReport dropReport{"share server: batches waited for compression too long"};

    std::mutex lifecycleMutex;
    bool started = false;
    std::vector<std::thread> deflaters;
    BatchCompressor cutter; // last: made after, and stopped before, what its sender uses
};
