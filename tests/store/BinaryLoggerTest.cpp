// Binary dump: the block layout byte for byte, ring order, no file without points, failures that
// leave no file, and dumps taken while a producer appends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "BinaryLogger.h"
#include "DataStore.h"
#include "RecordingFiles.h"

namespace fs = std::filesystem;

namespace {

// Builds a signal on the heap and hands it over by putting its pointer in the store's table; the
// tests never delete it. The capacity is a request: WrappedRingsRoundTripThroughTheLoader asks for
// 1 and reads the real size back.
SimpleDataSignal* addSignal(DataStore& store, const std::string& name, int capacity)
{
    auto* s = new SimpleDataSignal();
    s->setName(name);
    s->addDataBuffer("RealTime", capacity);
    store.getSimpleDataSignals()[name] = s;
    return s;
}

// A folder that does not exist gives an empty list, because the iterator's constructor reports
// through the error code. The order of the paths is unspecified.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path().string());
    return out;
}

// Copies a buffer's points out, oldest first. The signal must exist, since its pointer is used
// unchecked; an acquisition it has no buffer for gives an empty list.
std::vector<DataPoint> pointsOf(DataStore& store, const std::string& signal, const std::string& acq)
{
    std::vector<DataPoint> out;
    DataBuffer* b = store.getSignalByName(signal)->getDataBufferReference(acq);
    if (!b)
        return out;
    // The ring comes as two runs: count1 points from first, then count2 points from base. Reading
    // them the other way round would put the newer points ahead.
    const FragmentedBuffer w = b->getFullBuffer(nullptr);
    for (int i = 0; i < w.count1; ++i)
        out.push_back(w.first[i]);
    for (int i = 0; i < w.count2; ++i)
        out.push_back(w.base[i]);
    return out;
}

TEST(BinaryLogger, BlockLayout)
{
    DataStore store;
    recfiles::TempFolder dir;
    SimpleDataSignal* rssi = addSignal(store, "RSSI", 100);
    rssi->addDataBufferPoint("RealTime", {3, -70.0f, 1.25f});
    rssi->addDataBufferPoint("RealTime", {4, -71.0f, 1.5f});
    rssi->setOffset("RealTime", 100.0f); // times are written as stored
    addSignal(store, "Silent", 100);     // no live point: no block

    auto* image = new ComplexDataSignal();
    image->setMaxPointSize(512);
    image->addDataBuffer("RealTime", 8);
    store.getComplexDataSignals()["Img"] = image;
    // One vector is refilled for the three points, with 0xA0, 0xA1 and 0xA2 at times 2, 3 and 4,
    // so the buffer has to take the bytes during the call.
    std::vector<uint8_t> payload(512);
    for (int k = 0; k < 3; ++k) {
        std::fill(payload.begin(), payload.end(), static_cast<uint8_t>(0xA0 + k));
        image->getLiveComplexDataBuffer()->addComplexDataPoint({payload.data(), 2.0f + k});
    }

    const std::string folder = dir.path + "/binary";
    BinaryLogger logger(&store, folder);
    logger.logData();
    const auto files = filesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".telly");
    // rfind with position 0 can match at the very start and nowhere else, which makes this a
    // prefix test.
    EXPECT_EQ(fs::path(files[0]).filename().string().rfind("data_", 0), 0u);
    const std::string bytes = recfiles::readFile(files[0]);

    std::string expected = recfiles::plainBlock("RSSI", {{3, -70.0f, 1.25f}, {4, -71.0f, 1.5f}});
    ASSERT_EQ(expected.size(), 34u);
    // 34 bytes for RSSI, then 3 for the letters of Img, 10 more, and three points of 520 each:
    // 1607 in all. That leaves no room for a block of Silent, and it makes the substr calls below
    // valid.
    ASSERT_EQ(bytes.size(), 34u + 3 + 10 + 520 * 3);
    EXPECT_EQ(bytes.substr(0, 34), expected);
    const std::string img = bytes.substr(34);
    EXPECT_EQ(img, recfiles::complexBlock("Img", 512, {2.0f, 3.0f, 4.0f}, 0xA0));
    EXPECT_EQ(img.substr(img.size() - 12), std::string(12, '\0'));

    // The same second gives the same name: a second dump replaces the first.
    logger.logData();
    // Two files are allowed because the clock may pass into the next second between the dumps,
    // which gives the second one its own name.
    EXPECT_LE(filesIn(folder).size(), 2u);
    for (const auto& f : filesIn(folder))
        EXPECT_EQ(fs::path(f).extension(), ".telly") << "no temporary left";
}

TEST(BinaryLogger, WrappedRingsRoundTripThroughTheLoader)
{
    DataStore store;
    recfiles::TempFolder dir;
    SimpleDataSignal* a = addSignal(store, "A", 1); // the ring holds one page of points
    const int capacity = a->getDataBufferReference("RealTime")->getMaxSize();
    // Overruns the ring by 59 points, so raw 0 to 58 are overwritten and 59 up to capacity + 58
    // remain. B below stays far from full and covers the ring that has not wrapped.
    for (int i = 0; i < capacity + 59; ++i)
        a->addDataBufferPoint("RealTime", {uint32_t(i), i * 0.5f, i * 0.01f});
    SimpleDataSignal* b = addSignal(store, "B", 1000);
    for (int i = 0; i < 10; ++i)
        b->addDataBufferPoint("RealTime", {uint32_t(i), -float(i), float(i)});

    BinaryLogger logger(&store, dir.path);
    logger.logData();
    const auto files = filesIn(dir.path);
    ASSERT_EQ(files.size(), 1u);
    store.loadAcquisition(files[0]);
    // The file's path serves as the name of the loaded acquisition; its presence in this table is
    // the sign that the load succeeded.
    ASSERT_EQ(store.getLoadedAcquisitions().count(files[0]), 1u);

    const auto live = pointsOf(store, "A", "RealTime");
    const auto loaded = pointsOf(store, "A", files[0]);
    ASSERT_EQ(loaded.size(), static_cast<size_t>(capacity));
    EXPECT_EQ(loaded.front().raw, 59u) << "oldest point first";
    for (size_t i = 0; i < loaded.size(); ++i) {
        ASSERT_EQ(loaded[i].raw, live[i].raw);
        ASSERT_EQ(loaded[i].value, live[i].value);
        ASSERT_EQ(loaded[i].time, live[i].time);
    }
    EXPECT_EQ(pointsOf(store, "B", files[0]).size(), 10u);
}

TEST(BinaryLogger, NothingToWriteAndFailuresLeaveNoFile)
{
    DataStore store;
    recfiles::TempFolder dir;
    addSignal(store, "Empty", 100);
    BinaryLogger quiet(&store, dir.path + "/made");
    quiet.logData();
    EXPECT_TRUE(fs::is_directory(dir.path + "/made")) << "the folder is made even so";
    EXPECT_TRUE(filesIn(dir.path + "/made").empty());

    // With a point to write, a missing file below can be put down to the folder and not to a lack
    // of data.
    store.getSignalByName("Empty")->addDataBufferPoint("RealTime", {1, 1, 1});
    recfiles::writeFile(dir.file("plainfile"), "x");
    // Two folders that cannot be used: one whose parent is missing, and a path taken by a plain
    // file. The logger makes the last level of its path, as with made above, but not the parents,
    // hence the check after the loop.
    for (const std::string& folder : {dir.path + "/missing/binary", dir.file("plainfile")}) {
        BinaryLogger logger(&store, folder);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(logger.logData());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(folder), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists(dir.path + "/missing"));
}

// A producer keeps appending (and wrapping) while dumps run: every dump holds a count that matches
// its points, in time order.
TEST(BinaryLogger, DumpWhileAProducerAppends)
{
    DataStore store;
    recfiles::TempFolder dir;
    SimpleDataSignal* a = addSignal(store, "A", 1);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        uint32_t i = 0;
        while (!stop.load()) {
            // As the live path does: the store mutex around each update, since loads add buffers.
            std::lock_guard lock(store.getMutex());
            a->addDataBufferPoint("RealTime", {i, float(i), float(i) * 0.001f});
            ++i;
        }
    });
    BinaryLogger logger(&store, dir.path);
    for (int round = 0; round < 20; ++round) {
        logger.logData();
        for (const auto& f : filesIn(dir.path)) {
            store.loadAcquisition(f);
            ASSERT_EQ(store.getLoadedAcquisitions().count(f), 1u);
            const auto points = pointsOf(store, "A", f);
            // The producer counts raw up by one, so a lost, repeated or misplaced point breaks the
            // step. Starting at 1 lets a dump with a single point pass.
            for (size_t k = 1; k < points.size(); ++k)
                ASSERT_EQ(points[k].raw, points[k - 1].raw + 1) << round;
            // File names repeat within a second, so the acquisition and the file both go before a
            // later round can reuse the name.
            store.unloadAcquisition(f);
            fs::remove(f);
        }
    }
    stop = true;
    producer.join();
}

} // namespace
