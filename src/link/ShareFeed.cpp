#include "ShareFeed.h"

ShareFeed::ShareFeed(size_t recordsKept, size_t batchesKept)
    : ring(std::make_shared<RecordRing>(recordsKept)),
      batches(std::make_shared<BatchRing>(batchesKept)),
      compressor(
          [this](Packet& packet) {
              const BatchCompressor::Span& span = compressor.currentSpan();
              batches->publish(span.first, span.end, span.records, std::move(packet));
              return BatchCompressor::SendResult::Sent;
          },
          ring) {}

std::unique_ptr<BatchForwarder> ShareFeed::makeForwarder(BatchForwarder::Sender sender) const {
    return std::make_unique<BatchForwarder>(std::move(sender), batches, ring);
}
