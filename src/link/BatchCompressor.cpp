#include "BatchCompressor.h"

#include <algorithm>

#include "RecordBatch.h"

BatchCompressor::BatchCompressor(Sender sender, size_t queueLimit)
    : sender(std::move(sender)), queueLimit(queueLimit == 0 ? 1 : queueLimit) {}

BatchCompressor::~BatchCompressor() {
    stop();
}

void BatchCompressor::start() {
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (stopped || thread.joinable()) return;
    running.store(true);
    thread = std::thread(&BatchCompressor::runCompressor, this);
}

void BatchCompressor::stop() {
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    stopped = true;
    {
        std::lock_guard<std::mutex> queueLock(queueMutex);
        running.store(false);
    }
    queueCondition.notify_all();
    if (thread.joinable()) thread.join();
}

void BatchCompressor::enqueueData(const std::vector<uint8_t>& record) {
    if (!running.load()) return;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.size() >= queueLimit) {
            queue.pop_front();
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
        queue.push_back(record);
        lastArrival = Clock::now();
        wake = queue.size() == wakeAt || (idle && queue.size() == 1);
    }
    if (wake) queueCondition.notify_one();
}

void BatchCompressor::runCompressor() {
    RecordBatch batch;
    std::deque<std::vector<uint8_t>> taken;
    while (running.load()) {
        bool sendPartial = false;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            for (;;) {
                if (!running.load()) return;
                const size_t missing = RecordBatch::kMaxRecords - batch.count();
                if (queue.size() >= missing) break;
                wakeAt = missing;
                if (queue.empty() && batch.count() == 0) {
                    idle = true;
                    queueCondition.wait(lock);
                    idle = false;
                    continue;
                }
                // Records wait (queued or batched): they leave once nothing arrived for the time-out.
                const Clock::time_point due = lastArrival + kPopTimeout;
                if (Clock::now() >= due) {
                    sendPartial = true;
                    break;
                }
                queueCondition.wait_until(lock, due);
            }
            // At most one batch's worth leaves the bounded queue at a time, so a stalled reader holds
            // back no more than that beside the queue.
            const size_t n = std::min(queue.size(), RecordBatch::kMaxRecords - batch.count());
            for (size_t i = 0; i < n; ++i) {
                taken.push_back(std::move(queue.front()));
                queue.pop_front();
            }
        }
        for (const std::vector<uint8_t>& record : taken) {
            if (!running.load()) return;
            if (!RecordBatch::isBatchable(record.data(), record.size())) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            // A record that does not fit what is left of the batch starts the next one.
            if (!batch.hasRoomFor(record.size())) compressAndSend(batch);
            batch.append(record.data(), record.size());
            if (batch.isFull()) compressAndSend(batch);
        }
        taken.clear();
        if (sendPartial) compressAndSend(batch);
    }
}

void BatchCompressor::compressAndSend(RecordBatch& batch) {
    if (batch.count() == 0) return;
    Packet packet{KELM_COMPRESSED_DATA, {}};
    const bool compressed = deflater.compress(batch.data(), batch.size(), packet.payload);
    batch.clear();
    // Compression fails only for lack of memory; the batch is dropped (an empty payload would be
    // ignored by every reader anyway).
    if (!compressed) return;
    while (running.load()) {
        switch (sender(packet)) {
        case SendResult::Sent:
            sent.fetch_add(1, std::memory_order_relaxed);
            return;
        case SendResult::NoLink:
            return;
        case SendResult::Busy:
            // The link's queue is full: wait for the peer rather than let that queue grow; meanwhile the
            // record queue keeps only the newest records.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}
