// Live CSV recorder: row format, the 10 ms rule, the file read back, and the file's life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "CSVLogger.h"
#include "DataStore.h"
#include "LiveFeed.h"

using namespace livefeed;
namespace fs = std::filesystem;

namespace {

// The names differ by case or by one letter, so that a loose match on Lat would show in the digits
// written. The factor 0.5 on Flags_Bitmap keeps its value apart from its raw number, which is the
// one expected in the file.
const char* CSV_DBC = R"(VERSION ""
NS_ :
BS_:
BU_: ECU
BO_ 32 Pos: 8 ECU
 SG_ Lat : 0|32@1- (0.0000001,0) [-90|90] "deg" ECU
 SG_ Lon : 32|32@1- (0.0000001,0) [-180|180] "deg" ECU
BO_ 33 Misc: 8 ECU
 SG_ lat : 0|16@1- (0.001,0) [0|0] "" ECU
 SG_ LatX : 16|16@1- (0.001,0) [0|0] "" ECU
 SG_ Flags_Bitmap : 32|32@1+ (0.5,0) [0|0] "" ECU
)";

// Data of message 32: two signed 32-bit numbers, low byte first. The cast to unsigned comes before
// the shift so that negative numbers give their two's complement bytes. 451234567 times the factor
// 0.0000001 is a Lat of 45.1234567.
std::vector<uint8_t> le32(int64_t a, int64_t b)
{
    std::vector<uint8_t> out;
    for (int64_t v : {a, b})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return out;
}

// Data of message 33: lat in bytes 0 and 1, LatX in 2 and 3, the flags in 4 to 7. A lat of -3000
// becomes the bytes 48 F4 and decodes to -3 with the factor 0.001.
std::vector<uint8_t> misc(int lat, int latX, uint32_t flags)
{
    std::vector<uint8_t> out = {static_cast<uint8_t>(lat), static_cast<uint8_t>(lat >> 8), static_cast<uint8_t>(latX),
                                static_cast<uint8_t>(latX >> 8)};
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    return out;
}

// The writer works on its own thread: wait (bounded, without sleeping) until it has caught up.
template <typename Pred>
bool eventually(Pred pred)
{
    // The limit turns a writer that never catches up into a failed assertion at the caller instead
    // of a test that hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The recorder is reached through the store, and the paths used here are relative to the working
// folder. tmp is declared before store, so it is set up first and torn down after the store is
// gone.
class CSVRecorder : public ::testing::Test {
protected:
    // Kept out of the set-up because NothingBeforeTheSignalsAreLoaded needs a store without
    // signals.
    void load()
    {
        writeFile("dbc/CAN0_csv.dbc", CSV_DBC);
        store.loadDBCs("dbc");
    }
    CSVLogger& logger() { return *store.getCSVLogger(); }
    // A data folder that was never made counts as no files. Sorting makes the result independent
    // of the directory's own order.
    std::vector<std::string> dataFiles()
    {
        std::vector<std::string> out;
        if (fs::is_directory("data"))
            for (const auto& e : fs::directory_iterator("data"))
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir tmp;
    DataStore store;
};

} // namespace

TEST(CSVFormat, TimesAndValues)
{
    // Times are cut to three decimals, not rounded. The float nearest to 1.005 lies just below it
    // and gives 1.004; 3600.005 becomes 3600.004 in the same way, while the float for 1.011 lies
    // just above.
    const std::pair<uint32_t, const char*> times[] = {{0, "0.000"},    {7, "0.007"},          {12345, "12.345"},
                                                      {1005, "1.004"}, {3600005, "3600.004"}, {1011, "1.011"}};
    for (auto [ms, text] : times) {
        std::string out;
        CSVLogger::appendTime(out, static_cast<float>(ms) / 1000.0f);
        EXPECT_EQ(out, text) << ms;
    }
    struct Value {
        float v;
        uint32_t raw;
        bool bitmap, six;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Whole numbers are written in full, as 3000000000 shows, but 1e20 falls back to the general
    // notation. Other values get three significant digits, or six when the last flag is set: 45.1
    // against 45.1235. Negative zero loses its sign, and a bitmap writes raw and ignores the
    // value.
    const Value values[] = {{7.0f, 0, false, false, "7"},
                            {-3.0f, 0, false, false, "-3"},
                            {-0.0f, 0, false, false, "0"},
                            {12.345f, 0, false, false, "12.3"},
                            {1234.5f, 0, false, false, "1.23e+03"},
                            {-0.001234f, 0, false, false, "-0.00123"},
                            {45.1234567f, 0, false, true, "45.1235"},
                            {45.1234567f, 0, false, false, "45.1"},
                            {1.5f, 4294967295u, true, false, "4294967295"},
                            {1e20f, 0, false, false, "1e+20"},
                            {3e9f, 0, false, false, "3000000000"},
                            {nan, 0, false, false, "nan"},
                            {-std::numeric_limits<float>::infinity(), 0, false, false, "-inf"}};
    for (const Value& c : values) {
        std::string out;
        CSVLogger::appendValue(out, DataPoint{c.raw, c.v, 0.0f}, c.bitmap, c.six);
        EXPECT_EQ(out, c.text) << c.v;
    }
}

TEST_F(CSVRecorder, NothingBeforeTheSignalsAreLoaded)
{
    logger().logPoints(0.0f);
    logger().logPoints(1.0f);
    logger().stop();
    EXPECT_TRUE(dataFiles().empty());
    EXPECT_EQ(logger().getLoggedSize(), 0);
}

TEST_F(CSVRecorder, TenMillisecondRule)
{
    load();
    // 18 and 1010 get no row although they come 10 ms after the last one: as floats, 0.018 - 0.008
    // and 1.01 - 1 fall just short of 0.01. Rows remain for 8, 19, 1000 and 1011, which with the
    // header makes five lines.
    for (uint32_t ms : {8u, 18u, 19u, 1000u, 1010u, 1011u})
        logger().logPoints(static_cast<float>(ms) / 1000.0f);
    logger().stop();
    ASSERT_EQ(dataFiles().size(), 1u);
    const auto rows = lines(readGzip(logger().getFileName()));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "Timestamp,Flags_Bitmap,Lat,LatX,Lon,RSSI,lat");
    EXPECT_EQ(rows[1], "0.008,0,0,0,0,0,0");
    EXPECT_EQ(rows[2].substr(0, 6), "0.019,");
    EXPECT_EQ(rows[3].substr(0, 6), "1.000,");
    EXPECT_EQ(rows[4].substr(0, 6), "1.011,");
    EXPECT_FALSE(logger().isCSVOpen());
    // The logged size counts the text before compression, so it equals the length of the unzipped
    // file.
    EXPECT_EQ(logger().getLoggedSize(), static_cast<int64_t>(readGzip(logger().getFileName()).size()));
}

TEST_F(CSVRecorder, LiveRowsReadBack)
{
    load();
    // Rows are due at 5, 15 and 25 ms. The records at 10 and 24 come too early for a row, but
    // their values are kept: the Lat of 0 that arrives at 24 shows in the row at 25. Until message
    // 33 arrives its columns hold 0.
    feed(store, record(0, 32, 5, le32(451234567, -1234567890)));
    feed(store, record(0, 33, 10, misc(45123, 45123, 4)));
    feed(store, record(0, 33, 15, misc(-3000, 7000, 0xFFFFFFFF)));
    feed(store, record(0, 32, 24, le32(0, 5)));
    feed(store, record(0, 32, 25, le32(0, 5)));
    feed(store, record(7, 99, 40, {1})); // unknown messages offer no row
    store.stopCSVLogger();
    const std::string text = readGzip(store.getCSVName());
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> expected = {
        "Timestamp,Flags_Bitmap,Lat,LatX,Lon,RSSI,lat",
        "0.005,0,45.1235,0,-123.457,0,0",
        "0.015,4294967295,45.1235,7,-123.457,0,-3",
        "0.025,4294967295,0,7,5e-07,0,-3",
    };
    EXPECT_EQ(lines(text), expected);
    EXPECT_EQ(text.back(), '\n');
}

// What the recorder writes loads back as a recording, gzip as written and as the plain text, point
// for point what the rows say.
TEST_F(CSVRecorder, RecordingLoadsBackPointForPoint)
{
    load();
    for (uint32_t i = 0; i < 400; ++i) {
        const int v = static_cast<int>(i * 37 % 2000) - 1000;
        // Records come 3 ms apart, so every fourth one, 12 ms after the last row, makes a row: 100
        // rows and the header, just enough for the check below. The flags start at 0xFFFFFF00 and
        // wrap to 0 at i = 256, which covers both ends of the range.
        feed(store, record(0, static_cast<uint16_t>(32 + i % 2), 5 + i * 3,
                           i % 2 ? misc(v, -v, 0xFFFFFF00u + i) : le32(v * 1000, v * 77)));
    }
    store.stopCSVLogger();
    const std::string gz = store.getCSVName();
    const std::string text = readGzip(gz);
    writeFile("plain.csv", text);
    const std::vector<std::string> rows = lines(text);
    ASSERT_GT(rows.size(), 100u);
    const std::vector<std::string> header = split(rows[0], ',');

    for (const std::string& acquisition : {gz, std::string("plain.csv")}) {
        SCOPED_TRACE(acquisition);
        store.loadAcquisition(acquisition);
        ASSERT_EQ(store.getLoadedAcquisitions().count(acquisition), 1u);
        for (size_t c = 1; c < header.size(); ++c) {
            SCOPED_TRACE(header[c]);
            SimpleDataSignal* s = store.getSignalByName(header[c]);
            ASSERT_NE(s, nullptr);
            DataBuffer* b = s->getDataBufferReference(acquisition);
            ASSERT_NE(b, nullptr);
            const FragmentedBuffer w = b->getFullBuffer(nullptr);
            ASSERT_EQ(static_cast<size_t>(w.count1 + w.count2), rows.size() - 1);
            for (size_t r = 1; r < rows.size(); ++r) {
                const std::vector<std::string> cells = split(rows[r], ',');
                ASSERT_EQ(cells.size(), header.size());
                const DataPoint p = w.first[r - 1];
                const std::vector<std::string> time = split(cells[0], '.');
                // The comparison is exact, so the expected time is put together from its halves:
                // 1.011 is 11 / 1000 + 1. Parsing the whole text in one go could round to a
                // neighbouring float. The point's index is r - 1 because rows[0] is the header.
                ASSERT_EQ(p.time, std::stof(time[1]) / 1000.0f + std::stof(time[0])) << "row " << r;
                ASSERT_EQ(p.value, std::stof(cells[c])) << "row " << r;
                // A float cannot hold every 32-bit number, so the raw value is checked as an
                // integer too.
                if (s->getIsBitmap())
                    ASSERT_EQ(p.raw, std::stoul(cells[c])) << "row " << r;
            }
        }
    }
}

TEST_F(CSVRecorder, RowsQueuedAtStopAreWritten)
{
    load();
    // Steps of 20 ms let each call make a row. Stopping straight after the loop, with the writer
    // possibly still behind, must lose none of the 500.
    for (int i = 0; i < 500; ++i)
        logger().logPoints(static_cast<float>(i) * 0.02f + 0.001f);
    logger().stop();
    EXPECT_EQ(lines(readGzip(logger().getFileName())).size(), 501u);
}

TEST_F(CSVRecorder, CloseKeepDeleteAndSizes)
{
    load();
    // A close before any row leaves no file and keeps the recorder on.
    logger().closeAndSaveCurrentFile();
    EXPECT_TRUE(dataFiles().empty());
    EXPECT_TRUE(logger().isEnabled());

    logger().logPoints(1.0f);
    // The writer's thread opens the file, not logPoints, so the name and the size can be read only
    // after this wait.
    ASSERT_TRUE(eventually([&] { return logger().isCSVOpen(); }));
    const std::string first = logger().getFileName();
    const int64_t size1 = logger().getLoggedSize();
    EXPECT_GT(size1, 0);
    logger().logPoints(2.0f);
    ASSERT_TRUE(eventually([&] { return logger().getLoggedSize() > size1; }));
    logger().closeAndSaveCurrentFile();
    EXPECT_FALSE(logger().isCSVOpen());
    EXPECT_EQ(logger().getLoggedSize(), 0);
    EXPECT_EQ(logger().getFileName(), "");
    EXPECT_EQ(lines(readGzip(first)).size(), 3u);

    // The next row opens another file, even within the same second.
    logger().logPoints(0.5f); // the rule starts afresh after a close
    ASSERT_TRUE(eventually([&] { return logger().isCSVOpen(); }));
    const std::string second = logger().getFileName();
    EXPECT_NE(second, first);
    logger().closeAndDeleteCurrentFile();
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(logger().isEnabled());

    // Paused: nothing queued.
    logger().disable();
    logger().logPoints(5.0f);
    logger().enable();

    // A delete that fails is reported and recording goes on.
    logger().logPoints(6.0f);
    ASSERT_TRUE(eventually([&] { return logger().isCSVOpen(); }));
    const std::string third = logger().getFileName();
    logger().disable(); // so that the file can be swapped for something that cannot be removed
    fs::rename(third, third + ".moved");
    // A folder with something in it cannot be deleted as a file can, so the delete below fails.
    // The file already open goes on under its moved name.
    fs::create_directories(fs::path(third) / "inside");
    logger().enable();
    logger().closeAndDeleteCurrentFile();
    EXPECT_TRUE(fs::is_directory(third));
    EXPECT_TRUE(logger().isEnabled());
    EXPECT_EQ(logger().getFileName(), "");
    logger().logPoints(7.0f);
    logger().stop();
    const std::string fourth = logger().getFileName();
    EXPECT_NE(fourth, third);
    EXPECT_EQ(lines(readGzip(fourth)),
              (std::vector<std::string>{"Timestamp,Flags_Bitmap,Lat,LatX,Lon,RSSI,lat", "7.000,0,0,0,0,0,0"}));
    // Header and the row at 6.0: the point offered at 5.0 while the recorder was disabled did not
    // turn up later.
    EXPECT_EQ(lines(readGzip(third + ".moved")).size(), 2u);
    EXPECT_GT(logger().getLoggedSize(), 0);
}

TEST(CSVRecorderFolder, UnusableDataFolderIsReportedNotThrown)
{
    TempDir tmp;
    // A plain file takes the folder's name before the store exists, so no recording can be opened.
    // The 199 records, 10 ms apart, keep offering rows, and none of them may throw or replace that
    // file.
    writeFile("data", "a file where the folder should be");
    DataStore store;
    writeFile("dbc/CAN0_csv.dbc", CSV_DBC);
    store.loadDBCs("dbc");
    for (uint32_t ms = 1; ms < 200; ++ms)
        feed(store, record(0, 32, ms * 10, le32(ms, ms)));
    store.stopCSVLogger();
    EXPECT_FALSE(store.isCSVOpen());
    EXPECT_EQ(store.getCSVName(), "");
    EXPECT_TRUE(fs::is_regular_file("data"));
}
