// The comment and name conventions of DBC files: the hand-written scans against the patterns they stand for,
// and comments far longer than any regular-expression engine that recurses per character can take.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <regex>

#include "DataStore.h"
#include "DbcConventions.h"
#include "LiveFeed.h"

using namespace livefeed;

namespace {

using Groups = std::vector<std::string>; // the whole match and its groups; empty for no match

Groups viaRegex(const std::regex& pattern, const std::string& text)
{
    std::smatch m;
    if (!std::regex_search(text, m, pattern))
        return {};
    Groups g;
    for (size_t i = 0; i < m.size(); ++i)
        g.push_back(m[i].str());
    return g;
}

Groups found(const std::optional<DbcConventions::Match>& m)
{
    if (!m)
        return {};
    return {std::string(m->whole), std::string(m->first), std::string(m->second)};
}

// Only the group the store reads.
Groups group1(const Groups& g) { return g.empty() ? g : Groups{g[1]}; }
Groups view(const std::optional<std::string_view>& v) { return v ? Groups{std::string(*v)} : Groups{}; }
Groups flag(bool b) { return b ? Groups{"yes"} : Groups{}; }

} // namespace

// Texts made of the pieces the patterns look for, in every order, each compared with what std::regex finds.
TEST(DbcConventions, ScansFindWhatTheirPatternsFind)
{
    struct Rule {
        const char* pattern;
        std::function<Groups(const std::string&)> scan;
        std::function<Groups(const Groups&)> fromRegex;
    };
    const auto same = [](const Groups& g) { return g; };
    const auto any = [](const Groups& g) { return flag(!g.empty()); };
    const Rule rules[] = {
        {"(\\d+)\\D*hz", [](const std::string& t) { return view(DbcConventions::rateDigits(t)); }, group1},
        {"event", [](const std::string& t) { return flag(DbcConventions::mentionsEvent(t)); }, any},
        {"\\bcomplex\\b", [](const std::string& t) { return flag(DbcConventions::isComplex(t)); }, any},
        {"complex\\D*(\\d+)\\D*:\\D*(\\d+)",
         [](const std::string& t) { return found(DbcConventions::complexSizes(t)); }, same},
        {"\\{(.+):(.+)\\}", [](const std::string& t) { return found(DbcConventions::alarmRanges(t)); }, same},
        {"(.+),(.+)", [](const std::string& t) { return found(DbcConventions::pair(t)); }, same},
        {"CAN(\\d+)", [](const std::string& t) { return view(DbcConventions::busDigits(t)); }, group1},
        {"(.*)_GIT_COMMIT_ID", [](const std::string& t) { return view(DbcConventions::gitBoard(t)); }, group1},
        {"(Reason|Bitmap|Word)", [](const std::string& t) { return flag(DbcConventions::isBitmapName(t)); }, any},
    };
    const char* pieces[] = {"complex", "Complex", "x",    "_",     " ",   "\n",  "\r",
                            "1",       "42",      ":",    ",",     "{",   "}",   "hz",
                            "HZ",      "h",       "even", "event", "CAN", "can", "_git_COMMIT_ID",
                            "reason",  "WORD",    "bit",  "\xE9"};
    std::vector<std::regex> compiled;
    for (const Rule& r : rules)
        compiled.emplace_back(r.pattern, std::regex::ECMAScript | std::regex::icase);
    std::mt19937 random(26);
    std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), length(0, 9);
    for (int n = 0; n < 4000; ++n) {
        std::string text;
        for (size_t k = length(random); k > 0; --k)
            text += pieces[pick(random)];
        for (size_t i = 0; i < std::size(rules); ++i) {
            SCOPED_TRACE(std::string(rules[i].pattern) + " on \"" + text + "\"");
            ASSERT_EQ(rules[i].scan(text), rules[i].fromRegex(viaRegex(compiled[i], text)));
        }
    }
}

// A megabyte of comment used to overflow the stack at start-up; every convention is still read from it.
TEST(DbcConventions, AMegabyteCommentLoads)
{
    TempDir tmp;
    const std::string gap(1 << 20, ' ');
    writeFile("dbc/CAN1_long.dbc", "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n\n"
                                   "BO_ 1 Block: 8 ECU\n SG_ I : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"
                                   "BO_ 2 Plain: 8 ECU\n SG_ Temp : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"
                                   "CM_ BO_ 1 \"complex" +
                                       gap +
                                       "5:6\";\n"
                                       "CM_ BO_ 2 \"1" +
                                       gap +
                                       "Hz\";\n"
                                       "CM_ SG_ 2 Temp \"{1" +
                                       gap + ":7}\";\n");
    DataStore store;
    store.loadDBCs("dbc");
    ComplexDataSignal* block = store.getComplexDataSignal("Block");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->getComplexPointSize(), 5);
    EXPECT_EQ(block->getMaxBufferSize(), 6);
    SimpleDataSignal* temp = store.getSimpleDataSignals().at("Temp");
    EXPECT_EQ(temp->getMaxBufferSize(), 3600);
    EXPECT_EQ(temp->getCriticalRange().second, 7.0f);
}

// Digits a scan finds become an int only within its range; the loader and the simulated car both
// read numbers this way.
TEST(DbcConventions, DigitsWithinTheIntRange)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {{"0", 0},
                                                                           {"007", 7},
                                                                           {"2147483647", 2147483647},
                                                                           {"2147483648", std::nullopt},
                                                                           {"99999999999", std::nullopt},
                                                                           {"", std::nullopt}};
    for (const auto& [digits, expected] : cases)
        EXPECT_EQ(DbcConventions::toInt(digits), expected) << digits;
}
