/*
 * Checks a bare data store's clock, acquisition offsets and lap table, and its answers for names
 * it does not know. The first two tests start from an empty store; the last uses the fixture,
 * whose three decoded signals give the sorted listing something to order. Each test builds its own
 * store, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"

TEST(DataStore, ClockAndOffsets)
{
    DataStore store;
    EXPECT_EQ(store.getTime(), 0.0f);
    EXPECT_EQ(store.getOffset("never"), 0.0f);
    store.setOffset("nobody has it", 2.5f);
    EXPECT_EQ(store.getOffset("nobody has it"), 2.5f);
    // The live acquisition's offset shifts the store time: with no record fed, 0 + 2.0 reads 2.0.
    store.setOffset("RealTime", 2.0f);
    EXPECT_EQ(store.getTime(), 2.0f);
    store.setTime(12345);
    EXPECT_EQ(store.getClockMs(), 0u);
}

TEST(DataStore, LapTimesKeepTheFirstOfAnIdAndTheHighestIds)
{
    DataStore store;
    store.addLapTime(nullptr);
    for (int id : {3, 9, 5})
        store.addLapTime(new LapTime(id, "lap", "t", std::to_string(id)));
    // Id 9 is taken, so the stored lap stays and the size remains 3.
    store.addLapTime(new LapTime(9, "again", "t", "x"));
    auto laps = store.getLapTimes();
    ASSERT_EQ(laps.size(), 3u);
    std::vector<int> order;
    for (auto& [id, lap] : laps)
        order.push_back(id);
    EXPECT_EQ(order, (std::vector<int>{9, 5, 3}));
    EXPECT_EQ(laps.at(9)->getLap(), "lap");

    // The bound keeps the highest ids; a copy taken before (the lap table's, while it draws) still holds the
    // laps it dropped.
    std::vector<LapTime> more;
    for (int id : {4, 1, 10, 9})
        more.emplace_back(id, "more", "t", "x");
    // Old and new laps compete for the bound: of 10, 9, 5, 4, 3, 1 the top three stay.
    EXPECT_EQ(store.addLapTimes(std::move(more), 3), 3u); // 3, 4 and 1 left out; 9 held already
    order.clear();
    for (auto& [id, lap] : store.getLapTimes())
        order.push_back(id);
    EXPECT_EQ(order, (std::vector<int>{10, 9, 5}));
    EXPECT_EQ(store.getLapTimes().at(9)->getLap(), "lap");
    EXPECT_EQ(laps.at(3)->getLapTime(), "3");
}

TEST(DataStore, LookupsOfUnknownNames)
{
    StoreFixture f;
    DataStore& s = f.store;
    EXPECT_TRUE(s.isSignalBufferEmpty("nope", "RealTime"));
    EXPECT_EQ(s.getComplexPointSize("nope"), 0);
    EXPECT_EQ(s.getComplexDataSignal("nope"), nullptr);
    EXPECT_EQ(s.getComplexDataPointAt("nope", "RealTime", 1).payload, nullptr);
    EXPECT_FALSE(s.isComplexDataSignal("A"));
    f.addPlain("alpha");
    f.addPlain("Zulu");
    auto sorted = s.getSimpleDataSignalsSorted();
    EXPECT_EQ(sorted.begin()->first, "A");
    // Names compare by character code, Z (90) before a (97): A, AB, B, Zulu, alpha.
    EXPECT_EQ(std::prev(sorted.end())->first, "alpha") << "upper case sorts before lower case";
}
