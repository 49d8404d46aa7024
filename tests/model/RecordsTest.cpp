#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "DataMessage.h"
#include "LapTime.h"
#include "PacketHeader.h"

TEST(DataMessage, FrequencyFromSuccessiveHeaders)
{
    struct Case {
        uint32_t first, second;
        float expected;
    };
    const Case cases[] = {
        {1000, 1100, 10.0f},
        {1000, 1000, INFINITY},
        {5000, 4000, 1000.0f / 4294966296.0f}, // an earlier time wraps to a huge interval
    };
    for (const Case& c : cases) {
        DataMessage m;
        m.setHeader({1, 8, 0x100, c.first});
        m.setHeader({1, 8, 0x100, c.second});
        EXPECT_EQ(m.getDataCount(), 2);
        EXPECT_FLOAT_EQ(m.getFrequency(), c.expected) << c.first << " -> " << c.second;
        EXPECT_EQ(m.getHeader().timestamp, c.second);
    }
    DataMessage m;
    m.setHeader({0, 0, 1, 500});
    m.computeFrequency(1000);
    EXPECT_FLOAT_EQ(m.getFrequency(), 2.0f);
    EXPECT_EQ(m.getHeader().timestamp, 500u) << "computeFrequency leaves the header";
}

TEST(DataMessage, OffsetOnlyRisesAndRefusesAWeek)
{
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
    m.setHeader({1, 8, 0x10, 200});
    m.setRawData(0xABCD);
    m.setNodeName("VCU");
    m.setMessageName("Status");
    m.setMessageSize(8);
    m.setArrivedAtLeastOnce(true);
    DataMessage c(m);
    EXPECT_EQ(c.getOffset(), 42);
    EXPECT_EQ(c.getDataCount(), 2);
    EXPECT_FLOAT_EQ(c.getFrequency(), 10.0f);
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
    EXPECT_EQ(m.count(b), 1u);
    EXPECT_TRUE((PacketHeader{0, 0, 0x7FF, 0} < PacketHeader{1, 0, 0x001, 0}));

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
