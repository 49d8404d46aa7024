/*
 * Feeds raw frames to the signals that gather a large block of data from many small messages, and
 * checks the point or file that results. The index in a frame sets where its piece of payload
 * goes; an index of all ones, or reaching the frame limit, ends the block and stores it in the
 * named buffer, where the tests read it back. The flash signal takes numbered blocks and writes
 * them to flash.bin in the current folder. Point size and buffer are set up before the first
 * frame.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "ComplexDataSignal.h"
#include "FlashDataSignal.h"
#include "SignalFixture.h"

namespace {

// Cells: an 8-bit index and eight 8-bit data signals; 512-byte points give 64 frames per point.
struct CellBlocks : ::testing::Test {
    ComplexDataSignal s;
    void SetUp() override
    {
        s.setMaxPointSize(512);
        s.setMessage(testNetwork().findMessage(512));
        s.addDataBuffer("RealTime", 10);
    }
    void frame(uint8_t index, uint8_t fill, unsigned ms = 0)
    {
        std::vector<uint8_t> d(9, fill);
        d[0] = index;
        s.unpackData("RealTime", d.data(), d.size(), ms);
    }
    // A time of -1 asks for the newest point; its payload is null until a block has been stored.
    ComplexDataPoint last() { return s.getComplexDataPointAt("RealTime", -1); }
};

} // namespace

TEST_F(CellBlocks, FramesAreAssembledByIndex)
{
    EXPECT_EQ(s.getSignalCount(), 8);
    EXPECT_EQ(s.getTotalPayloadSize(), 8u);
    frame(0, 0xA0);
    frame(1, 0xA1);
    frame(3, 0xA3);
    // 255 is all ones in the 8-bit index, so this frame ends the block; the point takes its time,
    // 2500 ms read as 2.5 s.
    frame(255, 0xEE, 2500);
    ComplexDataPoint p = last();
    ASSERT_NE(p.payload, nullptr);
    EXPECT_EQ(p.time, 2.5f);
    EXPECT_EQ(p.payload[0], 0xA0);
    EXPECT_EQ(p.payload[8 + 7], 0xA1);
    EXPECT_EQ(p.payload[16], 0);
    EXPECT_EQ(p.payload[24], 0xA3);
    EXPECT_EQ(p.payload[511], 0);

    frame(255, 0, 3000); // nothing pending: an all-zero point
    p = last();
    EXPECT_EQ(p.time, 3.0f);
    EXPECT_EQ(p.payload[0], 0);
}

TEST_F(CellBlocks, SixtyFourFramesFlushAndHighIndicesAreDropped)
{
    frame(70, 0x77); // counts toward the limit but lies outside the point
    // With the frame above this makes 63, one short of 512 / 8 = 64, so nothing is stored yet;
    // index 70 would start at byte 560 of 512.
    for (int i = 0; i < 62; ++i)
        frame(static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    EXPECT_EQ(last().payload, nullptr);
    frame(62, 62, 1000);
    ComplexDataPoint p = last();
    ASSERT_NE(p.payload, nullptr);
    EXPECT_EQ(p.payload[8 * 5 + 3], 5);
    EXPECT_EQ(p.payload[8 * 62], 62);
    EXPECT_EQ(p.payload[8 * 63], 0);
}

TEST(ComplexDataSignal, OddBitSizesStayInsideThePoint)
{
    ComplexDataSignal s;
    s.setMaxPointSize(10); // limit 10 / 4 = 2 frames
    s.setMessage(testNetwork().findMessage(513));
    EXPECT_EQ(s.getTotalPayloadSize(), 4u); // 32 bits, though each frame carries 5 bytes
    s.addDataBuffer("RealTime", 4);
    const uint8_t f0[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    const uint8_t f1[8] = {1, 0x11, 0x11, 0x11, 0x22, 0, 0, 0};
    s.unpackData("RealTime", f0, 8, 0);
    s.unpackData("RealTime", f1, 8, 1000); // second frame fills the limit and flushes
    ComplexDataPoint p = s.getComplexDataPointAt("RealTime", -1);
    ASSERT_NE(p.payload, nullptr);
    // Frame 1 starts at 1 * 4 = 4, which is also the fifth byte of frame 0.
    EXPECT_EQ(p.payload[4], 0x11) << "frame 1 overwrites the overlapping byte";
}

// The first message has an index but no data signals, so its payload size is zero; the second has
// an index as wide as the frame, whose all-ones value fills 64 bits. Both must still end a block
// and store a point.
TEST(ComplexDataSignal, DegenerateMessagesDoNotDivideByZero)
{
    const auto net = dbc::Network::loadFromString(R"(VERSION ""
BO_ 600 OnlyIndex: 8 X
 SG_ I : 0|8@1+ (1,0) [0|255] "" X
BO_ 601 WideIndex: 8 X
 SG_ I : 0|64@1+ (1,0) [0|1] "" X
 SG_ D : 0|8@1+ (1,0) [0|255] "" X
)",
                                                  "degenerate.dbc");
    for (uint32_t id : {600u, 601u}) {
        ComplexDataSignal s;
        s.setMaxPointSize(16);
        s.setMessage(net->findMessage(id));
        s.addDataBuffer("RealTime", 4);
        uint8_t ones[8];
        std::fill(std::begin(ones), std::end(ones), 0xFF);
        const uint8_t zero[8] = {};
        s.unpackData("RealTime", zero, 8, 10);
        s.unpackData("RealTime", ones, 8, 20); // all ones ends the block
        EXPECT_NE(s.getComplexDataPointAt("RealTime", -1).payload, nullptr) << id;
    }
}

TEST(ComplexDataBuffer, PointsAtTimesAndLoadedBuffers)
{
    ComplexDataBuffer b(4, 2);
    uint8_t bytes[2] = {1, 2};
    for (float t : {1.0f, 2.0f, 3.0f})
        b.addComplexDataPoint({bytes, t});
    EXPECT_EQ(b.getComplexDataPointAt(2.5f).time, 3.0f);
    EXPECT_EQ(b.getComplexDataPointAt(-1).time, 3.0f);

    ComplexDataSignal s;
    s.setMaxPointSize(2);
    s.addDataBuffer("rec", 3);
    // Loading writes the slots first and sets size and tail afterwards; a buffer name that does
    // not exist is ignored.
    s.setComplexDataPointUnsafe("rec", 0, 1.0f, bytes);
    s.setComplexDataPointUnsafe("rec", 5, 9.0f, bytes); // beyond the capacity: ignored
    s.setComplexSizeUnsafe("rec", 1);
    s.setComplexTailUnsafe("rec", 1);
    s.setComplexSizeUnsafe("absent", 1);
    EXPECT_EQ(s.getComplexDataPointAt("rec", -1).payload, nullptr) << "the loader sets no last point";
    EXPECT_EQ(s.getComplexDataPointAt("rec", 0.5f).time, 1.0f);
    EXPECT_EQ(s.getComplexDataPointAt("absent", 1).payload, nullptr);
    EXPECT_EQ(s.getComplexPointSize(), 0) << "no message";
}

namespace {

// Runs the signal inside a folder of its own, named after the process id, because the image goes
// to a relative path; two test processes then do not write the same file.
struct FlashImage : ::testing::Test {
    std::filesystem::path dir, previous;
    FlashDataSignal flash;
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("kelm_flash_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        flash.setMaxPointSize(0x7000000);
        flash.addDataBuffer("RealTime", 1);
    }
    void TearDown() override
    {
        // Leave the folder before deleting it, so that the process does not keep a current folder
        // that no longer exists.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // Sends a 24-bit block number, low byte first, and 128 bytes of data, 131 in all. A smaller
    // length announces a cut-off block while the memory behind it stays whole.
    void block(uint32_t n, uint8_t fill, size_t length = 131)
    {
        std::vector<uint8_t> d(131, fill);
        d[0] = n & 0xFF;
        d[1] = (n >> 8) & 0xFF;
        d[2] = (n >> 16) & 0xFF;
        flash.unpackData("RealTime", d.data(), length, 0);
    }
    std::vector<char> image()
    {
        std::ifstream in("flash.bin", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

} // namespace

TEST_F(FlashImage, WritesReceivedBlocksFromTheStart)
{
    EXPECT_EQ(flash.getComplexPointSize(), 0);
    block(0, 0x10);
    block(1, 0x11);
    block(3, 0x13);
    block(2, 0x12, 100); // too short to hold a block: dropped
    // The number with all 24 bits set ends the transfer and writes the image.
    block(0xFFFFFF, 0);
    std::vector<char> img = image();
    // Three blocks were accepted, 3 * 128 = 384: the size follows their count, not the highest
    // number, so block 3, which would start at 384, is left out.
    ASSERT_EQ(img.size(), 384u);
    EXPECT_EQ(img[0], 0x10);
    EXPECT_EQ(img[128], 0x11);
    EXPECT_EQ(img[256], 0) << "block 2 never arrived; block 3 lies beyond the image";
    EXPECT_FALSE(std::filesystem::exists("flash.bin.tmp"));
    EXPECT_TRUE(flash.getComplexDataPointAt("RealTime", -1).payload == nullptr);

    block(0xFFFFFF, 0); // nothing pending truncates the image
    EXPECT_EQ(image().size(), 0u);
}

TEST_F(FlashImage, FailuresAreReportedNotTakenForSuccess)
{
    // A folder where the file should go makes opening fail, whatever rights the test runs with.
    std::filesystem::create_directory("flash.bin.tmp");
    testing::internal::CaptureStderr();
    block(0, 1);
    block(0xFFFFFF, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: Unable to open file 'flash.bin'."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("flash.bin"));
    std::filesystem::remove("flash.bin.tmp");

    // The finished image cannot take its name: reported, and no stray temporary file is left.
    std::filesystem::create_directories("flash.bin/keep");
    testing::internal::CaptureStderr();
    block(0, 1);
    block(0xFFFFFF, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Errore durante la chiusura del file 'flash.bin'."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("flash.bin.tmp"));
}
