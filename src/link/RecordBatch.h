#pragma once
// The payload of a compressed-data message: up to 200 whole records back to back, at most 14400 bytes
// before compression, deflated as one zlib stream. Records carry at most 64 data bytes, so 200 of the
// longest fill the batch exactly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class RecordBatch {
public:
    static constexpr size_t kCapacity = 14400;
    static constexpr size_t kMaxRecords = 200;
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kMaxDataBytes = 64;

    // Whether a record can travel in a batch at all: a whole header and at most 64 data bytes, exactly
    // as many as its length byte says. Readers skip anything else, so writers leave it out.
    static bool isBatchable(const uint8_t* record, size_t size);

    RecordBatch() { bytes.reserve(kCapacity); }
    // Appends the record when it is batchable and fits; false leaves the batch unchanged.
    bool append(const uint8_t* record, size_t size);
    bool hasRoomFor(size_t size) const { return records < kMaxRecords && bytes.size() + size <= kCapacity; }
    bool isFull() const { return records >= kMaxRecords; }
    size_t count() const { return records; }
    size_t size() const { return bytes.size(); }
    const uint8_t* data() const { return bytes.data(); }
    void clear()
    {
        bytes.clear();
        records = 0;
    }
    // The deflated batch; empty when the batch is empty or compression failed.
    std::vector<uint8_t> compress() const;

    // Inflates a payload and hands every whole record of at most 64 data bytes to onRecord in batch
    // order; longer records are skipped and a record cut short ends the walk. False when the payload does
    // not inflate into kCapacity bytes, in which case nothing is delivered.
    static bool forEachRecord(const uint8_t* payload, size_t size,
                              const std::function<void(const uint8_t* record, size_t size)>& onRecord);

private:
    std::vector<uint8_t> bytes;
    size_t records = 0;
};
