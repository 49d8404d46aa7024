// Encoding frames from values: packing raw bits for every layout, and physical values of real logs
// that come back unchanged through the decoder, multiplexers set along the way.
#include <dbc/Dbc.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kTestData = KELM_TESTDATA_DIR;

// The bit positions (byte * 8 + bit) a layout covers, by walking the DBC definition.
std::vector<uint32_t> layoutBits(uint32_t start, uint32_t size, bool littleEndian)
{
    // Motorola positions fall within a byte and then jump from bit 0 to bit 7 of the next one,
    // which is +15. For start 3 and size 12 that gives 3, 2, 1, 0, then 15 down to 8.
    std::vector<uint32_t> bits;
    uint32_t pos = start;
    for (uint32_t i = 0; i < size; ++i) {
        bits.push_back(pos);
        pos = littleEndian ? pos + 1 : (pos % 8 == 0 ? pos + 15 : pos - 1);
    }
    return bits;
}

TEST(SignalEncode, RandomLayoutsWriteOnlyTheirOwnBits)
{
    // The fixed seed gives the same layouts and frames on each run, so a failure can be repeated.
    std::mt19937_64 rng(4242);
    std::ostringstream text;
    text << "VERSION \"\"\nBU_: A\nBO_ 1 M: 64 A\n";
    struct Layout {
        uint32_t start, size;
        bool little, isSigned;
    };
    std::vector<Layout> layouts;
    // Rejected layouts are drawn again until 400 fit. The number in a signal's name is its index
    // in layouts. Signals may overlap, since each one is encoded alone into a fresh frame.
    while (layouts.size() < 400) {
        // A quarter of the sizes are drawn from 57 to 64 bits. From 58 bits on, a signal that is
        // not byte-aligned can touch nine bytes, more than one 64-bit word holds. Braces evaluate
        // their items left to right, which keeps the order of the draws fixed.
        Layout l{static_cast<uint32_t>(rng() % 512),
                 rng() % 4 == 0 ? 57 + static_cast<uint32_t>(rng() % 8) : 1 + static_cast<uint32_t>(rng() % 64),
                 rng() % 2 == 0, rng() % 2 == 0};
        std::vector<uint32_t> bits = layoutBits(l.start, l.size, l.little);
        bool inside = true;
        // The frame has 64 * 8 = 512 bits. A two-bit Motorola signal at 504, for example, steps
        // from bit 0 of the last byte to 519 and is dropped.
        for (uint32_t b : bits)
            inside = inside && b < 512;
        if (!inside)
            continue;
        text << " SG_ S" << layouts.size() << " : " << l.start << "|" << l.size << "@" << (l.little ? 1 : 0)
             << (l.isSigned ? "-" : "+") << " (1,0) [0|0] \"\" A\n";
        layouts.push_back(l);
    }
    auto net = dbc::Network::loadFromString(text.str(), "layouts.dbc");
    const dbc::Message& m = *net->findMessage(1);
    for (size_t i = 0; i < layouts.size(); ++i) {
        // Pairing by index relies on signals() keeping the order of the SG_ lines.
        const dbc::Signal& s = m.signals()[i];
        const Layout& l = layouts[i];
        std::vector<uint32_t> bits = layoutBits(l.start, l.size, l.little);
        for (int trial = 0; trial < 10; ++trial) {
            // Full frames, and short ones that cut the signal: nothing may be written past the end.
            const size_t length = trial < 6 ? 64 : rng() % 65;
            // The block has exactly the frame's length, which can be 0. The random fill means
            // encode has to clear bits as well as set them.
            std::vector<uint8_t> frame(length);
            for (uint8_t& b : frame)
                b = static_cast<uint8_t>(rng());
            const std::vector<uint8_t> before = frame;
            // All 64 bits are random, so for a narrower signal the surplus high bits must not leak
            // into its neighbours.
            const uint64_t raw = rng();
            s.encode(raw, frame.data(), frame.size());
            // Shifting a 64-bit value by 64 is undefined, hence the separate case. Size 12 gives
            // 0xFFF.
            const uint64_t mask = l.size == 64 ? ~uint64_t{0} : (uint64_t{1} << l.size) - 1;
            if (s.fitsIn(length)) {
                uint64_t got = s.decode(frame.data(), frame.size());
                // Both sides are masked because decoding sign-extends signed signals: a 4-bit raw
                // 8 comes back as 0xFFFFFFFFFFFFFFF8.
                ASSERT_EQ(got & mask, raw & mask) << s.name() << " " << l.start << "|" << l.size << "@" << l.little;
            }
            // Every bit outside the layout is untouched.
            std::vector<bool> own(length * 8, false);
            for (uint32_t b : bits)
                if (b < length * 8)
                    own[b] = true;
            for (size_t b = 0; b < length * 8; ++b) {
                if (!own[b]) {
                    ASSERT_EQ((frame[b / 8] >> (b % 8)) & 1, (before[b / 8] >> (b % 8)) & 1)
                        << s.name() << " bit " << b << " length " << length;
                }
            }
        }
    }
}

double jsonNumber(const json& v)
{
    // JSON numbers cannot express NaN or infinities, so these arrive as strings. A string other
    // than "NaN" and "Infinity" is read as minus infinity.
    if (v.is_string()) {
        const std::string t = v.get<std::string>();
        if (t == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        return t == "Infinity" ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    }
    // Integers above 2^53 may be rounded here, so wide signals are compared only to the precision
    // of a double.
    return v.get<double>();
}

bool sameDouble(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Equal infinities need the == test, as their difference is NaN. The tolerance is relative:
    // about 1e-6 at 1000.
    return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Every decoded frame of the test data's logs, encoded again from its physical values alone (once
// with the multiplexers given, once without them), decodes back to the same values.
TEST(MessageEncode, DecodedLogsEncodeBackToTheirValues)
{
    // Kinds comes last because it serves as the count that sizes both arrays; kindNames must
    // follow the same order.
    enum Kind { Intel, Motorola, Signed, Single, Double, Wide, Multiplexed, Extended, Kinds };
    const char* kindNames[Kinds] = {"Intel",       "Motorola", "signed",      "IEEE single",
                                    "IEEE double", "64-bit",   "multiplexed", "extended multiplexed"};
    int covered[Kinds] = {};
    int frames = 0;
    for (const auto& entry : fs::directory_iterator(kTestData + "/logs/generated")) {
        const std::string name = entry.path().stem().string();
        std::string dbcPath;
        // There is no break, so a file in opendbc wins over one of the same name in cantools.
        for (const char* dir : {"/dbc/cantools/", "/dbc/opendbc/"})
            if (fs::exists(kTestData + dir + name + ".dbc"))
                dbcPath = kTestData + dir + name + ".dbc";
        ASSERT_FALSE(dbcPath.empty()) << name;
        auto net = dbc::Network::loadFromFile(dbcPath);
        std::ifstream in(kTestData + "/expected/" + name + ".jsonl");
        ASSERT_TRUE(in) << name;
        int mismatches = 0;
        std::string line;
        while (std::getline(in, line)) {
            const json e = json::parse(line);
            if (!e.contains("signals") || e.contains("error"))
                continue;
            const dbc::Message* m = net->findMessage(e["id"].get<uint32_t>(), e.value("ext", false));
            ASSERT_NE(m, nullptr) << name << " line " << e["line"];
            // The second pass leaves the multiplexers out, so encode has to derive them from the
            // signals given.
            for (bool withMultiplexers : {true, false}) {
                std::vector<dbc::SignalValue> values;
                for (const auto& [key, v] : e["signals"].items()) {
                    // Keys read "Message.Signal". Without a dot, npos + 1 wraps to 0 and the whole
                    // key is used.
                    const dbc::Signal* s = m->findSignal(key.substr(key.find('.') + 1));
                    ASSERT_NE(s, nullptr) << key;
                    if (!withMultiplexers && s->isMultiplexer())
                        continue;
                    values.push_back({s, jsonNumber(v)});
                }
                std::vector<uint8_t> frame(m->messageSize(), 0);
                m->encode(values, frame.data(), frame.size());
                ++frames;
                for (const dbc::SignalValue& v : values) {
                    const dbc::Signal& s = *v.signal;
                    // Selection is read from the encoded frame itself, so a wrongly derived
                    // multiplexer shows up here even if the signal's own bits are right.
                    const bool selected = s.isSelected(frame.data(), frame.size());
                    const double back = s.rawToPhys(s.decode(frame.data(), frame.size()));
                    // The count goes up for each mismatch, but only the first five per log are
                    // printed.
                    if ((!selected || !sameDouble(back, v.physical)) && ++mismatches <= 5)
                        ADD_FAILURE() << name << " line " << e["line"] << " " << m->name() << "." << s.name()
                                      << (selected ? "" : " not selected") << ": " << back << " instead of "
                                      << v.physical << (withMultiplexers ? "" : " (multiplexers set by encode)");
                    // Coverage is counted in the first pass only, where the multiplexers are among
                    // the values too.
                    if (!withMultiplexers)
                        continue;
                    ++covered[s.byteOrder() == dbc::ByteOrder::LittleEndian ? Intel : Motorola];
                    // A float can carry the '-' mark as well, so only integers count as signed.
                    covered[Signed] += s.isSigned() && s.valueType() == dbc::ValueType::Integer;
                    covered[Single] += s.valueType() == dbc::ValueType::Float;
                    covered[Double] += s.valueType() == dbc::ValueType::Double;
                    covered[Wide] += s.bitSize() == 64;
                    covered[Multiplexed] += s.isMultiplexed();
                    covered[Extended] += s.isMultiplexed() && s.muxSwitch() && s.muxSwitch()->isMultiplexed();
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << name;
    }
    // Each log line is encoded twice, so this asks for more than 20,000 lines. Together with the
    // loop below it keeps the test from passing on missing data.
    EXPECT_GT(frames, 40000);
    for (int k = 0; k < Kinds; ++k)
        EXPECT_GT(covered[k], 0) << "no " << kindNames[k] << " signal was encoded";
}

TEST(MessageEncode, MultiplexerFollowsTheEncodedSignalUnlessGiven)
{
    auto net = dbc::Network::loadFromString(R"(VERSION ""
BU_: A
BO_ 2147483660 Cascade: 8 A
 SG_ Outer M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Inner m0M : 8|8@1+ (1,0) [0|0] "" A
 SG_ Ranged m3 : 16|8@1+ (1,0) [0|0] "" A
 SG_ Deep m1 : 24|8@1- (0.5,0) [0|0] "" A
 SG_ Late m7 : 32|8@1+ (1,0) [0|0] "" A
SG_MUL_VAL_ 2147483660 Inner Outer 0-0;
SG_MUL_VAL_ 2147483660 Ranged Outer 2-4, 7-7;
SG_MUL_VAL_ 2147483660 Deep Inner 1-1;
SG_MUL_VAL_ 2147483660 Late Outer 3-3, 7-9;
)",
                                            "cascade.dbc");
    // The DBC id 2147483660 is 0x80000000 + 12; the top bit marks an extended id.
    const dbc::Message& m = *net->findMessage(12, true);
    auto sig = [&](const char* n) { return m.findSignal(n); };
    // Expected bytes follow from the layouts: Deep at -3.0 with factor 0.5 is raw -6, or 0xFA.
    // Ranged accepts 2 to 4 and 7, Late 3 and 7 to 9, so 3 is the lowest value they share.
    struct Case {
        std::vector<dbc::SignalValue> values;
        std::vector<uint8_t> frame;
    } cases[] = {
        // Deep needs Inner = 1, and Inner needs Outer = 0: both set, high bits of the frame kept.
        {{{sig("Deep"), -3.0}}, {0, 1, 0xAA, 0xFA, 0xFF, 0xFF, 0xFF, 0xFF}},
        // The first value of the first range selects.
        {{{sig("Ranged"), 9}}, {2, 0xFF, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Two signals under one multiplexer: the lowest value that selects both.
        {{{sig("Ranged"), 9}, {sig("Late"), 5}}, {3, 0xFF, 9, 0xFF, 5, 0xFF, 0xFF, 0xFF}},
        // A multiplexer value given by the caller wins over the derived one.
        {{{sig("Ranged"), 9}, {sig("Outer"), 7}}, {7, 0xFF, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        // With 0xFF everywhere, Outer starts at 255, which selects nothing, so encode has to write
        // it. Byte 2 differs to show whether Ranged was touched.
        std::vector<uint8_t> frame(8, 0xFF);
        frame[2] = 0xAA;
        m.encode(c.values, frame.data(), frame.size());
        EXPECT_EQ(frame, c.frame) << c.values.front().signal->name();
    }
}

} // namespace
