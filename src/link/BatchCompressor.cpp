#include "BatchCompressor.h"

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
    running.store(false);
    // An empty record wakes a compressor waiting in its pop at once.
    queue.push({});
    if (thread.joinable()) thread.join();
}

void BatchCompressor::enqueueData(const std::vector<uint8_t>& record) {
    if (!running.load()) return;
    dropped.fetch_add(queue.pushDroppingOldest(record, queueLimit), std::memory_order_relaxed);
}

void BatchCompressor::runCompressor() {
    RecordBatch batch;
    while (running.load()) {
        std::vector<uint8_t> record;
        try {
            record = queue.pop(kPopTimeout.count());
        } catch (const QueueTimeoutException&) {
            compressAndSend(batch);
            continue;
        }
        if (!running.load()) return;
        if (record.empty()) continue;
        if (!RecordBatch::isBatchable(record.data(), record.size())) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // A record that does not fit what is left of the batch starts the next one.
        if (!batch.hasRoomFor(record.size())) compressAndSend(batch);
        batch.append(record.data(), record.size());
        if (batch.isFull()) compressAndSend(batch);
    }
}

void BatchCompressor::compressAndSend(RecordBatch& batch) {
    if (batch.count() == 0) return;
    Packet packet{KELM_COMPRESSED_DATA, batch.compress()};
    batch.clear();
    // Compression fails only for lack of memory; an empty payload would be ignored by every reader.
    if (packet.payload.empty()) return;
    while (running.load()) {
        switch (sender(packet)) {
        case SendResult::Sent:
            sent.fetch_add(1, std::memory_order_relaxed);
            return;
        case SendResult::NoLink:
            return;
        case SendResult::Busy:
            // The link's queue is full: wait for the peer rather than let the queue grow; meanwhile the
            // record queue keeps only the newest records.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
    }
}
