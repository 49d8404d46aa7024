/*
 * Tests the zlib wrapper in Compression and the batch format of RecordBatch, from the writer's
 * side and the reader's. makeRecord builds single records, and deflate packs arbitrary bytes, so
 * the reader can be given content that append would refuse. readBatch collects what forEachRecord
 * delivers, together with its result. Full batches also go through append, compress and readBatch
 * as a round trip.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "Compression.h"
#include "PacketHeader.h"
#include "RecordBatch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds an 8-byte header followed by data bytes that count up from id modulo 256: id 300 starts
// with 44. Lengths above 64 are allowed, so tests can make records too long for a batch.
Bytes makeRecord(uint16_t id, uint8_t dataBytes, uint32_t time)
{
    Bytes r(8 + dataBytes);
    PacketHeader{1, dataBytes, id, time}.toBytes(r.data());
    for (uint8_t i = 0; i < dataBytes; ++i)
        r[8 + i] = static_cast<uint8_t>(id + i);
    return r;
}

// Deflates raw bytes as a batch writer would, whatever they hold.
Bytes deflate(const Bytes& raw)
{
    // compressBound is the worst case for zlib output; the vector is cut to the real length
    // afterwards.
    Bytes out(compressBound(raw.size()));
    uint32_t length = 0;
    EXPECT_EQ(Compression::compressArray(raw.data(), raw.size(), out.data(), &length), 0);
    out.resize(length);
    return out;
}

// ok, if given, receives the result of forEachRecord, which tells a failed batch from one that
// merely holds no records.
std::vector<Bytes> readBatch(const Bytes& payload, bool* ok = nullptr)
{
    std::vector<Bytes> records;
    const bool inflated = RecordBatch::forEachRecord(
        payload.data(), payload.size(), [&](const uint8_t* r, size_t n) { records.emplace_back(r, r + n); });
    if (ok)
        *ok = inflated;
    return records;
}

} // namespace

TEST(Compression, RoundTripAndFailures)
{
    Bytes source(5000);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7 % 13);
    Bytes packed(compressBound(source.size()));
    // Larger than the source, so the length check below fails if the call leaves it unwritten.
    uint32_t packedLength = 12345;
    ASSERT_EQ(Compression::compressArray(source.data(), source.size(), packed.data(), &packedLength), 0);
    EXPECT_LT(packedLength, source.size());
    EXPECT_EQ(packed[0], 0x78) << "a zlib stream";

    Bytes back(source.size());
    // Goes in as the room in back and comes out as the bytes written, which is why room is set
    // again before each later call.
    size_t backLength = back.size();
    ASSERT_EQ(Compression::decompressArray(packed.data(), packedLength, back.data(), &backLength), 0);
    EXPECT_EQ(backLength, source.size());
    EXPECT_EQ(back, source);

    uint32_t untouched = 77;
    EXPECT_EQ(Compression::compressArray(source.data(), source.size(), nullptr, &untouched), -1);
    EXPECT_EQ(untouched, 77u);

    size_t small = source.size() - 1;
    EXPECT_EQ(Compression::decompressArray(packed.data(), packedLength, back.data(), &small), -1) << "too little room";
    size_t room = back.size();
    EXPECT_EQ(Compression::decompressArray(packed.data(), packedLength, nullptr, &room), -1);
    Bytes damaged(packed.begin(), packed.begin() + packedLength);
    // Inverting one byte in the middle leaves the start of the stream intact, so the damage has to
    // be found while inflating or by the checksum.
    damaged[damaged.size() / 2] ^= 0xFF;
    room = back.size();
    EXPECT_EQ(Compression::decompressArray(damaged.data(), static_cast<uint32_t>(damaged.size()), back.data(), &room),
              -1);
    room = back.size();
    EXPECT_EQ(Compression::decompressArray(packed.data(), packedLength / 2, back.data(), &room), -1) << "cut short";
}

TEST(RecordBatch, FullBatchOfLongestRecordsFillsCapacityExactly)
{
    RecordBatch batch;
    for (uint32_t i = 0; i < RecordBatch::kMaxRecords; ++i) {
        Bytes r = makeRecord(static_cast<uint16_t>(i), 64, i);
        ASSERT_TRUE(batch.append(r.data(), r.size())) << i;
    }
    // 200 records of 72 bytes make 14400, so the record limit and the byte limit are reached
    // together.
    EXPECT_TRUE(batch.isFull());
    EXPECT_EQ(batch.size(), RecordBatch::kCapacity);
    Bytes extra = makeRecord(1, 0, 0);
    EXPECT_FALSE(batch.append(extra.data(), extra.size())) << "201st record";

    bool ok = false;
    std::vector<Bytes> records = readBatch(batch.compress(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(records.size(), RecordBatch::kMaxRecords);
    for (uint32_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i], makeRecord(static_cast<uint16_t>(i), 64, i));
}

TEST(RecordBatch, WriterRefusesWhatReadersWouldSkip)
{
    struct Case {
        Bytes record;
        bool batchable;
    };
    Bytes cutShort = makeRecord(5, 8, 0);
    cutShort.pop_back();
    Bytes tooLong = makeRecord(5, 65, 0);
    // Data lengths 0 to 64 fit and 65 does not. The cut record has 15 of its 16 bytes, and the
    // last one is shorter than a header.
    const Case cases[] = {
        {makeRecord(5, 0, 0), true}, {makeRecord(5, 8, 0), true}, {makeRecord(5, 64, 0), true}, {tooLong, false},
        {cutShort, false},           {Bytes{1, 0, 2, 0}, false},
    };
    for (const Case& c : cases) {
        RecordBatch batch;
        EXPECT_EQ(batch.append(c.record.data(), c.record.size()), c.batchable) << c.record.size();
        EXPECT_EQ(batch.count(), c.batchable ? 1u : 0u);
    }
    // An empty batch gives no payload at all, not a stream that inflates to nothing.
    EXPECT_TRUE(RecordBatch().compress().empty());
}

TEST(RecordBatch, ReaderSkipsLongRecordsAndStopsAtAFragment)
{
    const Bytes a = makeRecord(1, 8, 10), b = makeRecord(2, 64, 20), tooLong = makeRecord(3, 65, 30),
                c = makeRecord(4, 0, 40), d = makeRecord(5, 3, 50);
    struct Case {
        const char* name;
        Bytes raw;
        std::vector<Bytes> expected;
    };
    Bytes withSkip;
    // The reader has to step over all 73 bytes of tooLong, going by its length byte, to find b and
    // c behind it.
    for (const Bytes* r : {&a, &tooLong, &b, &c})
        withSkip.insert(withSkip.end(), r->begin(), r->end());
    Bytes shortTail = a;
    shortTail.insert(shortTail.end(), {9, 9, 9, 9, 9});
    Bytes cutRecord = a;
    // d takes 8 + 3 = 11 bytes; without the last one its header promises more data than follows.
    cutRecord.insert(cutRecord.end(), d.begin(), d.end() - 1);
    const Case cases[] = {
        {"length 65 skipped", withSkip, {a, b, c}},
        {"fragment under 8 bytes", shortTail, {a}},
        {"record cut short", cutRecord, {a}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(readBatch(deflate(c.raw), &ok), c.expected) << c.name;
        // A broken tail does not fail the batch: the records before it are delivered and the
        // result stays true.
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(RecordBatch, BatchInflatingPastCapacityIsDroppedWhole)
{
    Bytes raw;
    // Adds 72-byte records while another fits, which ends at exactly 200.
    while (raw.size() + 72 <= RecordBatch::kCapacity) {
        Bytes r = makeRecord(7, 64, 0);
        raw.insert(raw.end(), r.begin(), r.end());
    }
    ASSERT_EQ(raw.size(), RecordBatch::kCapacity);
    bool ok = false;
    EXPECT_EQ(readBatch(deflate(raw), &ok).size(), 200u);
    EXPECT_TRUE(ok);
    // One byte past the capacity, and none of the 200 complete records before it may be delivered.
    raw.push_back(0);
    EXPECT_TRUE(readBatch(deflate(raw), &ok).empty());
    EXPECT_FALSE(ok) << "14401 bytes";
    EXPECT_TRUE(readBatch(Bytes{1, 2, 3}, &ok).empty());
    EXPECT_FALSE(ok) << "not a zlib stream";
    EXPECT_TRUE(readBatch(Bytes{}, &ok).empty());
    EXPECT_FALSE(ok) << "empty payload";
}
