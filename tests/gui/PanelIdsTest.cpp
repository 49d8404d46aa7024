// The panel-id counter on its own at the top of the int range: INT_MAX is an id like any other, and a counter
// with no free id above it looks from 0, never past the top. A workspace load shows only that some free id is
// taken, not which.
#include "PanelIds.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

constexpr uint64_t kTop = INT_MAX;

// A workspace document whose fault pages are keyed by the given ids.
json holding(const std::vector<int>& ids)
{
    json doc;
    for (const int id : ids)
        doc["fault"][std::to_string(id)] = json::object();
    return doc;
}

TEST(PanelIds, TheCounterFindsAFreeIdWithinTheIntRangeFromAnyStart)
{
    const struct {
        const char* what;
        std::vector<int> held;
        std::set<int> open;
        uint64_t from;
        uint64_t next;
    } cases[] = {
        {"the top itself is an id", {}, {}, kTop, kTop},
        {"one past the top looks from 0", {0, 1}, {2}, kTop + 1, 3},
        {"every id at the top held", {INT_MAX - 2, INT_MAX - 1, INT_MAX}, {}, kTop - 2, 0},
        {"the top held, the ids below it open", {INT_MAX}, {INT_MAX - 1, 0}, kTop - 1, 1},
        {"past 2^32 the low bits are no id", {}, {}, (uint64_t{1} << 32) + 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PanelIds ids([&](int id) { return c.open.count(id) > 0; });
        ids.holdIdsOf(holding(c.held), {"fault"});
        ids.moveToFree(c.from);
        EXPECT_EQ(ids.next(), c.next);
    }
}

TEST(PanelIds, IdsTakenAtTheTopAreEachNewAndTheCounterNeverLeavesTheIntRange)
{
    // A file holding every id near the top, keys and stored ids, and a stored counter just below them.
    json doc = holding({INT_MAX - 1});
    doc["fault"][std::to_string(INT_MAX - 3)] = {{"widgetID", INT_MAX}};
    PanelIds ids(nullptr);
    ids.holdIdsOf(doc, {"fault"});
    ASSERT_TRUE(ids.restoreNext(json(INT_MAX - 2)));
    ids.moveAboveHeld(); // no room above INT_MAX: the counter stays where it is
    EXPECT_EQ(ids.next(), kTop - 2);

    std::vector<int> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(ids.take());
    EXPECT_EQ(taken, (std::vector<int>{INT_MAX - 2, 0, 1}));
    EXPECT_EQ(ids.next(), 2u);

    // Room above the highest held id: a counter stored below it goes past it.
    ids.holdIdsOf(holding({5, INT_MAX - 1}), {"fault"});
    ASSERT_TRUE(ids.restoreNext(json(3)));
    ids.moveAboveHeld();
    EXPECT_EQ(ids.next(), kTop);
    EXPECT_EQ(ids.take(), INT_MAX);
    EXPECT_EQ(ids.next(), 0u);
}

} // namespace
