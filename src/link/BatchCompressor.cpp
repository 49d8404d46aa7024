#include "BatchCompressor.h"

#include <algorithm>

#include "RecordBatch.h"

BatchCompressor::BatchCompressor(Sender sender, size_t queueLimit)
    : sender(std::move(sender)), ring(std::make_shared<RecordRing>(queueLimit)), ownRing(true)
{
}

BatchCompressor::BatchCompressor(Sender sender, std::shared_ptr<RecordRing> ring, Output output)
    : sender(std::move(sender)), ring(std::move(ring)), ownRing(false), output(output)
{
}

BatchCompressor::~BatchCompressor() { stop(); }

void BatchCompressor::start()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (stopped || thread.joinable())
        return;
    {
        auto ringLock = ring->lock();
        next = ring->head(ringLock);
    }
    spanStart = next;
    running.store(true);
    thread = std::thread(&BatchCompressor::runCompressor, this);
}

void BatchCompressor::stop()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    stopped = true;
    running.store(false);
    ring->wakeAll();
    if (thread.joinable())
        thread.join();
}

void BatchCompressor::enqueueData(const std::vector<uint8_t>& record)
{
    if (!ownRing || !running.load())
        return;
    ring->push(record.data(), record.size());
}

void BatchCompressor::runCompressor()
{
    RecordBatch batch;
    std::vector<uint8_t> takenBytes;
    std::vector<size_t> takenSizes;
    uint64_t takenFrom = 0;
    takenBytes.reserve(RecordBatch::kMaxRecords * RecordRing::kSlotSize);
    takenSizes.reserve(RecordBatch::kMaxRecords);
    while (running.load()) {
        bool sendPartial = false;
        {
            auto lock = ring->lock();
            size_t n = 0;
            for (;;) {
                if (!running.load())
                    return;
                dropped.fetch_add(ring->catchUp(lock, next), std::memory_order_relaxed);
                const size_t missing = RecordBatch::kMaxRecords - batch.count();
                const uint64_t waiting = ring->head(lock) - next;
                n = static_cast<size_t>(std::min<uint64_t>(waiting, missing));
                if (waiting >= missing)
                    break;
                if (waiting == 0 && batch.count() == 0) {
                    ring->waitFor(lock, next + 1);
                    continue;
                }
                // Records wait (in the ring or batched): they leave once nothing arrived for the time-out.
                const RecordRing::Clock::time_point due = ring->lastArrival(lock) + kPopTimeout;
                if (RecordRing::Clock::now() >= due) {
                    sendPartial = true;
                    break;
                }
                ring->waitUntil(lock, next + missing, due);
            }
            // At most one batch's worth is taken at a time, so a stalled reader holds back no more than that
            // beside the ring.
            takenFrom = next;
            ring->copy(lock, next, n, takenBytes, takenSizes);
        }
        const uint8_t* record = takenBytes.data();
        uint64_t seq = takenFrom;
        for (const size_t size : takenSizes) {
            if (!running.load())
                return;
            if (size > RecordRing::kSlotSize || !RecordBatch::isBatchable(record, size)) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                if (size <= RecordRing::kSlotSize)
                    record += size;
                ++seq;
                continue;
            }
            // A record that does not fit what is left of the batch starts the next one.
            if (!batch.hasRoomFor(size))
                compressAndSend(batch);
            batch.append(record, size);
            lastAppended = seq++;
            if (batch.isFull())
                compressAndSend(batch);
            record += size;
        }
        takenBytes.clear();
        takenSizes.clear();
        if (sendPartial)
            compressAndSend(batch);
    }
}

void BatchCompressor::compressAndSend(RecordBatch& batch)
{
    if (batch.count() == 0)
        return;
    span = Span{spanStart, lastAppended + 1, static_cast<uint32_t>(batch.count())};
    spanStart = span.end;
    Packet packet{KELM_COMPRESSED_DATA, {}};
    bool compressed = true;
    if (output == Output::Uncompressed)
        packet.payload.assign(batch.data(), batch.data() + batch.size());
    else
        compressed = deflater.compress(batch.data(), batch.size(), packet.payload);
    batch.clear();
    // Compression fails only for lack of memory; the batch is dropped (an empty payload would be
    // ignored by every reader anyway).
    if (!compressed)
        return;
    while (running.load()) {
        switch (sender(packet)) {
        case SendResult::Sent: sent.fetch_add(1, std::memory_order_relaxed); return;
        case SendResult::NoLink: return;
        case SendResult::Busy:
            // The link's queue is full: wait for the peer rather than let that queue grow; meanwhile the
            // record queue keeps only the newest records.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}
