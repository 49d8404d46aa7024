#pragma once
// The compressor behind every share: records queue up here, are packed into batches of up to 200
// records (14400 bytes before compression) and leave as compressed-data packets. A batch leaves when it
// holds 200 records, or when no record arrived for the pop time-out while records waited.
//
// The compressor thread is woken only when enough records for a full batch are queued, or by the first
// record after it went idle; otherwise it sleeps until the time-out after the latest arrival. Waking it
// for every record would cost a system call per record and client, more than the whole rest of the
// live path. What leaves, and when, is the same as if every record were taken as it came.
//
// A reader that falls behind must not grow memory without bound: the queue holds at most `queueLimit`
// records and drops the oldest beyond that, and while the sender reports its link as busy the
// compressor stops taking records, so the backlog gathers (and is trimmed) here. Records that cannot
// travel in a batch (more than 64 data bytes, or a size that disagrees with the length byte) are
// dropped rather than corrupting the batch; both kinds of drop are counted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Deflater.h"
#include "Packet.h"

class RecordBatch;

class BatchCompressor {
public:
    enum class SendResult { Sent, NoLink, Busy };
    // Hands a finished packet to the link; Busy means "try again shortly", NoLink drops the batch.
    using Sender = std::function<SendResult(Packet& packet)>;

    static constexpr std::chrono::milliseconds kPopTimeout{500};
    static constexpr size_t kDefaultQueueLimit = 100000;
    // Packets a link may hold unsent before the compressor holds back.
    static constexpr size_t kMaxPendingPackets = 256;

    explicit BatchCompressor(Sender sender, size_t queueLimit = kDefaultQueueLimit);
    ~BatchCompressor();
    BatchCompressor(const BatchCompressor&) = delete;
    BatchCompressor& operator=(const BatchCompressor&) = delete;

    // Starts the compressor thread once; a start after stop does nothing.
    void start();
    // Ends the thread; a partly filled batch and records still queued are dropped.
    void stop();
    bool isRunning() const { return running.load(); }
    // Copies the record into the queue while running; otherwise drops it.
    void enqueueData(const std::vector<uint8_t>& record);

    uint64_t droppedRecords() const { return dropped.load(); }
    uint64_t sentBatches() const { return sent.load(); }

    void runCompressor();
    void compressAndSend(RecordBatch& batch);

private:
    using Clock = std::chrono::steady_clock;

    Sender sender;
    const size_t queueLimit;

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<std::vector<uint8_t>> queue;
    Clock::time_point lastArrival{};
    size_t wakeAt = 1;  // queue size at which a producer wakes the compressor
    bool idle = false;  // the compressor waits with nothing queued or batched

    std::mutex lifecycleMutex;  // orders start and stop
    std::thread thread;
    bool stopped = false;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> sent{0};
    Deflater deflater;  // compressor thread only
};
