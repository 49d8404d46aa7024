/*
 * Drives signals the way live data does: a raw record and a store clock go into unpackData, and
 * the decoded point is read back from the acquisition named "RealTime". Other tests fill the
 * buffers directly, to check buffer replacement, slot access, alarm levels, queries across
 * acquisitions and the JSON entry. Clocks go in as milliseconds and come out as seconds in float.
 * A signal keeps its buffers and last accepted time between calls, so the order of the feeds
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "RSSIDataSignal.h"
#include "SignalFixture.h"
#include "SimpleDataSignal.h"

namespace {

// A Speed signal on message 256 with a live buffer, ready before each test.
struct LiveSignal : ::testing::Test {
    SimpleDataSignal s;
    void SetUp() override
    {
        s.setName("Speed");
        s.setSignal(testSignal(256, "Speed"));
        s.addDataBuffer("RealTime", 100);
    }
    void feed(uint32_t clock, std::initializer_list<uint8_t> data, uint8_t length = 8)
    {
        auto r = record(256, length, data);
        s.unpackData("RealTime", r.data(), r.size(), clock);
    }
    int points() { return s.getDataBufferReference("RealTime")->getSize(); }
};

} // namespace

TEST_F(LiveSignal, AcceptsOnlyLaterStoreClocks)
{
    // The low byte comes first: 0x10, 0x27 is 0x2710, or 10000, and the factor 0.1 makes it 1000.
    feed(1500, {0x10, 0x27}); // 10000 * 0.1
    DataPoint p = s.getLastLiveData(nullptr);
    EXPECT_EQ(p.time, 1.5f);
    EXPECT_FLOAT_EQ(p.value, 1000.0f);
    EXPECT_EQ(p.raw, 10000u);

    feed(1500, {0x20, 0x00}); // same clock: ignored
    EXPECT_EQ(points(), 1);
    EXPECT_FLOAT_EQ(s.getLastLiveData(nullptr).value, 1000.0f);

    // Past 2^24 ms neighbouring clocks are the same float: the second record is ignored.
    feed(16777216, {1, 0});
    feed(16777217, {2, 0});
    // The two points are those of clocks 1500 and 16777216.
    EXPECT_EQ(points(), 2);

    // A clear empties the live buffer but keeps the last accepted time.
    s.eraseLiveBuffer();
    feed(16777216, {3, 0});
    EXPECT_TRUE(s.isBufferEmpty("RealTime"));
}

TEST_F(LiveSignal, SignedSignalKeepsAllRawBits)
{
    SimpleDataSignal torque;
    torque.setSignal(testSignal(256, "Torque"));
    torque.addDataBuffer("RealTime", 10);
    // Torque is the third data byte, signed over 8 bits: 0xFF is -1, and the sign is carried
    // through all 32 raw bits.
    auto r = record(256, 8, {0, 0, 0xFF});
    torque.unpackData("RealTime", r.data(), r.size(), 10);
    DataPoint p = torque.getLastLiveData(nullptr);
    EXPECT_EQ(p.raw, 0xFFFFFFFFu);
    EXPECT_EQ(p.value, -1.0f);
}

TEST_F(LiveSignal, SignalBeyondTheRecordKeepsItsLastValue)
{
    SimpleDataSignal temp; // byte 7 of the message
    temp.setSignal(testSignal(256, "Temp"));
    temp.addDataBuffer("RealTime", 10);
    auto full = record(256, 8, {0, 0, 0, 0, 0, 0, 0, 42});
    temp.unpackData("RealTime", full.data(), full.size(), 10);
    // Four data bytes announced: the zero padding up to 16 bytes is not data.
    auto shortRecord = record(256, 4, {1, 2, 3, 4});
    // Decoding the padding would add a second point with value 0 and hide the 42.
    temp.unpackData("RealTime", shortRecord.data(), shortRecord.size(), 20);
    EXPECT_EQ(temp.getDataBufferReference("RealTime")->getSize(), 1);
    EXPECT_EQ(temp.getLastLiveData(nullptr).value, 42.0f);
}

TEST(SimpleDataSignal, MultiplexedSignalDecodesOnlyWhenSelected)
{
    SimpleDataSignal a;
    a.setSignal(testSignal(257, "A"));
    a.addDataBuffer("RealTime", 10);
    // Byte 0 is the multiplexer and byte 1 belongs to A when it is 0, to B when it is 1. Without
    // the selector check, the second record would give A the value 9.
    auto selectsA = record(257, 8, {0, 7});
    auto selectsB = record(257, 8, {1, 9});
    a.unpackData("RealTime", selectsA.data(), 16, 10);
    a.unpackData("RealTime", selectsB.data(), 16, 20);
    EXPECT_EQ(a.getDataBufferReference("RealTime")->getSize(), 1);
    EXPECT_EQ(a.getLastLiveData(nullptr).value, 7.0f);
}

TEST(RSSIDataSignal, DecodesLinkQualityFromTheFirstTimeByte)
{
    struct Case {
        uint8_t byte4;
        int dbm;
    };
    // The value is the byte minus 127, kept in a signed 8-bit range: 67 gives -60, while 255 would
    // give 128 and wraps to -128.
    const Case cases[] = {{67, -60}, {127, 0}, {0, -127}, {254, 127}, {255, -128}};
    uint32_t clock = 1;
    for (const Case& c : cases) {
        RSSIDataSignal rssi;
        rssi.addDataBuffer("RealTime", 10);
        // A length of 0 and no data: the value must come from the header alone, with no DBC signal
        // set.
        auto r = record(0xFFFF, 0, {});
        r[4] = c.byte4;
        rssi.unpackData("RealTime", r.data(), r.size(), clock++);
        DataPoint p = rssi.getLastLiveData(nullptr);
        EXPECT_EQ(p.value, float(c.dbm)) << int(c.byte4);
        // The raw value is the signed number widened to 32 bits, so -60 appears as 0xFFFFFFC4.
        EXPECT_EQ(p.raw, static_cast<uint32_t>(c.dbm)) << int(c.byte4);
    }
}

TEST(SimpleDataSignal, AddDataBufferKeepsOrReplaces)
{
    SimpleDataSignal s;
    s.addDataBuffer("RealTime", 100);
    s.addDataBufferPoint("RealTime", {1, 1, 1});
    DataBuffer* before = s.getDataBufferReference("RealTime");
    // Asking for a smaller size, or for 0, leaves the buffer and its point alone; only the larger
    // request further down empties it.
    s.addDataBuffer("RealTime", 50);
    s.addDataBuffer("RealTime", 0);
    EXPECT_FALSE(s.isBufferEmpty("RealTime"));
    s.addDataBuffer("RealTime", 5000);
    EXPECT_TRUE(s.isBufferEmpty("RealTime"));
    // The capacity may be larger than the size asked for, so only a lower bound is checked.
    EXPECT_GE(s.getBufferSize("RealTime"), 5000);
    EXPECT_EQ(s.getDataBufferReference("RealTime"), before) << "still valid for index references";

    // Unknown names are ignored by both calls, and no acquisition is created for them.
    s.deleteDataBuffer("nothing");
    s.removeDataBuffer("nothing");
    EXPECT_EQ(s.getAcquisitions().size(), 1u);
    s.removeDataBuffer("RealTime");
    EXPECT_EQ(s.getDataBufferReference("RealTime"), nullptr);
}

// The loaders' lock-free access to single slots and to the newest point, per acquisition and on "RealTime".
TEST(SimpleDataSignal, UnsafeSlotAndLastPointAccess)
{
    SimpleDataSignal s;
    s.addDataBuffer("RealTime", 4);
    s.addDataBuffer("run", 4);
    // Read back rather than assumed to be 4, since the slot test below needs the first index
    // outside the buffer.
    const int capacity = s.getBufferSize("run");
    s.setBufferDataPointUnsafe("run", 1, 2.5f, -3.0f, 7);
    s.setBufferDataPointUnsafe("RealTime", 0, 1.0f, 9.0f, 9);
    // The newest point is stored apart from the slots: this sets it to 40 while slot 1 still holds
    // -3.
    s.setBufferLastDataPointUnsafe("run", 4.0f, 40.0f, 4);
    s.setBufferSizeUnsafe("run", 2);
    // The tail is one past the newest slot, so with a tail of 2 updateLastDataPoint reads slot 1.
    s.setBufferTailUnsafe("run", 2);

    // The defaults are values that no slot in this test holds, so a read that leaves its outputs
    // untouched can be told from one that returned zeros.
    struct Read {
        float time = -1, value = -1;
        uint32_t raw = 99;
        bool operator==(const Read&) const = default;
    };
    auto slot = [&](const std::string& acquisition, int i) {
        Read r;
        s.getBufferDataPointUnsafe(acquisition, i, &r.time, &r.value, &r.raw);
        return r;
    };
    EXPECT_EQ(slot("run", 1), (Read{2.5f, -3.0f, 7}));
    EXPECT_EQ(slot("run", 0), (Read{0, 0, 0}));
    EXPECT_EQ(slot("run", capacity), Read{}) << "beyond the capacity: outputs untouched";
    EXPECT_EQ(slot("run", -1), Read{});
    EXPECT_EQ(slot("none", 0), Read{}) << "no buffer: outputs untouched";
    Read live;
    s.getLiveBufferDataPointUnsafe(0, &live.time, &live.value, &live.raw);
    EXPECT_EQ(live, (Read{1.0f, 9.0f, 9}));

    // Reads of the newest value see the point set, until updateLastDataPoint takes it from the slots.
    EXPECT_EQ(s.getDataBufferReference("run")->getLastPointUnsafe().value, 40.0f);
    s.updateLastDataPoint("run");
    EXPECT_EQ(s.getDataBufferReference("run")->getLastPointUnsafe().value, -3.0f);
    s.setBufferLastDataPointUnsafe("none", 1, 1, 1); // no buffer: nothing happens
}

TEST(SimpleDataSignal, AlarmLevels)
{
    struct Case {
        float value;
        uint8_t level;
    };
    // Warning outside [0, 10], critical outside [-5, 20]; a bound itself does not exceed.
    const Case cases[] = {{5, 0}, {10, 0}, {11, 1}, {-1, 1}, {20, 1}, {21, 2}, {-6, 2}, {NAN, 0}};
    for (const Case& c : cases) {
        SimpleDataSignal s;
        s.setWarningRange({0, 10});
        s.setCriticalRange({-5, 20});
        s.addDataBuffer("RealTime", 10);
        s.addDataBufferPoint("RealTime", {0, c.value, 1});
        EXPECT_EQ(s.isPopupTriggered(), c.level) << c.value;
    }
    SimpleDataSignal empty;
    empty.setWarningRange({1, 2});
    // 0 lies outside [1, 2], and with no critical range set the level stops at 1.
    EXPECT_EQ(empty.isPopupTriggered(), 1) << "no live point tests 0";
}

TEST(SimpleDataSignal, ColoursAndDependents)
{
    SimpleDataSignal s;
    EXPECT_EQ(s.getColor("RealTime", true), (Color4{0, 0, 0, 255}));
    s.addDataBuffer("RealTime", 10);
    s.setColor("RealTime", {0.2f, 0.4f, 0.6f, 1});
    // Inverting takes each of red, green and blue from 1, so 0.2 becomes 0.8; alpha is kept.
    Color4 inv = s.getColor("RealTime", true);
    EXPECT_FLOAT_EQ(inv.x, 0.8f);
    EXPECT_FLOAT_EQ(inv.y, 0.6f);
    EXPECT_FLOAT_EQ(inv.z, 0.4f);
    EXPECT_EQ(inv.w, 1.0f);
    // Colouring one acquisition must not count as choosing the default colour.
    EXPECT_FALSE(s.getDefaultAcquisitionColorSet());
    EXPECT_EQ(s.getDefaultAcquisitionColor(), (Color4{0, 0, 0, 1}));
    s.setDefaultAcquisitionColor({1, 0, 0, 1});
    EXPECT_EQ(s.getDefaultAcquisitionColor(), (Color4{1, 0, 0, 1}));

    // Made-up addresses that serve as identities only: the list may store and compare them but
    // must not follow them.
    auto* e1 = reinterpret_cast<ExpressionDataSignal*>(0x10);
    auto* e2 = reinterpret_cast<ExpressionDataSignal*>(0x20);
    s.addUsedBy(e1);
    s.addUsedBy(e2);
    s.addUsedBy(e1);
    EXPECT_EQ(s.getUsedBy().size(), 2u);
    s.removeUsedBy(e1);
    ASSERT_EQ(s.getUsedBy().size(), 1u);
    EXPECT_EQ(s.getUsedBy()[0], e2);
}

TEST(SimpleDataSignal, QueriesOverAcquisitions)
{
    SimpleDataSignal s;
    s.addDataBuffer("RealTime", 10);
    s.addDataBuffer("rec.csv", 10);
    s.addDataBufferPoint("RealTime", {0, 1, 0});
    s.addDataBufferPoint("RealTime", {0, 2, 1});
    EXPECT_EQ(s.getDataPointsAt(0.5f, nullptr).size(), 2u);
    // An empty acquisition still gets an entry in the result, with value 0, instead of being left
    // out.
    EXPECT_EQ(s.getDataPointsAt(0.5f, nullptr).at("rec.csv").value, 0.0f);
    EXPECT_EQ(s.getDataPointAt("missing", 0, nullptr).value, 0.0f);
    EXPECT_TRUE(s.getScaledDownsampledBuffer("missing", 0, 1, 1, 0, nullptr).points.empty());
    // One empty buffer makes the whole last-point query fail.
    EXPECT_THROW(s.getLastDatas(-1, nullptr), std::runtime_error);
    s.addDataBufferPoint("rec.csv", {0, 5, 0});
    EXPECT_EQ(s.getLastDatas(-1, nullptr).at("RealTime").value, 2.0f);

    s.setScaleFactor(2);
    s.setSignalOffset(1);
    // The factor is applied before the offset: 2 * 2 + 1 = 5, where the other order would give 6.
    EXPECT_EQ(s.getScaledDataPointAt("RealTime", 1, nullptr).value, 5.0f);
    EXPECT_EQ(s.getScaledDataPointsAt(1, nullptr).at("RealTime").value, 5.0f);
}

TEST(SimpleDataSignal, WritesItsWorkspaceEntry)
{
    SimpleDataSignal s;
    s.setName("Speed");
    s.addDataBuffer("RealTime", 10);
    s.setColor("RealTime", {1, 0, 0, 1});
    s.setScaleFactor(0.1f);
    nlohmann::json root;
    s.toJson(&root);
    const auto& e = root["simpleSignals"]["Speed"];
    // Red and alpha are full and green and blue are zero, which sets the outer two bytes.
    EXPECT_EQ(e["color"], 0xFF0000FFu);
    // The float is widened as it is, so the entry holds double(0.1f), which differs from the
    // double 0.1.
    EXPECT_EQ(e["scaleFactor"].get<double>(), double(0.1f));
    // The entry does not follow the live buffer, which was created with a size of 10.
    EXPECT_EQ(e["maxBufferSize"], 864000);
    // The text is searched because nlohmann turns non-finite numbers into null only when it writes
    // them out.
    EXPECT_EQ(root.dump().find("\"criticalRange\":[null,null]") != std::string::npos, true);
    EXPECT_EQ(e["defaultAcquisitionColorSet"], false);
    // With no default chosen, the entry carries the live colour, not the opaque black that
    // getDefaultAcquisitionColor returns in the colour test.
    EXPECT_EQ(e["defaultAcquisitionColor"], 0xFF0000FFu);
}
