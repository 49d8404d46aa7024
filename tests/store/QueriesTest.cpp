// The store's query layer: lookup by name, index signal resolution per acquisition, and results
// identical to the signal's own answers.
#include <limits>

#include "DataManagerFixture.h"

namespace {
const std::string LIVE = SimpleDataSignal::LIVE;
const std::string REC = "/recordings/run1.telly";

bool samePoint(const DataPoint& a, const DataPoint& b)
{
    return a.raw == b.raw && a.value == b.value && a.time == b.time;
}

bool sameBuffer(const DownsampledBuffer& a, const DownsampledBuffer& b)
{
    if (a.points.size() != b.points.size() || a.min != b.min || a.max != b.max)
        return false;
    for (size_t i = 0; i < a.points.size(); ++i)
        if (a.points[i].time != b.points[i].time || a.points[i].value != b.points[i].value ||
            a.points[i].raw != b.points[i].raw)
            return false;
    return true;
}

bool sameWindow(const FragmentedBuffer& a, const FragmentedBuffer& b)
{
    return a.first == b.first && a.base == b.base && a.count1 == b.count1 && a.count2 == b.count2;
}
} // namespace

// Speed has a live buffer and a recording; Distance, the index, has only a live buffer.
class QueriesTest : public DataManagerTest {
protected:
    QueriesTest()
    {
        speed = sig("Speed");
        distance = sig("Distance");
        speed->addDataBuffer(REC, 100);
        for (int i = 1; i <= 3; ++i) {
            const float t = static_cast<float>(i);
            speed->addDataBufferPoint(LIVE, {static_cast<uint32_t>(i), 10.0f * t, t});
            distance->addDataBufferPoint(LIVE, {static_cast<uint32_t>(i), 100.0f * t, t});
            speed->addDataBufferPoint(REC, {static_cast<uint32_t>(i), t, t});
        }
        speed->setScaleFactor(2.0f);
        speed->setSignalOffset(1.0f);
        speed->setMinimumValue(0.0f);
        speed->setMaximumValue(40.0f);
    }
    SimpleDataSignal* speed = nullptr;
    SimpleDataSignal* distance = nullptr;
};

TEST_F(QueriesTest, IndexedLiveBufferAndRecordingOnItsOwnTimes)
{
    // At 150: the live buffer is placed by Distance (the point whose distance is 200 comes first at
    // or after 150), the recording, which Distance has no buffer for, by time (all earlier: newest).
    const auto points = dm->getDataPointsAt("Speed", 150.0f, "Distance");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points.at(LIVE).value, 20.0f);
    EXPECT_EQ(points.at(REC).value, 3.0f);
    EXPECT_EQ(dm->getDataPointAt("Speed", LIVE, 150.0f, "Distance").value, 20.0f);
    EXPECT_EQ(dm->getDataPointAt("Speed", REC, 1.5f, "Distance").value, 2.0f);

    // Without an index, by an unknown name, by the empty name and by a multi-frame name: all by time.
    for (const std::string index : {"", "NoSuchSignal", "BLOB"}) {
        SCOPED_TRACE("index '" + index + "'");
        EXPECT_EQ(dm->getDataPointAt("Speed", LIVE, 150.0f, index).value, 30.0f);
        EXPECT_EQ(dm->getDataPointAt("Speed", LIVE, 1.5f, index).value, 20.0f);
        const auto byTime = dm->getDownsampledBuffers("Speed", 0.0f, 10.0f, 1, 100, index);
        const auto plain = speed->getDownsampledBuffers(0.0f, 10.0f, 1, 100, nullptr);
        ASSERT_EQ(byTime.size(), plain.size());
        for (const auto& [acq, b] : plain)
            EXPECT_TRUE(sameBuffer(byTime.at(acq), b)) << acq;
    }
}

// Every query of the family gives exactly the signal's own answer with the resolved index signal.
TEST_F(QueriesTest, EveryQueryForwardsToTheSignalWithTheResolvedIndex)
{
    for (const std::string index : {"", "Distance"}) {
        SCOPED_TRACE("index '" + index + "'");
        SimpleDataSignal* ix = dm->getDataStore()->getIndexSignal(index);
        EXPECT_EQ(ix, index.empty() ? nullptr : distance);

        auto sameMaps = [](const auto& a, const auto& b, auto same) {
            if (a.size() != b.size())
                return false;
            for (const auto& [acq, v] : b)
                if (!a.count(acq) || !same(a.at(acq), v))
                    return false;
            return true;
        };
        EXPECT_TRUE(sameMaps(dm->getDownsampledBuffers("Speed", 0, 250, 1, 100, index),
                             speed->getDownsampledBuffers(0, 250, 1, 100, ix), sameBuffer));
        EXPECT_TRUE(sameMaps(dm->getDownsampledBuffers("Speed", 1.5f, 1, 100, index),
                             speed->getDownsampledBuffers(1.5f, 1, 100, ix), sameBuffer));
        EXPECT_TRUE(sameMaps(dm->getScaledDownsampledBuffers("Speed", 0, 250, 1, 100, index),
                             speed->getScaledDownsampledBuffers(0, 250, 1, 100, ix), sameBuffer));
        EXPECT_TRUE(sameMaps(dm->getScaledDownsampledBuffers("Speed", 0, 1, 100, index),
                             speed->getScaledDownsampledBuffers(0, 1, 100, ix), sameBuffer));
        EXPECT_TRUE(sameMaps(dm->getNormalizedBuffers("Speed", 0, 250, 1, 100, index),
                             speed->getNormalizedBuffers(0, 250, 1, 100, ix), sameBuffer));
        EXPECT_TRUE(sameMaps(dm->getDataBuffers("Speed", index), speed->getFullDataBuffers(ix), sameWindow));
        EXPECT_TRUE(sameMaps(dm->getDataBuffers("Speed", 1.5f, index), speed->getDataBuffers(1.5f, ix), sameWindow));
        EXPECT_TRUE(sameMaps(dm->getDataBuffers("Speed", 1.5f, 250.0f, index), speed->getDataBuffers(1.5f, 250.0f, ix),
                             sameWindow));
        EXPECT_TRUE(sameMaps(dm->getDataPointsAt("Speed", 2.0f, index), speed->getDataPointsAt(2.0f, ix), samePoint));
        EXPECT_TRUE(sameMaps(dm->getScaledDataPointsAt("Speed", 2.0f, index), speed->getScaledDataPointsAt(2.0f, ix),
                             samePoint));
        for (const std::string& acq : {LIVE, REC}) {
            SCOPED_TRACE(acq);
            EXPECT_TRUE(sameBuffer(dm->getScaledDownsampledBuffer("Speed", acq, 0, 250, 1, 100, index),
                                   speed->getScaledDownsampledBuffer(acq, 0, 250, 1, 100, ix)));
            EXPECT_TRUE(sameBuffer(dm->getNormalizedBuffer("Speed", acq, 0, 250, 1, 100, index),
                                   speed->getNormalizedBuffer(acq, 0, 250, 1, 100, ix)));
            EXPECT_TRUE(samePoint(dm->getDataPointAt("Speed", acq, 2.0f, index), speed->getDataPointAt(acq, 2.0f, ix)));
            EXPECT_TRUE(samePoint(dm->getScaledDataPointAt("Speed", acq, 2.0f, index),
                                  speed->getScaledDataPointAt(acq, 2.0f, ix)));
        }
    }
    // Scaled reads apply the signal's scale and offset: 20 * 2 + 1.
    EXPECT_EQ(dm->getScaledDataPointAt("Speed", LIVE, 2.0f, "").value, 41.0f);
    // The zero-copy windows point into the ring itself.
    const auto windows = dm->getDataBuffers("Speed", "");
    EXPECT_EQ(windows.at(LIVE).count1 + windows.at(LIVE).count2, 3);
}

TEST_F(QueriesTest, AnAcquisitionWithoutBufferGivesEmptyResults)
{
    EXPECT_TRUE(dm->isSignalBufferEmpty("Speed", "/not/loaded.csv"));
    EXPECT_FALSE(dm->isSignalBufferEmpty("Speed", REC));
    EXPECT_TRUE(dm->getScaledDownsampledBuffer("Speed", "/not/loaded.csv", 0, 10, 1, 100, "").points.empty());
    const DataPoint p = dm->getDataPointAt("Speed", "/not/loaded.csv", 1.0f, "Distance");
    EXPECT_EQ(p.value, 0.0f);
    EXPECT_EQ(p.time, 0.0f);
    // Offsets reach every plain signal's buffer of the acquisition, and are kept for ones not loaded.
    dm->setOffset(REC, 10.0f);
    EXPECT_EQ(dm->getDataPointAt("Speed", REC, -1.0f, "").time, 13.0f);
    dm->setOffset("/not/loaded.csv", 4.0f);
    EXPECT_EQ(dm->getOffset("/not/loaded.csv"), 4.0f);
}
