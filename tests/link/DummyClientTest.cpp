/*
 * Drives the replay input with record logs written by the tests and compares what reaches its
 * sinks with the bytes in the file. A record is an 8-byte header (bus, data length, id, time
 * stamp) followed by its data. The usual order is to attach the sink, spawn the worker, load a
 * file, enable, wait for a number of records and disable. The worker starts again at the first
 * record after the last, so tests wait for more records than the file holds to see the wrap.
 * Pacing, file checks, files above 2 GiB and the saved speed factor are covered as well.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "DataManager.h"
#include "DummyClient.h"
#include "DummyLogger.h"
#include "RecordTestSupport.h"

using namespace recordtest;

namespace {

// The client is declared last and so destroyed first, while the sink it points to still exists.
struct ReplayFixture : ::testing::Test {
    ScratchFolder scratch;
    CollectingSink sink;
    // Without a data store the records go to the sinks only.
    DummyClient client{nullptr};
    void SetUp() override
    {
        // Attached before the worker is spawned, so the list of sinks does not change under a
        // running thread.
        client.addOutboundConnectionHandler(&sink);
        client.spawnHandler();
    }
    // Ends the worker before any member of the fixture is destroyed.
    void TearDown() override { client.stop(); }
    std::string logFile(const std::string& name, const Bytes& bytes)
    {
        const auto p = scratch.path / name;
        writeFile(p, bytes);
        return p.string();
    }
};

TEST_F(ReplayFixture, LoggedStreamReplaysRecordForRecordIntoStoreAndSinks)
{
    // Records of every length the logger takes, written through the logger, then replayed at factor 0.
    std::mt19937 random(7);
    // Every 97th record, from the first on, has 64 data bytes and the others 0 to 8, so a wrong
    // step over the variable length would shift all later records. The fixed seed makes each run
    // use the same bytes.
    std::vector<Bytes> original;
    for (uint32_t i = 0; i < 3000; ++i) {
        Bytes data(i % 97 == 0 ? 64 : random() % 9);
        for (auto& b : data)
            b = static_cast<uint8_t>(random());
        original.push_back(record(static_cast<uint8_t>(1 + i % 3), static_cast<uint16_t>(0x100 + i % 40), i, data));
    }
    {
        // The logger lives in its own block, so it has ended before the replay reads its file.
        DummyLogger logger((scratch.path / "data").string());
        logger.spawnOutboundHandler();
        logger.enable();
        for (const Bytes& r : original)
            logger.enqueueData(r);
        logger.disable();
        // Disabling only ends the period; queued records are still being written, and the file is
        // complete once it counts as closed.
        ASSERT_TRUE(logger.waitForClosedFiles(1, kDeadline));
    }
    const auto files = scratch.files("data");
    ASSERT_EQ(files.size(), 1u);

    ScratchFolder dbc; // no DBC files: every message reaches the store as an unknown one
    DataManager store(dbc.path.string());
    DummyClient replay(&store);
    CollectingSink replayed;
    replay.addOutboundConnectionHandler(&replayed);
    replay.setDummySpeed(0.0f);
    replay.spawnHandler();
    replay.loadDummyData(files[0].string());
    ASSERT_TRUE(replay.isLoaded());
    EXPECT_TRUE(replay.isOpen());
    replay.enable();
    // Five more than the log holds, so the wrap to the first record is seen too.
    ASSERT_TRUE(replayed.waitForCount(original.size() + 5));
    replay.disable();
    // Once the worker has ended nothing changes the store while it is read below, and no record
    // reaches the sink, which is destroyed before the replay.
    replay.stop();

    const auto got = replayed.records();
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_EQ(got[i], original[i]) << "record " << i;
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(got[original.size() + i], original[i]) << "after the wrap";
    const auto unknown = store.getUnknownMessages();
    // Bus follows i mod 3 and id follows i mod 40; 3 and 40 share no factor, so 3 * 40 = 120 pairs
    // occur, each 25 times in 3000 records.
    EXPECT_EQ(unknown.size(), 120u);
    // Record i = 1 has bus 2 and id 0x101. It is found with length 0 and time 0, so entries are
    // told apart by bus and id, not by those two fields.
    EXPECT_EQ(unknown.count(PacketHeader{2, 0, 0x101, 0}), 1u);
}

// Gaps between the records as the replay handed them on, against the waits their time stamps ask for.
void expectPacedBy(const std::vector<CollectingSink::Arrival>& arrivals, const std::vector<int64_t>& waitsUs)
{
    // Starts at 1 because a gap needs a record before it. The waits repeat with each pass: for
    // three waits, the gap before record 4 is checked against entry (4 - 1) % 3 = 0.
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(arrivals[i].at - arrivals[i - 1].at);
        // Only a lower bound is checked: a busy machine may deliver late, but a record must not
        // come early.
        EXPECT_GE(gap.count(), waitsUs[(i - 1) % waitsUs.size()]) << "gap before record " << i;
    }
}

// Replays the same log at two factors, loading it once; each enable starts again from the first
// record.
TEST_F(ReplayFixture, PaceFollowsTimeStampsDividedByFactor)
{
    const std::vector<Bytes> log{record(1, 1, 1000, {1}), record(1, 2, 1010, {2}), record(1, 3, 1030, {3})};
    client.loadDummyData(logFile("pace.bin", concat(log)));
    for (float factor : {1.0f, 10.0f}) {
        SCOPED_TRACE(factor);
        sink.clear();
        client.setDummySpeed(factor);
        client.enable();
        // Seven records are two full passes and the first record of a third, so both wraps are
        // timed.
        ASSERT_TRUE(sink.waitForCount(7));
        client.disable();
        // The worker acts on the disable a little later. Without this wait, a record of the old
        // round could arrive after the sink is cleared for the next.
        ASSERT_TRUE(eventually([&] { return !client.isOpen(); }));
        const auto arrivals = sink.snapshot();
        for (size_t i = 0; i < 7; ++i)
            ASSERT_EQ(arrivals[i].bytes, log[i % 3]);
        // 10 ms and 20 ms of sender time, then the wrap to the first record without a wait.
        const std::vector<int64_t> waits{static_cast<int64_t>(10000 / factor), static_cast<int64_t>(20000 / factor), 0};
        // More than seven may have arrived before the disable took effect, so the rest is cut off.
        // At factor 10 the waits are 1000, 2000 and 0 microseconds.
        expectPacedBy(std::vector(arrivals.begin(), arrivals.begin() + 7), waits);
        client.setDummySpeed(1.0f);
    }
}

// The wait is the gap times 1000 divided by the factor. It becomes 0 when the gap or factor is not
// positive, the factor is not finite, or the result does not fit 32 signed bits: 2147484 ms would
// be 2147484000, above 2147483647.
TEST(DummyClientWait, WaitMicros)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int64_t gapMs;
        float factor;
        int32_t micros;
    } cases[] = {
        {10, 1.0f, 10000},
        {10, 2.0f, 5000},
        {10, 0.5f, 20000},
        {20, 10.0f, 2000},
        {0, 1.0f, 0},
        {-5, 1.0f, 0},
        {10, 0.0f, 0},
        {10, -1.0f, 0},
        {10, nan, 0},
        {10, inf, 0},
        {10, 1e-30f, 0},
        {2147484, 1.0f, 0}, // would not fit 32 bits
        {int64_t{1} << 40, 1.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DummyClient::waitMicros(c.gapMs, c.factor), c.micros) << c.gapMs << " ms at " << c.factor;
    // The largest gaps that fit must still give a wait; the bound lies below 2147000000 to leave
    // room for float rounding.
    EXPECT_GT(DummyClient::waitMicros(2147000, 1.0f), 2146000000);
}

TEST_F(ReplayFixture, RadioQualityRecordIsFollowedAtOnce)
{
    // The quality sits in the pseudo-record's time field; taken as a time it would ask for a wait of
    // half an hour before the next record.
    const std::vector<Bytes> log{record(1, 1, 1, {}), record(0, 0xFFFF, 0, {}), record(1, 2, 2000000, {})};
    client.loadDummyData(logFile("rssi.bin", concat(log)));
    client.enable();
    // Two passes, so the pseudo-record is crossed twice. Its time is 0 and the next one is
    // 2000000, a gap of 2000 seconds at factor 1 if it were used.
    ASSERT_TRUE(sink.waitForCount(6));
    client.disable();
    const auto got = sink.records();
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], log[i % 3]);
}

TEST_F(ReplayFixture, LoadingChecksNameAndKeepsOnlyWholeRecords)
{
    // (8 + 2) + (8 + 0) = 18 bytes, the size expected wherever both records are kept.
    const Bytes two = concat({record(1, 1, 1, {1, 2}), record(1, 2, 2, {})});
    // Only the ending "bin" counts, in lower case and even without a dot. A file without one whole
    // record still loads, with size 0, whereas a refused name leaves the client neither open nor
    // loaded.
    struct Case {
        std::string name;
        Bytes bytes;
        bool open, loaded;
        int64_t size;
    } cases[] = {
        {"log.txt", two, false, false, 0},
        {"logbin", two, true, true, 18},
        {"log.BIN", two, false, false, 0},
        {"empty.bin", {}, true, true, 0},
        {"short.bin", {1, 2, 3, 4, 5}, true, true, 0},
        {"cut_header.bin", concat({two, Bytes{1, 8, 0}}), true, true, 18},
        {"cut_data.bin", concat({two, Bytes{1, 255, 0, 1, 0, 0, 0, 0, 9}}), true, true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One client takes all the files in turn, so a refused load must also drop the file before
        // it: "log.BIN" follows a good load and still has to report size 0.
        client.loadDummyData(logFile(c.name, c.bytes));
        EXPECT_EQ(client.isOpen(), c.open);
        EXPECT_EQ(client.isLoaded(), c.loaded);
        EXPECT_EQ(client.getLoadedSize(), c.size);
    }
    // The last case left a file loaded, so this also shows that a failed open does not keep the
    // old one.
    client.loadDummyData((scratch.path / "missing.bin").string());
    EXPECT_FALSE(client.isOpen());
    EXPECT_FALSE(client.isLoaded());

    // A cut tail is never handed on: the replay wraps after the last whole record.
    client.setDummySpeed(0.0f);
    client.loadDummyData((scratch.path / "cut_data.bin").string());
    client.enable();
    // Three passes over two records, so the cut tail would show up at the first wrap.
    ASSERT_TRUE(sink.waitForCount(6));
    client.disable();
    const auto got = sink.records();
    const auto whole = splitRecords(two);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(got[i], whole[i % 2]);
}

TEST_F(ReplayFixture, EnableAndLoadRestartFromTheFirstRecord)
{
    // The first byte of a record, the bus, is 1 in one file and 2 in the other, which tells later
    // where a record came from.
    std::vector<Bytes> a, b;
    for (uint32_t i = 0; i < 50; ++i)
        a.push_back(record(1, static_cast<uint16_t>(i), i, {1}));
    for (uint32_t i = 0; i < 50; ++i)
        b.push_back(record(2, static_cast<uint16_t>(i), i, {2}));
    client.setDummySpeed(0.0f);

    // An empty file is loaded and enabled: nothing comes until a real file replaces it.
    client.loadDummyData(logFile("empty.bin", {}));
    client.enable();
    client.loadDummyData(logFile("a.bin", concat(a)));
    // Two passes of 50 and 20 more.
    ASSERT_TRUE(sink.waitForCount(120));
    EXPECT_EQ(sink.records()[0], a[0]);

    client.disable();
    ASSERT_TRUE(eventually([&] { return !client.isOpen(); }));
    // Disabling closes the replay but keeps the loaded bytes, so it can be enabled again without a
    // new load.
    EXPECT_TRUE(client.isLoaded());
    sink.clear();
    client.enable();
    ASSERT_TRUE(sink.waitForCount(1));
    EXPECT_EQ(sink.records()[0], a[0]);

    // A load while the replay runs: the new file starts at its first record and goes on in order.
    client.loadDummyData(logFile("b.bin", concat(b)));
    // Records of the old file may still come before the switch, so the position of the first new
    // one is searched for; a negative result means none came.
    const long first = sink.waitFor([&](const Bytes& r) { return r[0] == 2; });
    ASSERT_GE(first, 0);
    ASSERT_TRUE(sink.waitForCount(static_cast<size_t>(first) + 120));
    const auto got = sink.records();
    // From that position on there must be neither a leftover of the old file nor a gap, over more
    // than two passes.
    for (size_t i = 0; i < 120; ++i)
        ASSERT_EQ(got[first + i], b[i % 50]) << i;

    client.unloadDummyData();
    EXPECT_FALSE(client.isOpen());
    EXPECT_FALSE(client.isLoaded());
}

// A log past 2 GiB replays whole, and the records beyond the 2 GiB mark come out as written. The
// sink checks each record as it comes instead of keeping millions of them.
TEST(DummyClientLarge, LogBeyondTwoGiBReplaysEveryRecord)
{
    // The header plus 255 data bytes, the most that a one-byte length can state; long records keep
    // their number down.
    constexpr size_t recordBytes = 8 + 255;
    // 2148532224 / 263 gives 8169324 whole records, or 2148532212 bytes. About 4000 of them lie
    // beyond the 2 GiB mark, where a signed 32-bit offset would overflow.
    constexpr size_t records = ((size_t{1} << 31) + (size_t{1} << 20)) / recordBytes;
    // 64 MiB on top, so the test does not fill the folder to its last byte.
    constexpr std::uintmax_t needed = records * recordBytes + (std::uintmax_t{64} << 20);
    auto roomIn = [&](const std::filesystem::path& folder) {
        // With an error code the query does not throw; a folder that cannot be queried counts as
        // having no room.
        std::error_code ec;
        const auto info = std::filesystem::space(folder, ec);
        return !ec && info.available > needed;
    };
    ScratchFolder scratch;
    std::filesystem::path path;
    // Memory-backed when the system has such a folder with room: writing 2 GiB to a disk takes long.
    if (std::filesystem::is_directory("/dev/shm") && roomIn("/dev/shm"))
        path = "/dev/shm/kelm_replay_big_" + std::to_string(::getpid()) + ".bin";
    else if (roomIn(scratch.path))
        path = scratch.path / "big.bin";
    else
        GTEST_SKIP() << "no folder with 2 GiB free for the test log";
    // Deletes the log on every way out, including a failed ASSERT, which returns early. The file
    // may lie outside the scratch folder, which would then not remove it.
    struct Remove {
        std::filesystem::path p;
        ~Remove() { std::filesystem::remove(p); }
    } remove{path};

    // Record i: time stamp i, data bytes i mod 256 followed by 254 bytes of i / 256 mod 256.
    auto expected = [](size_t i, uint8_t* out) {
        // Each record can be computed from its index alone, so no copy is needed for comparing.
        // For i = 70000 the id is 70000 % 2048 = 368, the first data byte 112 and the other 254
        // are 273 % 256 = 17.
        PacketHeader{1, 255, static_cast<uint16_t>(i % 0x800), static_cast<uint32_t>(i)}.toBytes(out);
        out[8] = static_cast<uint8_t>(i);
        std::memset(out + 9, static_cast<int>((i >> 8) & 0xFF), 254);
    };
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::vector<uint8_t> chunk(4096 * recordBytes);
        for (size_t first = 0; first < records; first += 4096) {
            // The last chunk is shorter: 8169324 records leave 1900 after 1994 full chunks.
            const size_t n = std::min<size_t>(4096, records - first);
            for (size_t k = 0; k < n; ++k)
                expected(first + k, chunk.data() + k * recordBytes);
            ASSERT_EQ(std::fwrite(chunk.data(), 1, n * recordBytes, out), n * recordBytes);
        }
        // Buffered bytes may be written only here, so a full disk can show up at the close and not
        // before.
        ASSERT_EQ(std::fclose(out), 0);
    }

    class CheckingSink : public OutboundConnectionHandler {
    public:
        explicit CheckingSink(std::function<void(size_t, uint8_t*)> e) : expected(std::move(e)) {}
        void enqueueData(const std::vector<unsigned char>& r) override
        {
            // The number of records received so far gives the expected index; the modulo lets the
            // check go on after the wrap.
            const size_t i = count.load(std::memory_order_relaxed) % records;
            uint8_t want[recordBytes];
            expected(i, want);
            if (r.size() != recordBytes || std::memcmp(r.data(), want, recordBytes) != 0) {
                size_t none = SIZE_MAX;
                // Succeeds only while no mismatch is stored, so the first one is kept and later
                // ones do not replace it.
                firstWrong.compare_exchange_strong(none, count.load());
            }
            // Counted after the check; the release pairs with the acquire in the waiting test
            // thread.
            count.fetch_add(1, std::memory_order_release);
        }
        std::function<void(size_t, uint8_t*)> expected;
        std::atomic<size_t> count{0}, firstWrong{SIZE_MAX};
    } sink(expected);

    DummyClient client(nullptr);
    client.addOutboundConnectionHandler(&sink);
    client.setDummySpeed(0.0f);
    client.spawnHandler();
    client.loadDummyData(path.string());
    // The size is above 2147483647, so it would come out wrong if it were held in 32 signed bits.
    ASSERT_EQ(client.getLoadedSize(), static_cast<int64_t>(records * recordBytes));
    client.enable();
    // Every record once, then the first again after the wrap.
    EXPECT_TRUE(eventually([&] { return sink.count.load(std::memory_order_acquire) > records; }, 120s));
    client.disable();
    // The worker has ended before the result is read, so no check is still under way.
    client.stop();
    EXPECT_EQ(sink.firstWrong.load(), SIZE_MAX) << "first record that differs from the log";
}

TEST(DummyClientJson, SpeedFactorSection)
{
    DummyClient client(nullptr);
    // 2.5 is exact in binary, so the float compares equal to the double read from the JSON.
    client.setDummySpeed(2.5f);
    nlohmann::json saved = nlohmann::json::object();
    client.toJson(&saved);
    EXPECT_EQ(saved["dummyClient"]["dummySpeed"], 2.5);
    // Moves the factor away from the saved value, so that the load has something to restore.
    client.setDummySpeed(1.0f);
    client.loadFromJson(&saved);
    EXPECT_EQ(client.getDummySpeed(), 2.5f);

    // Bools count as numbers, 1 and 0. Any other type, a missing key or a document of another
    // shape leaves the factor as it was.
    struct Case {
        const char* json;
        float expected; // starting from 4
    } cases[] = {
        {R"({"dummyClient":{"dummySpeed":true}})", 1.0f},
        {R"({"dummyClient":{"dummySpeed":false}})", 0.0f},
        {R"({"dummyClient":{"dummySpeed":3}})", 3.0f},
        {R"({"dummyClient":{"dummySpeed":0.25}})", 0.25f},
        {R"({"dummyClient":{"dummySpeed":"fast"}})", 4},
        {R"({"dummyClient":{"dummySpeed":null}})", 4},
        {R"({"dummyClient":{"dummySpeed":[1]}})", 4},
        {R"({"dummyClient":{}})", 4},
        {R"({"dummyClient":5})", 4},
        {R"({})", 4},
        {R"([1,2])", 4},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        // Set anew for each case, otherwise a value taken over by one case would hide that the
        // next was ignored.
        client.setDummySpeed(4.0f);
        nlohmann::json doc = nlohmann::json::parse(c.json);
        client.loadFromJson(&doc);
        EXPECT_EQ(client.getDummySpeed(), c.expected) << c.json;
    }
    // A value of the wrong type is reported with its key and the type found; this looks for the
    // string case.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("dummyClient.dummySpeed is string"), std::string::npos);
}

} // namespace
