// The panel-id rule on its own, at the top of the int range: the counter's own edge cases, which a workspace
// load reaches only through files of thousands of panels.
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
    ASSERT_EQ(ids.held(), (std::vector<int>{INT_MAX - 3, INT_MAX - 1, INT_MAX}));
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

    for (const json& stored : {json(-1), json(kTop + 1), json(1e30), json("7")}) {
        EXPECT_FALSE(ids.restoreNext(stored)) << stored;
        EXPECT_EQ(ids.next(), 0u) << stored;
    }
}

TEST(PanelIds, KeysAndStoredIdsAreReadUpToTheIntBoundsAndPastThemAsOutOfRange)
{
    using R = PanelIds::Read;
    const struct {
        std::string key;
        json value;
        R read;
    } cases[] = {
        {"2147483647", json::object(), R::id},
        {"-2147483648", {{"widgetID", -2147483648LL}}, R::id},
        {"2147483648", json::object(), R::outOfRange},
        {"-2147483649", json::object(), R::outOfRange},
        {"99999999999999999999", json::object(), R::outOfRange}, // past long long too
        {"7", {{"widgetID", 2147483648LL}}, R::outOfRange},
        {"7", {{"widgetID", "2147483648"}}, R::id}, // a text id is no id: the key stands
        {" +7 pages", json::object(), R::id},
        {"+", json::object(), R::none},
        {"globalXAxisLimit", {{"widgetID", 1e30}}, R::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PanelIds::readEntry(c.key, c.value), c.read) << c.key << " " << c.value;
}

} // namespace
