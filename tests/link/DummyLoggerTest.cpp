/*
 * Feeds records to the record logger and compares the files it leaves with the bytes offered.
 * Callers queue records while the logger is enabled and a worker writes them, one file for each
 * enabled period. Disabling does not wait for that worker, so tests call waitForClosedFiles before
 * they read a file. Also covered are malformed records, destruction with a full queue and a folder
 * that cannot be made.
 */
#include <gtest/gtest.h>

#include <regex>

#include "DummyLogger.h"
#include "RecordTestSupport.h"

using namespace recordtest;

namespace {

// With the 8-byte header this makes records of 16 bytes, which the size checks below rely on.
const Bytes kEight{1, 2, 3, 4, 5, 6, 7, 8};

// The order of the members matters: the folder is built from the scratch path and the logger from
// the folder. In reverse, the logger is destroyed first, before its folder is removed.
struct LoggerFixture : ::testing::Test {
    ScratchFolder scratch;
    std::filesystem::path folder = scratch.path / "data";
    DummyLogger logger{folder.string()};
    void SetUp() override { logger.spawnOutboundHandler(); }
    std::vector<Bytes> contents()
    {
        std::vector<Bytes> out;
        for (auto& f : scratch.files("data"))
            out.push_back(readFile(f));
        return out;
    }
};

TEST_F(LoggerFixture, WritesEachRecordAsHeaderAndLengthBytes)
{
    logger.enqueueData(record(1, 0x100, 5, kEight)); // disabled: dropped
    logger.enable();
    const Bytes longer = [] {
        Bytes r = record(2, 0x300, 30, {0xAA, 0xBB});
        r.insert(r.end(), {0xCC, 0xDD}); // bytes beyond the length byte are not logged
        return r;
    }();
    // The length byte is set for 4 data bytes, then the record is cut to 8 + 2 = 10 bytes, so
    // writing it would mean reading past its end.
    Bytes shortOfLength = record(3, 0x400, 40, {1, 2, 3, 4});
    shortOfLength.resize(10); // says 4 data bytes, holds 2
    const std::vector<Bytes> offered{record(1, 0x101, 10, kEight), record(0, 0xFFFF, 20, {}), longer, shortOfLength,
                                     Bytes{1, 2, 3}};
    for (const Bytes& r : offered)
        logger.enqueueData(r);
    logger.disable();
    ASSERT_TRUE(logger.waitForClosedFiles(1, kDeadline));

    const auto files = scratch.files("data");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(logger.getLastFileName(), files[0].string());
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(dummy_data_\d{4}(_\d\d){5}\.bin)")))
        << files[0];
    // The longer record is cut to its header and 2 data bytes, so the file holds 16 + 8 + 10 = 34
    // bytes.
    const Bytes expected = concat({offered[0], offered[1], Bytes(longer.begin(), longer.begin() + 10)});
    EXPECT_EQ(readFile(files[0]), expected);
    EXPECT_EQ(expected.size(), 34u);
    // The two are the record shorter than its length byte says and the one of 3 bytes, too short
    // for a header. The one offered while disabled is not counted.
    EXPECT_EQ(logger.getDroppedRecords(), 2u);
}

TEST_F(LoggerFixture, EveryEnabledPeriodGetsItsOwnFileWithAllItsRecords)
{
    // Many records queued at the moment of the disable, then a second period started at once, before
    // the writer has caught up: each period's records go to its own file, none is lost or moved, and
    // the second file (started within the same second) does not replace the first.
    logger.enable();
    std::vector<Bytes> first, second;
    // Each record has 9 bytes, so this period fills 180000 bytes.
    for (uint32_t i = 0; i < 20000; ++i)
        first.push_back(record(1, static_cast<uint16_t>(i), i, {uint8_t(i)}));
    for (const Bytes& r : first)
        logger.enqueueData(r);
    logger.disable();
    logger.enable();
    second.push_back(record(2, 7, 1, kEight));
    logger.enqueueData(second[0]);
    logger.disable();
    logger.enqueueData(record(9, 9, 9, {})); // after the period: dropped
    ASSERT_TRUE(logger.waitForClosedFiles(2, kDeadline));

    auto files = contents();
    ASSERT_EQ(files.size(), 2u);
    // Sorted by size, not by name, so the test does not depend on how the two names differ: 180000
    // bytes come before 16.
    std::sort(files.begin(), files.end(), [](const Bytes& a, const Bytes& b) { return a.size() > b.size(); });
    EXPECT_EQ(files[0], concat(first));
    EXPECT_EQ(files[1], concat(second));
}

TEST_F(LoggerFixture, RecordsStillQueuedAtDestructionAreWritten)
{
    // A logger of its own, so the test can choose when it is destroyed. The fixture's logger is
    // not enabled here and adds no file.
    auto owned = std::make_unique<DummyLogger>(folder.string());
    owned->spawnOutboundHandler();
    owned->enable();
    for (uint32_t i = 0; i < 1000; ++i)
        owned->enqueueData(record(1, 1, i, kEight));
    // There was no disable, so the destructor itself has to write the queue out and close the file
    // before it returns; the folder is read right after.
    owned.reset();
    auto files = contents();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), 16000u);
}

TEST(DummyLogger, FolderThatCannotBeCreatedIsReportedNotThrown)
{
    ScratchFolder scratch;
    // A regular file stands where the parent folder should be, so creating the folder fails
    // whatever rights the user has.
    writeFile(scratch.path / "plain", {1});
    const std::string folder = (scratch.path / "plain" / "data").string();
    testing::internal::CaptureStderr();
    {
        DummyLogger logger(folder);
        logger.spawnOutboundHandler();
        logger.enable();
        logger.enqueueData(record(1, 1, 1, kEight));
        logger.disable();
        // A period whose file could not be opened still counts as closed, so a caller waiting for
        // it does not hang.
        ASSERT_TRUE(logger.waitForClosedFiles(1, kDeadline));
        EXPECT_EQ(logger.getLastFileName(), "");
    }
    // Read after the logger is gone, so all that its worker printed is included.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(folder + ": cannot create the record log folder"), std::string::npos) << err;
    EXPECT_NE(err.find(folder + "/dummy_data_"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open the record log"), std::string::npos) << err;
}

} // namespace
