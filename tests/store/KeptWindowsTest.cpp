// The reduced windows a graph reads every frame are kept while their data stay the same; they must
// never outlive those data: a cleared live buffer, an unloaded recording, a deleted signal made again
// under the same name each give the new data on the very next read.
#include <gtest/gtest.h>

#include <string>

#include "DataStore.h"
#include "RecordingFiles.h"
#include "StoreFixture.h"

namespace {

constexpr float kFrom = -1.0e9f, kTo = 1.0e9f;
constexpr int kWidth = 300; // pixels: long windows are reduced about a hundredfold

class KeptWindows : public ::testing::Test {
protected:
    // The live points of a signal too long for a window to be cheap to read again.
    SimpleDataSignal* longSignal(const std::string& name, float slope)
    {
        SimpleDataSignal* s = fx.addPlain(name, nullptr, 50000);
        fill(s, slope);
        store.reloadSymbolTable();
        store.recompileExpressions();
        return s;
    }
    static void fill(SimpleDataSignal* s, float slope)
    {
        DataBuffer* b = s->getDataBufferReference("RealTime");
        for (int i = 0; i < 40000; ++i)
            b->addDataPoint({static_cast<uint32_t>(i), slope * static_cast<float>(i % 1000), 0.001f * i});
    }
    // The live window of `signal` as a graph reads it, and the same window computed afresh from the
    // buffer (no kept copy involved).
    std::vector<DownsampledPoint> read(const std::string& signal, const std::string& acquisition)
    {
        auto map = store.getScaledDownsampledBuffers(signal, kFrom, kTo, 1, kWidth, "");
        auto it = map.find(acquisition);
        return it == map.end() ? std::vector<DownsampledPoint>{} : it->second.points;
    }
    std::vector<DownsampledPoint> fresh(const std::string& signal, const std::string& acquisition)
    {
        DataBuffer* b = store.getSignalByName(signal)->getDataBufferReference(acquisition);
        return b->getDownsampledBufferUnsafe(kFrom, kTo, 1, kWidth, nullptr).points;
    }
    static void expectSame(const std::vector<DownsampledPoint>& a, const std::vector<DownsampledPoint>& b,
                           const std::string& what)
    {
        ASSERT_EQ(a.size(), b.size()) << what;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].time, b[i].time) << what << " " << i;
            EXPECT_EQ(a[i].value, b[i].value) << what << " " << i;
        }
    }

    recfiles::TempFolder dir;
    StoreFixture fx;
    DataStore& store = fx.store;
};

TEST_F(KeptWindows, ClearedLiveBufferAndNewData)
{
    SimpleDataSignal* s = longSignal("Long", 1.0f);
    const auto first = read("Long", "RealTime");
    ASSERT_FALSE(first.empty());
    expectSame(read("Long", "RealTime"), first, "unchanged");
    s->eraseLiveBuffer();
    EXPECT_TRUE(read("Long", "RealTime").empty()) << "a cleared buffer still drew its old points";
    fill(s, 3.0f);
    const auto refilled = read("Long", "RealTime");
    expectSame(refilled, fresh("Long", "RealTime"), "refilled");
    EXPECT_NE(refilled.back().value, first.back().value);
}

TEST_F(KeptWindows, UnloadedRecordingLoadedAgainWithOtherData)
{
    const std::string path = dir.file("run.csv");
    auto write = [&](int base) {
        std::string text = "Timestamp,A\n";
        for (int i = 0; i < 30000; ++i)
            text += std::to_string(i / 1000) + "." + std::to_string(1000 + i % 1000).substr(1) + "," +
                    std::to_string(base + i % 100) + "\n";
        recfiles::writeFile(path, text);
    };
    write(0);
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    const auto first = read("A", path);
    ASSERT_FALSE(first.empty());
    expectSame(first, fresh("A", path), "loaded");
    store.unloadAcquisition(path);
    EXPECT_TRUE(read("A", path).empty()) << "an unloaded recording still drew";
    write(500);
    store.loadAcquisition(path);
    const auto again = read("A", path);
    expectSame(again, fresh("A", path), "loaded again");
    ASSERT_FALSE(again.empty());
    EXPECT_GE(again.front().value, 500.0f);
}

TEST_F(KeptWindows, DeletedSignalMadeAgainUnderTheSameName)
{
    longSignal("Long", 1.0f);
    store.createExpression("Ex", "Long * 2", false, 0, 0, 0, 0);
    const auto first = read("Ex", "RealTime");
    ASSERT_FALSE(first.empty()) << "the expression is computed over the points already held";
    expectSame(first, fresh("Ex", "RealTime"), "first expression");
    ASSERT_TRUE(store.deleteExpression("Ex"));
    store.releaseRetiredSignals();
    EXPECT_TRUE(store.getScaledDownsampledBuffers("Ex", kFrom, kTo, 1, kWidth, "").empty());
    store.createExpression("Ex", "Long * 3", false, 0, 0, 0, 0);
    const auto again = read("Ex", "RealTime");
    expectSame(again, fresh("Ex", "RealTime"), "second expression");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again.back().value, first.back().value);
}

} // namespace
