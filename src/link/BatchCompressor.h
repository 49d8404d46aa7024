#pragma once
// The compressor behind every share: records queue up here, are packed into batches of up to 200
// records (14400 bytes before compression) and leave as compressed-data packets. A batch leaves when it
// holds 200 records, or when no record arrived for the pop time-out while records waited.
//
// The compressor thread is woken only when enough records for a full batch are waiting, or by the first
// record after it went idle; otherwise it sleeps until the time-out after the latest arrival. Waking it
// for every record would cost a system call per record and client, more than the whole rest of the
// live path. What leaves, and when, is the same as if every record were taken as it came.
//
// Records wait in a RecordRing: a compressor of its own, or one that a share server's clients all read, so
// the producer copies each record once however many clients there are. A reader that falls behind must not
// grow memory without bound: the ring holds at most its capacity of records and the reader loses the oldest
// beyond that, and while the sender reports its link as busy the compressor stops taking records, so the
// backlog gathers (and is trimmed) in the ring. Records that cannot travel in a batch (more than 64 data
// bytes, or a size that disagrees with the length byte) are dropped rather than corrupting the batch; both
// kinds of drop are counted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Deflater.h"
#include "Packet.h"
#include "RecordRing.h"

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

    // What the sender is given: a compressed-data packet, or the batch's bytes as they are, for a sender
    // that deflates them elsewhere (the payload is then not yet a valid compressed-data payload).
    enum class Output { Deflated, Uncompressed };

    // With a ring of its own holding queueLimit records, filled by enqueueData.
    explicit BatchCompressor(Sender sender, size_t queueLimit = kDefaultQueueLimit);
    // Reading a ring that others fill, from the records pushed after start() on.
    BatchCompressor(Sender sender, std::shared_ptr<RecordRing> ring, Output output = Output::Deflated);
    ~BatchCompressor();
    BatchCompressor(const BatchCompressor&) = delete;
    BatchCompressor& operator=(const BatchCompressor&) = delete;

    // Starts the compressor thread once; a start after stop does nothing.
    void start();
    // Ends the thread; a partly filled batch and records still queued are dropped.
    void stop();
    bool isRunning() const { return running.load(); }
    // Copies the record into its own ring while running; otherwise drops it.
    void enqueueData(const std::vector<uint8_t>& record);

    uint64_t droppedRecords() const { return dropped.load(); }
    uint64_t sentBatches() const { return sent.load(); }

    // The records of the ring that a batch covers: sequence numbers first .. end - 1, of which it carries
    // `records` (the others could not travel in a batch, or were lost to a lapping producer).
    struct Span {
        uint64_t first = 0;
        uint64_t end = 0;
        uint32_t records = 0;
    };
    // The span of the batch being handed to the sender; read it only from within the sender.
    const Span& currentSpan() const { return span; }

    void runCompressor();
    void compressAndSend(RecordBatch& batch);

private:
    Sender sender;

    const std::shared_ptr<RecordRing> ring;
    const bool ownRing;
    const Output output = Output::Deflated;
    uint64_t next = 0;         // the next record of the ring to take; under the ring's lock
    uint64_t spanStart = 0;    // first record of the batch being gathered; compressor thread only
    uint64_t lastAppended = 0; // sequence number of the newest record in the batch
    Span span;

    std::mutex lifecycleMutex; // orders start and stop
    std::thread thread;
    bool stopped = false;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> sent{0};
    Deflater deflater; // compressor thread only
};
