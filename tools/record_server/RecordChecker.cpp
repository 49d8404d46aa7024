/*
 * Tallies the frames of one stream and walks the records inside them. Each frame is handled under
 * a single lock and sorted by type; a lone record and the records unpacked from a batch both end
 * in the same time check, so the order of times is followed across frame boundaries. The private
 * helpers take no lock themselves and rely on the caller holding it, since the mutex is not
 * recursive.
 */
#include "RecordChecker.h"

#include "Compression.h"
#include "PacketHeader.h"
#include "RecordBatch.h"

void RecordChecker::fail(const std::string& what)
{
    // Tests the count before this error is added, so later errors never replace the first text.
    if (totals.errors++ == 0)
        totals.firstError = what;
}

void RecordChecker::checkRecord(const uint8_t* record)
{
    const PacketHeader h = PacketHeader::fromBytes(record);
    ++totals.records;
    if (haveTime && h.timestamp <= lastTime)
        ++totals.backwards;
    // Updated even after a step backwards, so each record is compared with its direct predecessor:
    // times 10, 5, 6 count one step back.
    haveTime = true;
    lastTime = h.timestamp;
}

void RecordChecker::onPacket(const Packet& packet)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++totals.frames;
    const std::string where = "frame " + std::to_string(totals.frames);
    const std::vector<uint8_t>& p = packet.payload;
    if (packet.type == KELM_DATA) {
        ++totals.dataFrames;
        if (p.size() < RecordBatch::kHeaderSize || p.size() != RecordBatch::kHeaderSize + p[1])
            return fail(where + ": data frame of " + std::to_string(p.size()) + " bytes is not one whole record");
        return checkRecord(p.data());
    }
    if (packet.type != KELM_COMPRESSED_DATA) {
        ++totals.otherFrames;
        return;
    }
    ++totals.batches;
    uint8_t inflated[RecordBatch::kCapacity];
    size_t length = sizeof inflated;
    if (p.empty() || Compression::decompressArray(p.data(), static_cast<uint32_t>(p.size()), inflated, &length) != 0)
        return fail(where + ": batch does not inflate within 14400 bytes");
    size_t offset = 0, count = 0;
    while (offset < length) {
        // The header must be known to fit before its length byte is read; the second test then
        // covers the data.
        if (length - offset < RecordBatch::kHeaderSize ||
            length - offset < RecordBatch::kHeaderSize + inflated[offset + 1])
            return fail(where + ": batch ends in a partial record at byte " + std::to_string(offset));
        const size_t span = RecordBatch::kHeaderSize + inflated[offset + 1];
        // An oversized record is reported but still stepped over and counted, so the walk reaches
        // the records behind it.
        if (inflated[offset + 1] > RecordBatch::kMaxDataBytes)
            fail(where + ": record with " + std::to_string(inflated[offset + 1]) + " data bytes in a batch");
        else
            checkRecord(inflated + offset);
        offset += span;
        ++count;
    }
    if (count > RecordBatch::kMaxRecords)
        fail(where + ": batch of " + std::to_string(count) + " records");
}

RecordChecker::Summary RecordChecker::summary() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return totals;
}
