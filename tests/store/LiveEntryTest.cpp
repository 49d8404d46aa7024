// Live frame entry: decoding into the signals, message statistics, the store clock, unknown and
// pseudo-messages, multi-frame routing, short records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <map>
#include <set>

#include "DataStore.h"
#include "LiveFeed.h"
#include "RecordingFiles.h"
#include "dbc/Dbc.h"

using namespace livefeed;

namespace {

float last(DataStore& store, const std::string& name)
{
    return store.getSimpleDataSignals().at(name)->getLastLiveData(nullptr).value;
}

const char* CLOCK_DBC = R"(VERSION ""
NS_ :
BS_:
BU_: ECU
BO_ 16 Clock: 2 ECU
 SG_ A : 0|8@1+ (1,0) [0|255] "" ECU
 SG_ A_HIL : 8|8@1+ (1,0) [0|255] "" ECU
BO_ 17 Other: 1 ECU
 SG_ B : 0|8@1+ (1,0) [0|255] "" ECU
BO_ 18 Wide: 64 ECU
 SG_ Near : 0|16@1+ (1,0) [0|65535] "" ECU
 SG_ Far : 496|16@1+ (1,0) [0|65535] "" ECU
BO_ 19 Block: 8 ECU
 SG_ Index : 0|8@1+ (1,0) [0|255] "" ECU
 SG_ Data : 8|16@1+ (1,0) [0|65535] "" ECU
CM_ BO_ 19 "complex 6:10";
)";

class LiveEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile("dbc/CAN0_test.dbc", CLOCK_DBC);
        writeFile("dbc/CAN1_test.dbc", CLOCK_DBC); // the same messages on bus 1
        store.loadDBCs("dbc");
    }
    DataMessage* message(uint8_t bus, uint16_t id) { return store.getCanMessages().at(PacketHeader{bus, 0, id, 0}); }

    TempDir tmp;
    DataStore store;
};

} // namespace

TEST_F(LiveEntry, ClockRules)
{
    // Each step: record time of message 16 on bus 0 -> the store clock and that message's offset.
    struct Step {
        uint32_t recordMs;
        uint32_t clock;
        int64_t offset;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{10000, 10000, 0}, {9000, 10000, 0}, {4000, 10000, 6000}, {4010, 10010, 6000}},
        {{700000000, 0, 0}},                // more than a week ahead of 0: not believed
        {{604799999, 604799999, 0}},        // exactly the limit
        {{1000, 1000, 0}, {1000, 1000, 0}}, // equal is not newer
        {{5000, 5000, 0}, {5000 + 604800000u, 5000, 0}},
        // More than 5 s ahead moves the clock only when the message's next record agrees.
        {{10000, 10000, 0}, {20000, 10000, 0}, {20010, 20010, 0}},
        {{10000, 10000, 0}, {500000000, 10000, 0}, {10001, 10001, 0}, {10002, 10002, 0}},
    };
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        store.setTime(0);
        message(0, 16)->setOffset(0);
        for (const Step& s : sequences[i]) {
            feed(store, record(0, 16, s.recordMs, {1, 2}));
            EXPECT_EQ(store.getClockMs(), s.clock) << s.recordMs;
            EXPECT_EQ(message(0, 16)->getOffset(), s.offset) << s.recordMs;
        }
    }
    // An RSSI record counts and sets the link quality, and never moves the clock.
    store.setTime(0);
    feed(store, record(0, 0xFFFF, 90000, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(store.getClockMs(), 0u);
    feed(store, record(0, 16, 100, {1, 2}));
    auto r = record(0, 0xFFFF, 90000, {0, 0, 0, 0, 0, 0, 0, 0});
    r[4] = 60; // -67 dBm
    feed(store, r);
    EXPECT_EQ(store.getClockMs(), 100u);
    EXPECT_EQ(last(store, "RSSI"), -67.0f);
    EXPECT_EQ(store.getCanMessages().at(RSSI_HEADER)->getDataCount(), 2); // one per record
}

// The CAN monitor's count and rate of every kind of message over five seconds of a stream as the car and its radio
// send it: a described message at 100 Hz, one that no file describes at 1 Hz, and the radio's link quality at
// 1 Hz, whose time field carries the quality (a little different from one report to the next).
TEST_F(LiveEntry, EveryMessageCountsItsRecordsAndShowsTheirRate)
{
    for (uint32_t ms = 10; ms <= 5000; ms += 10) {
        feed(store, record(0, 16, ms, {1, 2}));
        if (ms % 1000 == 0) {
            feed(store, record(0, 0xFFFF, 60 + ms / 1000 % 3, {})); // -67 dBm and its neighbours
            feed(store, record(1, 0x7AB, ms, {1, 2, 3, 4}));
        }
    }
    const auto unknown = store.getUnknownMessages();
    ASSERT_EQ(unknown.size(), 1u);
    struct Row {
        const char* name;
        const DataMessage* message;
        int64_t count;
        float rate;
    };
    const Row rows[] = {
        {"Clock", message(0, 16), 500, 100.0f},
        {"RSSI", store.getCanMessages().at(RSSI_HEADER), 5, 1.0f}, // on the store clock, which it never moves
        {"0x7AB", unknown.begin()->second, 5, 1.0f},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.message->getDataCount(), r.count) << r.name;
        EXPECT_FLOAT_EQ(r.message->getFrequency(), r.rate) << r.name;
    }
    EXPECT_EQ(store.getClockMs(), 5000u);
}

// A 1 kHz stream whose time stamps are garbled three times in a row, each less than a week ahead of
// the one before: believed, they would carry the clock 18 days ahead of the stream, which would
// then keep about one point in a thousand. The stream keeps (nearly) every later point.
TEST_F(LiveEntry, GarbledTimeStampsDoNotFreezeTheStream)
{
    constexpr uint32_t sixDays = 6u * 24 * 3600 * 1000;
    uint32_t ms = 1;
    for (; ms <= 1000; ++ms)
        feed(store, record(0, 16, ms, {static_cast<uint8_t>(ms), 0}));
    for (uint32_t k = 1; k <= 3; ++k)
        feed(store, record(0, 16, ms + k * sixDays, {1, 0}));
    EXPECT_EQ(store.getClockMs(), ms - 1) << "unconfirmed jumps do not move the clock";
    DataBuffer* a = store.getSimpleDataSignals().at("A")->getDataBufferReference("RealTime");
    const int before = a->getSize();
    constexpr int later = 2000;
    for (int i = 0; i < later; ++i, ++ms)
        feed(store, record(0, 16, ms, {static_cast<uint8_t>(ms), 0}));
    EXPECT_GE(a->getSize() - before, later * 99 / 100);
    EXPECT_EQ(store.getClockMs(), ms - 1);
}

TEST_F(LiveEntry, DecodesIntoSignalsAndStatistics)
{
    // Before any record: nothing counted, for DBC and pseudo-messages alike, and each keeps its key.
    for (const auto& [key, m] : store.getCanMessages()) {
        EXPECT_EQ(m->getDataCount(), 0) << m->getMessageName();
        EXPECT_EQ(m->getFrequency(), 0.0f) << m->getMessageName();
        EXPECT_EQ(m->getHeader().id, key.id) << m->getMessageName();
    }
    feed(store, record(0, 16, 50, {7, 9}));
    EXPECT_EQ(last(store, "A"), 7.0f);
    EXPECT_FALSE(store.simpleSignalExists("A_HIL"));
    DataMessage* m = message(0, 16);
    EXPECT_TRUE(m->getArrivedAtLeastOnce());
    EXPECT_EQ(m->getRawData(), 0x0907u);
    EXPECT_EQ(m->getHeader().timestamp, 50u);
    EXPECT_EQ(m->getDataCount(), 1);    // the record; loading the DBC counts nothing
    EXPECT_EQ(m->getFrequency(), 0.0f); // no rate before a second of records
    // The same name on bus 1 is the same signal.
    feed(store, record(1, 16, 60, {8, 0}));
    EXPECT_EQ(last(store, "A"), 8.0f);
    EXPECT_EQ(store.getSimpleDataSignals().at("A")->getDataBufferReference("RealTime")->getSize(), 2);
    EXPECT_FLOAT_EQ(store.getSimpleDataSignals().at("A")->getLastLiveData(nullptr).time, 0.060f);
}

// The live path keeps what it found for a message between records; a change of the signal table
// after that (a signal added under a skipped name, a signal retired) must reach the next record.
TEST_F(LiveEntry, RoutingFollowsSignalTableChanges)
{
    feed(store, record(0, 16, 50, {7, 9}));
    ASSERT_EQ(last(store, "A"), 7.0f);

    const dbc::Signal* hil = nullptr;
    for (const dbc::Signal& s : message(0, 16)->getMessage()->signals())
        if (s.name() == "A_HIL")
            hil = &s;
    ASSERT_NE(hil, nullptr);
    auto* added = new SimpleDataSignal();
    added->setName("A_HIL");
    added->setSignal(hil);
    added->addDataBuffer("RealTime", 100);
    SimpleDataSignal* removed;
    {
        std::lock_guard lock(store.getMutex());
        store.getSimpleDataSignals().emplace("A_HIL", added);
        auto it = store.getSimpleDataSignals().find("A");
        removed = it->second;
        store.getSimpleDataSignals().erase(it);
    }
    feed(store, record(0, 16, 60, {8, 11}));
    EXPECT_EQ(last(store, "A_HIL"), 11.0f);
    EXPECT_EQ(removed->getDataBufferReference("RealTime")->getSize(), 1); // nothing after its removal

    // Back in the table, it is fed again (and the store owns it again).
    {
        std::lock_guard lock(store.getMutex());
        store.getSimpleDataSignals().emplace("A", removed);
    }
    feed(store, record(0, 16, 70, {9, 12}));
    EXPECT_EQ(last(store, "A"), 9.0f);
}

TEST_F(LiveEntry, UnknownMessages)
{
    feed(store, record(0, 0xFFFE, 300, {1, 2, 3}));
    feed(store, record(5, 16, 400, {4, 5, 6, 7, 8, 9, 10, 11}));
    auto unknown = store.getUnknownMessages();
    ASSERT_EQ(unknown.size(), 2u);
    DataMessage* flashOnBus0 = unknown.at(PacketHeader{0, 0, 0xFFFE, 0});
    EXPECT_EQ(flashOnBus0->getMessageName(), "Unknown");
    EXPECT_EQ(flashOnBus0->getNodeName(), "Unknown");
    EXPECT_EQ(flashOnBus0->getMessageSize(), 3);
    // Counted once, with no rate before a second of its records, as a DBC message.
    EXPECT_EQ(flashOnBus0->getDataCount(), 1);
    EXPECT_EQ(flashOnBus0->getFrequency(), 0.0f);
    EXPECT_EQ(unknown.begin()->first.timestamp, 300u); // keyed by the first record's whole header
    EXPECT_EQ(store.getClockMs(), 400u);               // unknown records move the clock too
    feed(store, record(0, 0xFFFE, 310, {1}));
    EXPECT_EQ(flashOnBus0->getDataCount(), 2);
    EXPECT_EQ(flashOnBus0->getRawData(), 1u);
}

TEST_F(LiveEntry, ShortRecordsNeverReadPastTheirBytes)
{
    // Exactly sized heap copies, so a sanitizer build catches any read beyond them.
    auto feedExact = [&](const std::vector<uint8_t>& r) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[r.size()]);
        std::memcpy(copy.get(), r.data(), r.size());
        store.unpackData("RealTime", copy.get(), r.size());
    };
    // 8 data bytes of a 64-byte message: the first signal decodes, the last keeps nothing.
    feedExact(record(0, 18, 10, {0x34, 0x12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(last(store, "Near"), 0x1234);
    EXPECT_TRUE(store.isSignalBufferEmpty("Far", "RealTime"));
    // A length byte of 64 on a 12-byte record.
    feedExact(record(0, 18, 20, {0x78, 0x56, 0, 0}, 64));
    EXPECT_EQ(last(store, "Near"), 0x5678);
    EXPECT_TRUE(store.isSignalBufferEmpty("Far", "RealTime"));
    // Header alone, and less: counted, nothing decoded.
    feedExact(record(0, 16, 30, {}, 8));
    std::vector<uint8_t> tiny = {0, 1, 16};
    feedExact(tiny);
    EXPECT_EQ(last(store, "A"), 0.0f);
    EXPECT_TRUE(store.isSignalBufferEmpty("A", "RealTime"));
    // A multi-frame record whose data is shorter than its index.
    feedExact(record(0, 19, 40, {}));
    // The whole 64 bytes reach both.
    std::vector<uint8_t> full(64, 0);
    full[62] = 0xCD;
    full[63] = 0xAB;
    feedExact(record(0, 18, 50, full));
    EXPECT_EQ(last(store, "Far"), 0xABCD);
}

TEST_F(LiveEntry, MultiFrameMessagesAndFlash)
{
    // Point size 6 and 2-byte payloads: three frames fill a point; the same name on two buses
    // feeds one signal.
    feed(store, record(0, 19, 100, {0, 0x11, 0x22}));
    feed(store, record(1, 19, 101, {1, 0x33, 0x44}));
    feed(store, record(0, 19, 102, {2, 0x55, 0x66}));
    ComplexDataSignal* block = store.getComplexDataSignal("Block");
    const FragmentedComplexBuffer points = block->getFullLiveComplexDataBuffer();
    ASSERT_EQ(points.count1 + points.count2, 1);
    const uint8_t* p = points.first[0].payload;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_FLOAT_EQ(points.first[0].time, 0.102f);
    EXPECT_FALSE(store.simpleSignalExists("Data"));

    // A flash block moves the clock; its end block writes the image.
    std::vector<uint8_t> data(131, 0xA5);
    data[0] = data[1] = data[2] = 0;
    feed(store, record(255, 0xFFFE, 500, data));
    EXPECT_EQ(store.getClockMs(), 500u);
    data[0] = data[1] = data[2] = 0xFF;
    feed(store, record(255, 0xFFFE, 501, data));
    EXPECT_EQ(std::filesystem::file_size("flash.bin"), 128u);
}

// A recording's multi-frame block named like a DBC message (the smallest: a name and no points)
// never takes over how that message's live records are decoded; unloading the recording takes away
// every signal it brought in.
TEST_F(LiveEntry, RecordingNeverTakesOverLiveRouting)
{
    const std::string path = (tmp.path / "takeover.bin").string();
    writeFile(path, recfiles::complexBlock("Clock", 8, {}) + recfiles::plainBlock("Extra", {{1, 2.0f, 0.5f}}));
    const size_t plainBefore = store.getSimpleDataSignals().size();
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    ASSERT_NE(store.getComplexDataSignal("Clock"), nullptr);
    feed(store, record(0, 16, 10, {7, 0}));
    EXPECT_EQ(last(store, "A"), 7.0f) << "still decoded as plain signals";

    store.unloadAcquisition(path);
    EXPECT_EQ(store.getComplexDataSignal("Clock"), nullptr);
    EXPECT_FALSE(store.simpleSignalExists("Extra"));
    EXPECT_EQ(store.getSimpleDataSignals().size(), plainBefore);
    store.releaseRetiredSignals();
    feed(store, record(0, 16, 20, {9, 0}));
    EXPECT_EQ(last(store, "A"), 9.0f);
}

TEST_F(LiveEntry, ExpressionFollowsItsBase)
{
    store.createExpression("twiceA", "A * 2", false, -1e9f, 1e9f, -1e9f, 1e9f);
    feed(store, record(0, 16, 10, {21, 0}));
    EXPECT_EQ(last(store, "twiceA"), 42.0f);
}

// The generated test logs against the decodes another tool made of them. Names that occur in
// several messages of a file are one signal in the store and are left out.
TEST(LiveEntryTestData, DecodesLikeTheReference)
{
    for (const char* name : {"abs", "socialledge", "toyota_prius_2010_pt", "tesla_can", "motohawk"}) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const std::string base = KELM_TESTDATA_DIR;
        std::string dir = std::string(name) == "toyota_prius_2010_pt" || std::string(name) == "tesla_can" ? "opendbc"
                                                                                                          : "cantools";
        std::filesystem::create_directories("dbc");
        std::filesystem::copy_file(base + "/dbc/" + dir + "/" + name + ".dbc",
                                   "dbc/CAN0_" + std::string(name) + ".dbc");
        DataStore store;
        store.loadDBCs("dbc");
        const auto network = dbc::Network::loadFromFile("dbc/CAN0_" + std::string(name) + ".dbc");
        std::map<std::string, int> uses;
        for (const auto& m : network->messages())
            for (const auto& s : m.signals())
                uses[s.name()]++;

        std::ifstream log(base + "/logs/generated/" + name + ".log");
        std::ifstream expected(base + "/expected/" + name + ".jsonl");
        std::string line, json;
        uint32_t ms = 0;
        size_t compared = 0;
        while (std::getline(log, line) && std::getline(expected, json)) {
            const auto frame = parseCandump(line);
            const auto e = nlohmann::json::parse(json);
            if (!frame || e.contains("ext"))
                continue;
            feed(store, record(0, frame->id, ++ms, frame->data));
            const nlohmann::json* values = e.contains("signals")   ? &e["signals"]
                                           : e.contains("partial") ? &e["partial"]
                                                                   : nullptr;
            if (!values)
                continue;
            for (auto& [key, v] : values->items()) {
                const std::string signal = key.substr(key.find('.') + 1);
                if (uses[signal] != 1 || !v.is_number())
                    continue;
                const DataPoint p = store.getSimpleDataSignals().at(signal)->getLastLiveData(nullptr);
                const float want = static_cast<float>(v.get<double>());
                EXPECT_NEAR(p.value, want, std::abs(want) * 1e-6f + 1e-6f) << key << " line " << e["line"];
                EXPECT_FLOAT_EQ(p.time, static_cast<float>(ms) / 1000.0f) << key;
                ++compared;
            }
        }
        EXPECT_GT(compared, 500u);
    }
}

// The live entry decodes a record's data once for all the signals of its message; every point it
// stores must be bit for bit the one that each signal's own record entry stores. A second store
// with the same DBC is fed signal by signal through SimpleDataSignal::unpackData at the clock the
// first store reached, with the given logs and random frames of every message (short ones and lying
// length bytes among them); an expression on one signal is compared too. Returns the points compared.
namespace {

struct CandumpLog {
    const char* path;
    size_t frames; // its frames of 11-bit ids, which are all read (a record carries no 29-bit id)
};

// `renumber` gives messages other ids as the DBC is copied, each pair an id as the file writes it and the
// one it gets instead: a record carries 16 bits of the id, so messages whose ids end alike would share one
// route and all but one would go undecoded.
size_t compareGroupedWithAlone(const std::string& dbcFile, const std::vector<CandumpLog>& logs,
                               const std::string& expressionBase,
                               const std::vector<std::pair<std::string, std::string>>& renumber = {})
{
    TempDir tmp;
    const std::string base = KELM_TESTDATA_DIR;
    std::filesystem::create_directories("dbc");
    const std::string copy = "dbc/CAN0_" + std::filesystem::path(dbcFile).filename().string();
    {
        std::ifstream in(base + dbcFile, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [from, to] : renumber) {
            EXPECT_NE(text.find(from), std::string::npos) << from;
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        std::ofstream(copy, std::ios::binary) << text;
    }
    DataStore grouped, alone;
    grouped.loadDBCs("dbc");
    alone.loadDBCs("dbc");
    for (DataStore* s : {&grouped, &alone})
        s->createExpression("twiceBase", expressionBase + " * 2 + 1", false, -1e9f, 1e9f, -1e9f, 1e9f);

    std::vector<std::vector<uint8_t>> records;
    uint32_t ms = 0;
    for (const CandumpLog& log : logs) {
        std::ifstream in(base + log.path);
        size_t read = 0;
        for (std::string line; std::getline(in, line);)
            if (const auto frame = parseCandump(line)) {
                records.push_back(record(0, frame->id, ms += 3, frame->data));
                ++read;
            }
        EXPECT_EQ(read, log.frames) << log.path;
    }
    std::mt19937 random(11);
    std::vector<const dbc::Message*> messages;
    for (const auto& [key, m] : grouped.getCanMessages())
        if (m->getMessage())
            messages.push_back(m->getMessage());
    EXPECT_EQ(messages.size(), dbc::Network::loadFromFile(copy)->messages().size())
        << "each message of the file has a route of its own, so the random frames reach every one";
    for (int i = 0; i < 20000; ++i) {
        const dbc::Message* m = messages[random() % messages.size()];
        std::vector<uint8_t> data(random() % 9);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(random());
        const int lengthByte = random() % 4 == 0 ? static_cast<int>(random() % 12) : -1;
        records.push_back(record(0, static_cast<uint16_t>(m->id()), ms += 1 + random() % 2, data, lengthByte));
    }

    const DataStore::MessageMap aloneMessages = alone.getCanMessages();
    for (const auto& r : records) {
        grouped.unpackData("RealTime", r.data(), r.size());
        auto it = aloneMessages.find(PacketHeader::fromBytes(r.data()));
        if (it == aloneMessages.end() || !it->second->getMessage())
            continue;
        for (const dbc::Signal& s : it->second->getMessage()->signals()) {
            auto signal = alone.getSimpleDataSignals().find(s.name());
            if (signal != alone.getSimpleDataSignals().end())
                signal->second->unpackData("RealTime", r.data(), r.size(), grouped.getClockMs());
        }
    }

    size_t points = 0;
    for (const auto& [name, signal] : grouped.getSimpleDataSignals()) {
        DataBuffer* a = signal->getDataBufferReference("RealTime");
        DataBuffer* b = alone.getSimpleDataSignals().at(name)->getDataBufferReference("RealTime");
        EXPECT_EQ(a == nullptr, b == nullptr) << name;
        if (!a || !b)
            continue;
        EXPECT_EQ(a->getSize(), b->getSize()) << name;
        if (a->getSize() != b->getSize())
            continue;
        std::vector<DataPoint> pa(a->getSize()), pb(b->getSize());
        a->copyPoints(pa.data(), static_cast<int>(pa.size()));
        b->copyPoints(pb.data(), static_cast<int>(pb.size()));
        EXPECT_TRUE(pa.empty() || std::memcmp(pa.data(), pb.data(), pa.size() * sizeof(DataPoint)) == 0) << name;
        points += pa.size();
    }
    return points;
}

} // namespace

// The car's messages (every one decoded through its message's table) with the generated tesla_can log
// and the benchmark sample.
TEST(LiveEntryTestData, GroupedDecodingStoresWhatEachSignalStoresAlone)
{
    EXPECT_GT(compareGroupedWithAlone(
                  "/dbc/opendbc/tesla_can.dbc",
                  {{"/logs/generated/tesla_can.log", 1991}, {"/logs/bench/tesla_can_bench_sample.log", 1987}},
                  "DI_vehicleSpeed"),
              100000u);
}

// Messages the table does not take (float signals, multiplexers in several ranges, extended multiplexing) and
// signal names that several messages share, whose one plain signal keeps decoding its own description.
TEST(LiveEntryTestData, GroupedDecodingMatchesForMultiplexedFloatAndSharedNames)
{
    const struct {
        const char* dbc;
        const char* expressionBase;
        std::vector<std::pair<std::string, std::string>> renumber;
    } cases[] = {
        // The four 29-bit ids all end in 0xFEFE: three of them move to 0xFEFD, 0xFEFC and 0xFEFB.
        {"/dbc/cantools/multiplex_2.dbc",
         "S0",
         {{"2348941054", "2348941053"}, {"2348875518", "2348875516"}, {"2349072126", "2349072123"}}},
        {"/dbc/cantools/floating_point.dbc", "Signal1", {}},
        {"/dbc/cantools/motohawk.dbc", "Temperature", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dbc);
        EXPECT_GT(compareGroupedWithAlone(c.dbc, {}, c.expressionBase, c.renumber), 1000u);
    }
}
