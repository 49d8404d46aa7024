// The lap-time fetcher: reading answers into the store, and its thread against a local HTTPS server
// (turns, silent failures, time-outs, disable, stop). The period is shortened for the tests; the
// tests synchronise on the requests the server sees, since a turn's answer has been handled before
// the next request goes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DataManager.h"
#include "HttpTestServer.h"
#include "LapTimeHandler.h"
#include "TimeBound.h"

using httptest::json;
using namespace std::chrono_literals;

namespace {

struct Lap {
    int id;
    std::string lap, timestamp, time;
    bool operator==(const Lap&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lap& l)
{
    return os << "{" << l.id << ", " << l.lap << ", " << l.timestamp << ", " << l.time << "}";
}

// Highest id first, as the store lists them.
std::vector<Lap> lapsOf(DataManager& dm)
{
    std::vector<Lap> out;
    for (const auto& [id, lap] : dm.getLapTimes())
        out.push_back({id, lap->getLap(), lap->getTimestamp(), lap->getLapTime()});
    return out;
}

json lap(json id, std::string text = "L")
{
    return {{"id", std::move(id)}, {"lap", text}, {"timestamp", "12:00"}, {"time", "1:23.4"}};
}

int countLines(const std::string& text, const std::string& prefix)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; at += prefix.size())
        ++n;
    return n;
}

class LapTimeTest : public ::testing::Test {
protected:
    std::filesystem::path dir = httptest::makeTempDir("kelm-laps-");
    DataManager dm{(dir / "dbc").string()};
    size_t leftOut = 0; // what the fetcher carries from one answer to the next
    void TearDown() override { std::filesystem::remove_all(dir); }
    void answer(const std::string& body) { LapTimeHandler::addLapsFromAnswer(&dm, body, &leftOut); }
};

} // namespace

TEST_F(LapTimeTest, AnswersBecomeLaps)
{
    const std::string big = "2147483648", wraps = "4294967299"; // 2^31, and 2^32 + 3
    struct Case {
        const char* what;
        std::string body;
        std::vector<Lap> laps; // highest id first
        int jsonErrors;
    } cases[] = {
        {"one lap", json::array({lap(3, "7")}).dump(), {{3, "7", "12:00", "1:23.4"}}, 0},
        {"object: values in name order, first per id kept",
         json{{"b", lap(5, "B")}, {"a", lap(5, "A")}, {"c", lap(1, "C")}}.dump(),
         {{5, "A", "12:00", "1:23.4"}, {1, "C", "12:00", "1:23.4"}},
         0},
        {"string id stops the answer",
         json::array({lap(1), lap("2"), lap(3)}).dump(),
         {{1, "L", "12:00", "1:23.4"}},
         1},
        {"lap text of the wrong type",
         json::array({lap(1), json{{"id", 2}, {"lap", 5}, {"timestamp", "t"}, {"time", "x"}}}).dump(),
         {{1, "L", "12:00", "1:23.4"}},
         1},
        {"incomplete and non-object items skipped",
         json::array({json{{"id", 1}, {"lap", "a"}, {"timestamp", "t"}}, 7, "x", lap(2)}).dump(),
         {{2, "L", "12:00", "1:23.4"}},
         0},
        {"ids: fractions cut toward zero, booleans",
         json::array({lap(3.9), lap(-2.5), lap(true)}).dump(),
         {{3, "L", "12:00", "1:23.4"}, {1, "L", "12:00", "1:23.4"}, {-2, "L", "12:00", "1:23.4"}},
         0},
        {"ids outside int skipped, not wrapped",
         "[" + lap(1).dump() + ",{\"id\":" + big + ",\"lap\":\"x\",\"timestamp\":\"t\",\"time\":\"t\"}" +
             ",{\"id\":" + wraps + ",\"lap\":\"x\",\"timestamp\":\"t\",\"time\":\"t\"}" +
             ",{\"id\":-2147483649,\"lap\":\"x\",\"timestamp\":\"t\",\"time\":\"t\"}" +
             ",{\"id\":1e20,\"lap\":\"x\",\"timestamp\":\"t\",\"time\":\"t\"}" + "," + lap(2147483647).dump() + "," +
             lap(-2147483647 - 1).dump() + "]",
         {{2147483647, "L", "12:00", "1:23.4"}, {1, "L", "12:00", "1:23.4"}, {-2147483647 - 1, "L", "12:00", "1:23.4"}},
         0},
        {"empty object", "{}", {}, 0},
        {"null", "null", {}, 0},
        {"empty array", "[]", {}, 0},
        {"a number", "42", {}, 0},
        {"malformed", "[{\"id\": 1,", {}, 1},
        {"empty body", "", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataManager store((dir / "dbc").string());
        size_t none = 0;
        testing::internal::CaptureStderr();
        LapTimeHandler::addLapsFromAnswer(&store, c.body, &none);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lapsOf(store), c.laps);
        EXPECT_EQ(countLines(err, "JSON parsing error: "), c.jsonErrors) << err;
        EXPECT_EQ(countLines(err, "\n"), c.jsonErrors) << err; // nothing else is written
    }
}

// An answer nested deeper than any lap list is refused with an error line before it is built (destroying or
// copying it would recurse once per level); one at the limit is read as any other answer.
TEST_F(LapTimeTest, DeeplyNestedAnswerIsRefused)
{
    auto nested = [](int levels, const std::string& inner) {
        return std::string(levels - 1, '[') + "[" + inner + "]" + std::string(levels - 1, ']');
    };
    // 127 arrays around a lap object: 128 levels; one array more is too deep.
    const std::string atLimit = nested(127, lap(9).dump());
    const std::string tooDeep = nested(128, lap(9).dump());
    const std::string hostile = nested(200000, "");
    for (const std::string* body : {&tooDeep, &hostile}) {
        testing::internal::CaptureStderr();
        answer(*body);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: lap-time answer refused: the document is nested more than 128 levels deep\n");
    }
    testing::internal::CaptureStderr();
    answer(atLimit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(lapsOf(dm).empty()); // the lap sits inside arrays, not in the top-level list
    answer(json::array({lap(9)}).dump());
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{9, "L", "12:00", "1:23.4"}}));
}

TEST_F(LapTimeTest, RepeatedAnswerKeepsTheFirstLap)
{
    answer(json::array({lap(3, "first")}).dump());
    answer(json::array({lap(3, "second"), lap(4)}).dump());
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{4, "L", "12:00", "1:23.4"}, {3, "first", "12:00", "1:23.4"}}));
}

// A 12 MB answer kept the fetcher busy for minutes (and the program's exit waiting for it): an answer longer than
// the bound is refused whole, and an answer of many small values is read in one pass.
TEST_F(LapTimeTest, AnswerSizeIsBoundedAndManyItemsAreReadInOnePass)
{
    testing::internal::CaptureStderr();
    answer(std::string(LapTimeHandler::kMaxAnswerBytes + 1, ' '));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: lap-time answer refused: " + std::to_string(LapTimeHandler::kMaxAnswerBytes + 1) +
                  " bytes, more than " + std::to_string(LapTimeHandler::kMaxAnswerBytes) + "\n");

    // 500,000 items that are no laps, then one lap: within the size bound. Milliseconds; a parse quadratic in the
    // number of items takes minutes.
    std::string items = "[";
    for (int i = 0; i < 500000; ++i)
        items += "{},";
    items += lap(1).dump() + "]";
    ASSERT_LE(items.size(), LapTimeHandler::kMaxAnswerBytes);
    testing::internal::CaptureStderr();
    {
        const TimeBound bound("reading an answer of 500,000 items", TimeBound::kParseBound);
        answer(items);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lapsOf(dm).size(), 1u);
}

// The store keeps the laps of the highest ids in whatever order the server lists them (a server listing the oldest
// first lost today's laps), and a loss is reported when its size changes, not at every poll of the same list.
TEST_F(LapTimeTest, TheNewestLapsAreKeptAndALossIsReportedOncePerSize)
{
    const int max = static_cast<int>(LapTimeHandler::kMaxLaps);
    auto listOf = [](int from, int to, const std::string& order) {
        std::vector<int> ids;
        for (int id = from; id <= to; ++id)
            ids.push_back(id);
        if (order == "newest first")
            std::reverse(ids.begin(), ids.end());
        else if (order == "shuffled")
            std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
        json list = json::array();
        for (int id : ids)
            list.push_back(lap(id));
        return list.dump();
    };
    auto lossLine = [](int n) {
        return "Lap times: " + std::to_string(n) + " older laps left out; at most " +
               std::to_string(LapTimeHandler::kMaxLaps) + " are kept, the newest\n";
    };
    for (const std::string order : {"oldest first", "newest first", "shuffled"}) {
        SCOPED_TRACE(order);
        DataManager store((dir / order).string());
        size_t carried = 0;
        // Each poll: the server's list, the line it gives, the highest and lowest ids kept.
        struct Poll {
            int from, to;
            std::string line;
        } const polls[] = {
            {1, max + 5, lossLine(5)},
            {1, max + 5, ""},          // the same list again
            {1, max + 6, lossLine(6)}, // a new lap: one more old one goes
            {1, max + 6, ""},
            {max + 6, max + 6, ""},          // only the newest lap listed: nothing of it is lost
            {1, max + 6, lossLine(6)},       // the full list again is a loss once more
            {max + 7, max + 8, lossLine(2)}, // new laps push held ones out
        };
        int newest = 0;
        for (const Poll& p : polls) {
            testing::internal::CaptureStderr();
            LapTimeHandler::addLapsFromAnswer(&store, listOf(p.from, p.to, order), &carried);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), p.line) << "poll " << p.from << ".." << p.to;
            newest = std::max(newest, p.to);
            const std::vector<Lap> kept = lapsOf(store);
            ASSERT_EQ(kept.size(), LapTimeHandler::kMaxLaps);
            EXPECT_EQ(kept.front().id, newest);
            EXPECT_EQ(kept.back().id, newest - max + 1);
        }
    }
}

class LapTimeServerTest : public LapTimeTest {
protected:
    httptest::Server server;
    const std::string path = LapTimeHandler::kPath;

    LapTimeHandler::TestSettings settings(std::chrono::milliseconds period = 20ms)
    {
        LapTimeHandler::TestSettings s;
        s.url = server.url(path);
        s.caFile = server.caFile();
        s.period = period;
        return s;
    }
};

TEST_F(LapTimeServerTest, FetchesAtOnceAndAfterEachPeriod)
{
    server.route(path, json::array({{{"body", json::array({lap(3, "first")}).dump()}},
                                    {{"body", json::array({lap(3, "second"), lap(4)}).dump()}}}));
    testing::internal::CaptureStderr();
    LapTimeHandler handler(&dm, settings());
    EXPECT_TRUE(handler.isEnabled());
    for (int i = 0; i < 3; ++i) {
        auto seen = server.nextRequest();
        ASSERT_TRUE(seen) << "request " << i;
        EXPECT_EQ((*seen)["method"], "POST");
        EXPECT_EQ((*seen)["path"], path);
        EXPECT_EQ((*seen)["body"], "id=0");
        EXPECT_EQ((*seen)["contentType"], "application/x-www-form-urlencoded");
    }
    // The third request went out after the second answer had been handled.
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{4, "L", "12:00", "1:23.4"}, {3, "first", "12:00", "1:23.4"}}));
    handler.stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A status error is ignored even with laps in its body, and a server that never answers costs one
// time-out; neither is reported and the fetcher goes on asking.
TEST_F(LapTimeServerTest, StatusErrorsAndTimeOutsAreSilentAndRetried)
{
    server.route(path, json::array({{{"status", 500}, {"body", json::array({lap(1)}).dump()}},
                                    {{"mode", "hang"}},
                                    {{"body", json::array({lap(7)}).dump()}}}));
    auto s = settings();
    s.timeoutMs = 300;
    testing::internal::CaptureStderr();
    LapTimeHandler handler(&dm, s);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(server.nextRequest()) << "request " << i;
    handler.stop();
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{7, "L", "12:00", "1:23.4"}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LapTimeServerTest, UnreadableAnswerIsReportedAndRetried)
{
    server.route(path, json::array({{{"body", "<html>busy</html>"}}, {{"body", json::array({lap(2)}).dump()}}}));
    testing::internal::CaptureStderr();
    LapTimeHandler handler(&dm, settings());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(server.nextRequest()) << "request " << i;
    handler.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, "JSON parsing error: "), 1) << err;
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{2, "L", "12:00", "1:23.4"}}));
}

// The transfer of an answer longer than the bound ends when it passes the bound; the next turn asks again.
TEST_F(LapTimeServerTest, OverlongAnswerIsRefusedAndRetried)
{
    const std::string padded = "[" + std::string(LapTimeHandler::kMaxAnswerBytes, ' ') + lap(5).dump() + "]";
    server.route(path, json::array({{{"body", padded}}, {{"body", json::array({lap(2)}).dump()}}}));
    testing::internal::CaptureStderr();
    LapTimeHandler handler(&dm, settings());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(server.nextRequest()) << "request " << i;
    handler.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(err, "Error: lap-time answer refused: "), 1) << err;
    EXPECT_NE(err.find("the answer is longer than " + std::to_string(LapTimeHandler::kMaxAnswerBytes) + " bytes"),
              std::string::npos)
        << err;
    EXPECT_EQ(lapsOf(dm), (std::vector<Lap>{{2, "L", "12:00", "1:23.4"}}));
}

TEST_F(LapTimeServerTest, StopEndsTheWaitBetweenTurns)
{
    server.route(path, {{"body", "[]"}});
    LapTimeHandler handler(&dm, settings(std::chrono::minutes(10)));
    ASSERT_TRUE(server.nextRequest());
    auto stopped = std::async(std::launch::async, [&] { handler.stop(); });
    EXPECT_EQ(stopped.wait_for(httptest::kDeadline), std::future_status::ready);
}

// The request to a server that never answers has a long time-out here; stop aborts it instead of
// waiting for it.
TEST_F(LapTimeServerTest, StopAbortsAHangingRequest)
{
    server.route(path, {{"mode", "hang"}});
    auto s = settings(std::chrono::minutes(10));
    s.timeoutMs = 600000;
    LapTimeHandler handler(&dm, s);
    ASSERT_TRUE(server.nextRequest());
    auto stopped = std::async(std::launch::async, [&] { handler.stop(); });
    EXPECT_EQ(stopped.wait_for(httptest::kDeadline), std::future_status::ready);
}

TEST_F(LapTimeServerTest, DisabledFetcherAsksNoMoreUntilEnabled)
{
    server.route(path, {{"body", "[]"}});
    LapTimeHandler handler(&dm, settings(100ms));
    ASSERT_TRUE(server.nextRequest());
    handler.disable();
    EXPECT_FALSE(handler.isEnabled());
    // A turn already under way may still ask once; after that the fetcher stays quiet.
    int late = 0;
    while (server.nextRequest(500ms))
        ++late;
    EXPECT_LE(late, 1);
    handler.enable();
    EXPECT_TRUE(handler.isEnabled());
    EXPECT_TRUE(server.nextRequest());
}
