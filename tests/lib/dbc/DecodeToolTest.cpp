// Runs tools/dbc_decode over every DBC and log pair of the test data and compares its output with
// the expected decodes there. The reference decoder is known to differ from us where our
// behaviour is the sound one; those lines are counted by kind and checked for what we do instead:
//  - "undefined multiplexer value" (also "partial_error" on short frames): the reference drops the
//    whole frame; we still decode the multiplexers and the signals that do not depend on the value.
//  - "unpacking failed" (messages with overlapping signals): we decode each signal on its own.
//  - signals that SG_MUL_VAL_ multiplexes by a signal whose SG_ line lacks the "M" mark: the
//    reference ignores them; we follow SG_MUL_VAL_.
#include <dbc/Dbc.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kTestData = KELM_TESTDATA_DIR;
const std::string kTool = std::string(KELM_BINARY_DIR) + "/tools/dbc_decode";

std::vector<std::string> expectedNames()
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kTestData + "/expected"))
        if (e.path().extension() == ".jsonl")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string findFile(const std::vector<std::string>& dirs, const std::vector<std::string>& stems,
                     const std::string& extension)
{
    for (const std::string& stem : stems)
        for (const std::string& d : dirs)
            if (fs::exists(kTestData + "/" + d + "/" + stem + extension))
                return kTestData + "/" + d + "/" + stem + extension;
    return {};
}

std::vector<json> runTool(const std::string& dbcPath, const std::string& logPath)
{
    std::string command = "'" + kTool + "' '" + dbcPath + "' '" + logPath + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::vector<json> lines;
    if (!pipe)
        return lines;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// Integers exactly as 64-bit numbers; anything else within 1e-9 relative. The reference writes
// whole values of scaled signals as integers or floats by the text of the factor, so an integer
// may meet a float.
bool sameValue(const json& a, const json& b)
{
    if (a.is_string() || b.is_string())
        return a == b;
    if (a.is_number_integer() && b.is_number_integer()) {
        auto negative = [](const json& j) { return !j.is_number_unsigned() && j.get<int64_t>() < 0; };
        if (negative(a) != negative(b))
            return false;
        return negative(a) ? a.get<int64_t>() == b.get<int64_t>() : a.get<uint64_t>() == b.get<uint64_t>();
    }
    if (!a.is_number() || !b.is_number())
        return a == b;
    double x = a.get<double>(), y = b.get<double>();
    return x == y || std::fabs(x - y) <= 1e-9 * std::max(std::fabs(x), std::fabs(y));
}

// Signals the reference leaves out because it ignores SG_MUL_VAL_ on an unmarked multiplexer.
bool followsUnmarkedMultiplexer(const dbc::Network& net, const std::string& key)
{
    size_t dot = key.find('.');
    for (const dbc::Message& m : net.messages()) {
        if (m.name() != key.substr(0, dot))
            continue;
        const dbc::Signal* s = m.findSignal(key.substr(dot + 1));
        for (const dbc::Signal* sw = s ? s->muxSwitch() : nullptr; sw != nullptr; sw = sw->muxSwitch())
            if (sw->muxRole() == dbc::MuxRole::None)
                return true;
    }
    return false;
}

class DecodeTool : public testing::TestWithParam<std::string> {};

TEST_P(DecodeTool, MatchesExpectedDecodes)
{
    const std::string name = GetParam();
    std::string base = name.substr(0, name.find("_cantools_tests"));
    base = base.substr(0, base.find("_bench_sample"));
    std::string dbcPath = findFile({"dbc/cantools", "dbc/opendbc"}, {name, base}, ".dbc");
    std::string logPath = findFile({"logs/generated", "logs/public", "logs/bench"}, {name}, ".log");
    ASSERT_FALSE(dbcPath.empty()) << name;
    ASSERT_FALSE(logPath.empty()) << name;
    ASSERT_TRUE(fs::exists(kTool)) << kTool << " is not built";
    auto net = dbc::Network::loadFromFile(dbcPath);

    std::vector<json> expected;
    {
        std::ifstream in(kTestData + "/expected/" + name + ".jsonl");
        std::string line;
        while (std::getline(in, line))
            expected.push_back(json::parse(line));
    }
    std::vector<json> ours = runTool(dbcPath, logPath);
    ASSERT_EQ(ours.size(), expected.size());

    std::map<std::string, int> differences;
    int mismatches = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const json& o = ours[i];
        const json& e = expected[i];
        std::string error = e.value("error", "");
        std::string why;
        for (const char* key : {"line", "t", "id", "ext", "fd", "dlc", "msg"})
            if (o.contains(key) != e.contains(key) || (o.contains(key) && !sameValue(o[key], e[key])))
                why += std::string(" key ") + key;

        if (error.rfind("undefined multiplexer value", 0) == 0 || error == "unpacking failed") {
            ++differences[error.substr(0, 27)];
            if (!o.contains("signals") || o.contains("error"))
                why += " not decoded";
        } else if (e.contains("partial_error")) {
            ++differences["short frame, undefined multiplexer value"];
            if (!o.contains("partial") || o.value("error", "") != error)
                why += " partial";
        } else {
            if (o.value("error", "") != error)
                why += " error";
            for (const char* key : {"signals", "partial"}) {
                if (o.contains(key) != e.contains(key)) {
                    why += std::string(" ") + key;
                    continue;
                }
                if (!o.contains(key))
                    continue;
                bool extra = false;
                for (const auto& [k, v] : o[key].items()) {
                    if (!e[key].contains(k)) {
                        if (followsUnmarkedMultiplexer(*net, k))
                            extra = true;
                        else
                            why += " extra " + k;
                    } else if (!sameValue(v, e[key][k])) {
                        why += " value " + k;
                    }
                }
                for (const auto& [k, v] : e[key].items())
                    if (!o[key].contains(k))
                        why += " missing " + k;
                if (extra)
                    ++differences["SG_MUL_VAL_ on an unmarked multiplexer"];
            }
        }
        if (!why.empty() && ++mismatches <= 5)
            ADD_FAILURE() << name << " line " << e["line"] << ":" << why << "\n ours:     " << o.dump()
                          << "\n expected: " << e.dump();
    }
    EXPECT_EQ(mismatches, 0) << name;
    for (const auto& [kind, count] : differences)
        std::printf("%s: %d lines where the reference differs: %s\n", name.c_str(), count, kind.c_str());
}

INSTANTIATE_TEST_SUITE_P(TestData, DecodeTool, testing::ValuesIn(expectedNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
