/*
 * Feeds hand-made headers, clocks and bytes to the small record types and compares what they keep
 * with tables of expected results. A DataMessage is driven by a series of setHeader or
 * updateOffset calls, since its rate and offset depend on what came before, so each table row
 * starts with a new one. The remaining tests check which fields survive a copy, which header
 * fields make up the map key and how a header is laid out in bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "DataMessage.h"
#include "LapTime.h"
#include "PacketHeader.h"

TEST(DataMessage, FrequencyIsTheRateOverASecondOfRecords)
{
    // Arrival times wrap as uint32_t does: from 4294967000 in steps of 100, the fourth is 4 rather
    // than 4294967300.
    auto times = [](uint32_t from, uint32_t step, int count) {
        std::vector<uint32_t> t;
        for (int i = 0; i < count; ++i)
            t.push_back(from + step * static_cast<uint32_t>(i));
        return t;
    };
    auto joined = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Five frames within one millisecond, every 100 ms, as the cell and firmware blocks come.
    std::vector<uint32_t> bursts;
    // Eleven bursts make 55 records, yet 50 Hz is expected: the first record at 2000 completes the
    // second, with 50 records before it, and the four after it must not raise the rate.
    for (uint32_t t = 1000; t <= 2000; t += 100)
        bursts.insert(bursts.end(), {t, t, t, t, t});
    // Gaps of 0 and 2 ms in turn, as the radio's link quality comes.
    std::vector<uint32_t> jitter;
    for (uint32_t t = 0; t <= 1000; t += 2)
        jitter.insert(jitter.end(), {t, t});
    struct Case {
        const char* name;
        std::vector<uint32_t> arrivals;
        float expected;
    };
    const Case cases[] = {
        {"every 10 ms", times(500, 10, 101), 100.0f},
        {"bursts", bursts, 50.0f},
        {"jitter", jitter, 1000.0f},
        {"within the first second", times(1000, 1, 999), 0.0f},
        {"every 5 s", {1000, 6000}, 0.2f},
        {"across the clock's wrap", times(4294967000u, 100, 11), 10.0f},
        // A sender that restarted its clock: a new window, the last rate shown until it has passed.
        {"clock back", joined(times(5000, 100, 11), times(100, 10, 50)), 10.0f},
        {"clock back, a second later", joined(times(5000, 100, 11), times(100, 10, 101)), 100.0f},
    };
    for (const Case& c : cases) {
        DataMessage m;
        for (uint32_t t : c.arrivals)
            m.setHeader({1, 8, 0x100, t});
        EXPECT_EQ(m.getDataCount(), static_cast<int64_t>(c.arrivals.size())) << c.name;
        EXPECT_FLOAT_EQ(m.getFrequency(), c.expected) << c.name;
        // Records in a burst share one timestamp, so a rate taken between neighbours would divide
        // by zero.
        EXPECT_TRUE(std::isfinite(m.getFrequency())) << c.name;
        EXPECT_EQ(m.getHeader().timestamp, c.arrivals.back()) << c.name;
    }
}

TEST(DataMessage, OffsetOnlyRisesAndRefusesAWeek)
{
    // The sender's time plus the offset is compared with the store's clock, both in milliseconds.
    // From 4000 against 10000 the lag is 6000, above the limit of 5000, so the offset becomes
    // 6000. A week is 604800000 ms.
    struct Case {
        uint32_t sender, store;
        int64_t startOffset, expected;
    };
    const Case cases[] = {
        {4000, 10000, 0, 6000},       // lags by 6 s: re-based
        {9000, 10000, 0, 0},          // lag 1 s
        {5000, 10000, 0, 0},          // lag exactly 5 s is not more
        {0, 700000000, 0, 0},         // a correction of more than a week
        {0, 604799999, 0, 604799999}, // just under a week
        {20000, 10000, 0, 0},         // sender ahead keeps its offset
        {1000, 10000, 6000, 6000},    // re-based time 7000 lags 3 s only
    };
    for (const Case& c : cases) {
        DataMessage m;
        m.setOffset(c.startOffset);
        m.updateOffset(c.sender, c.store);
        EXPECT_EQ(m.getOffset(), c.expected) << c.sender << " vs " << c.store;
    }
}

TEST(DataMessage, CopyKeepsDescriptionAndStatisticsOnly)
{
    DataMessage m;
    m.setOffset(42);
    m.setHeader({1, 8, 0x10, 100});
    // One interval of 1000 ms gives the 1.0 Hz that the copy must still report.
    m.setHeader({1, 8, 0x10, 1100});
    m.setRawData(0xABCD);
    m.setNodeName("VCU");
    m.setMessageName("Status");
    m.setMessageSize(8);
    m.setArrivedAtLeastOnce(true);
    DataMessage c(m);
    EXPECT_EQ(c.getOffset(), 42);
    EXPECT_EQ(c.getDataCount(), 2);
    EXPECT_FLOAT_EQ(c.getFrequency(), 1.0f);
    EXPECT_EQ(c.getNodeName(), "VCU");
    EXPECT_EQ(c.getRawData(), 0u);
    EXPECT_EQ(c.getHeader().timestamp, 0u);
    EXPECT_EQ(c.getMessageName(), "");
    EXPECT_EQ(c.getMessageSize(), 0);
    EXPECT_FALSE(c.getArrivedAtLeastOnce());
}

TEST(PacketHeader, KeyOrderIgnoresLengthAndTime)
{
    const PacketHeader a{1, 8, 0x100, 5}, b{1, 2, 0x100, 9};
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    std::map<PacketHeader, int> m{{a, 1}};
    // The map treats two keys as equal when neither is less, so b finds the entry stored under a.
    EXPECT_EQ(m.count(b), 1u);
    // The bus is compared before the id, so id 0x7FF on bus 0 sorts ahead of id 1 on bus 1.
    EXPECT_TRUE((PacketHeader{0, 0, 0x7FF, 0} < PacketHeader{1, 0, 0x001, 0}));

    // Bus, length, then id and timestamp with the low byte first: 0x34, 0x12 reads as 0x1234.
    const uint8_t bytes[8] = {2, 8, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    PacketHeader h = PacketHeader::fromBytes(bytes);
    EXPECT_EQ(h.bus, 2);
    EXPECT_EQ(h.length, 8);
    EXPECT_EQ(h.id, 0x1234);
    EXPECT_EQ(h.timestamp, 0x12345678u);
    uint8_t back[8];
    h.toBytes(back);
    EXPECT_EQ(0, memcmp(back, bytes, 8));
}

TEST(LapTime, Defaults)
{
    LapTime l;
    EXPECT_EQ(l.getId(), 0);
    EXPECT_EQ(l.getLap(), "");
    EXPECT_EQ(l.getLapTime(), "");
    EXPECT_EQ(l.getTimestamp(), "0");
    LapTime k(7, "3", "12:00", "1:02.3");
    EXPECT_EQ(k.getLapTime(), "1:02.3");
}
