#pragma once
// What a share's clients are fed from: the input copies each record once into a RecordRing, the share's
// one compressor cuts that ring into batches and deflates each once, and publishes them in a BatchRing
// that every client's BatchForwarder reads at its own pace. The input's cost per record, and the
// compression, do not depend on the number of clients or on how far they lag; memory stays within the
// records and batches kept.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "BatchCompressor.h"
#include "BatchForwarder.h"
#include "BatchRing.h"
#include "RecordRing.h"

class ShareFeed {
public:
    static constexpr size_t kBatchesKept = 512;

    explicit ShareFeed(size_t recordsKept = BatchCompressor::kDefaultQueueLimit, size_t batchesKept = kBatchesKept);
    ShareFeed(const ShareFeed&) = delete;
    ShareFeed& operator=(const ShareFeed&) = delete;

    // Starts the compressor once; stop ends it (a partly gathered batch is dropped).
    void start() { compressor.start(); }
    void stop() { compressor.stop(); }

    // Producer: copies the record into the ring; never waits for the compressor or a client.
    void push(const uint8_t* record, size_t size) { ring->push(record, size); }

    // A client's forwarder, which sends the batches covering records pushed after its start().
    std::unique_ptr<BatchForwarder> makeForwarder(BatchForwarder::Sender sender) const;

    // Records the compressor dropped (they cannot travel in a batch, or it fell the whole ring behind).
    uint64_t droppedRecords() const { return compressor.droppedRecords(); }
    // Batches the compressor published.
    uint64_t compressedBatches() const { return compressor.sentBatches(); }

    RecordRing& records() { return *ring; }
    BatchRing& published() { return *batches; }

private:
    const std::shared_ptr<RecordRing> ring;
    const std::shared_ptr<BatchRing> batches;
    BatchCompressor compressor;
};
