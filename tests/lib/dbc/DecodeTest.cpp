// Decoding of signals: the prepared extractors against a bit-by-bit reading of the DBC layout,
// fixed cases for byte order, sign, floats and short frames, multiplexing, and the raw/physical
// conversions.
#include <dbc/Dbc.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<dbc::Network> load(const std::string& text)
{
    std::vector<std::string> warnings;
    auto net = dbc::Network::loadFromString(text, "test.dbc", &warnings);
    for (const std::string& w : warnings)
        ADD_FAILURE() << "unexpected warning: " << w;
    return net;
}

// The DBC definition of a layout, read one bit at a time: the oracle for the extractors.
uint64_t referenceDecode(uint32_t start, uint32_t size, bool littleEndian, bool isSigned, const uint8_t* data)
{
    uint64_t v = 0;
    if (littleEndian) {
        for (uint32_t i = 0; i < size; ++i) {
            uint32_t pos = start + i;
            v |= uint64_t((data[pos / 8] >> (pos % 8)) & 1) << i;
        }
    } else {
        uint32_t pos = start; // most significant bit first
        for (uint32_t i = 0; i < size; ++i) {
            v = (v << 1) | ((data[pos / 8] >> (pos % 8)) & 1);
            pos = pos % 8 == 0 ? pos + 15 : pos - 1;
        }
    }
    if (isSigned && size < 64 && (v >> (size - 1)) & 1)
        v |= ~uint64_t{0} << size;
    return v;
}

// Bytes a layout touches, by walking it.
uint32_t referenceByteEnd(uint32_t start, uint32_t size, bool littleEndian)
{
    if (littleEndian)
        return (start + size - 1) / 8 + 1;
    uint32_t pos = start, last = 0;
    for (uint32_t i = 0; i < size; ++i) {
        last = std::max(last, pos / 8);
        pos = pos % 8 == 0 ? pos + 15 : pos - 1;
    }
    return last + 1;
}

TEST(SignalDecode, RandomLayoutsMatchBitByBitReading)
{
    std::mt19937_64 rng(12345);
    struct Layout {
        uint32_t start, size;
        bool little, isSigned;
    };
    std::vector<Layout> layouts;
    std::ostringstream dbc;
    dbc << "VERSION \"\"\nBU_: A\n";
    for (int m = 0; m < 40; ++m) {
        dbc << "BO_ " << m << " M" << m << ": 64 A\n";
        for (int s = 0; s < 50; ++s) {
            Layout l{};
            l.little = rng() % 2;
            l.isSigned = rng() % 2;
            // Favour the sizes that cross byte and word boundaries, 64 bits included.
            l.size = rng() % 4 == 0 ? 57 + rng() % 8 : 1 + rng() % 64;
            l.start = rng() % 512;
            if (referenceByteEnd(l.start, l.size, l.little) > 64)
                continue;
            dbc << " SG_ S" << s << " : " << l.start << "|" << l.size << "@" << (l.little ? 1 : 0)
                << (l.isSigned ? "-" : "+") << " (1,0) [0|0] \"\" A\n";
            layouts.push_back(l);
        }
    }
    auto net = load(dbc.str());
    size_t index = 0, decoded = 0;
    for (const dbc::Message& m : net->messages()) {
        for (const dbc::Signal& s : m.signals()) {
            const Layout& l = layouts[index++];
            ASSERT_EQ(s.byteEnd(), referenceByteEnd(l.start, l.size, l.little)) << m.name() << "." << s.name();
            for (int trial = 0; trial < 20; ++trial) {
                // A heap block of exactly the frame's length, so the address sanitizer sees any
                // read beyond it.
                size_t length = trial < 2 ? 64 : rng() % 65;
                std::vector<uint8_t> frame(length);
                for (uint8_t& b : frame)
                    b = static_cast<uint8_t>(rng());
                uint64_t got = s.decode(frame.data(), frame.size());
                // The padded block reads the same bits, and zeros past the frame like the above.
                ASSERT_EQ(s.decode(dbc::FrameBytes(frame.data(), frame.size())), got)
                    << m.name() << "." << s.name() << " length " << length;
                ASSERT_EQ(s.fitsIn(length), length >= s.byteEnd());
                if (!s.fitsIn(length))
                    continue;
                ASSERT_EQ(got, referenceDecode(l.start, l.size, l.little, l.isSigned, frame.data()))
                    << m.name() << "." << s.name() << " " << l.start << "|" << l.size << "@" << l.little << " length "
                    << length;
                ++decoded;
            }
        }
    }
    EXPECT_EQ(index, layouts.size());
    EXPECT_GT(decoded, 15000u);
}

TEST(SignalDecode, FixedCases)
{
    auto net = load(R"(VERSION ""
BU_: A
BO_ 1 Cases: 16 A
 SG_ IntelByte : 8|8@1+ (1,0) [0|0] "" A
 SG_ IntelNibble : 4|4@1+ (1,0) [0|0] "" A
 SG_ MotorolaWord : 7|16@0+ (1,0) [0|0] "" A
 SG_ MotorolaOdd : 3|12@0+ (1,0) [0|0] "" A
 SG_ SignedByte : 0|8@1- (1,0) [0|0] "" A
 SG_ SignedMotorola : 7|16@0- (1,0) [0|0] "" A
 SG_ Unsigned64 : 0|64@1+ (1,0) [0|0] "" A
 SG_ Signed64 : 0|64@1- (1,0) [0|0] "" A
 SG_ IntelNineBytes : 4|64@1+ (1,0) [0|0] "" A
 SG_ MotorolaNineBytes : 3|64@0+ (1,0) [0|0] "" A
 SG_ Single : 64|32@1- (1,0) [0|0] "" A
 SG_ DoubleBE : 71|64@0+ (1,0) [0|0] "" A
SIG_VALTYPE_ 1 Single : 1;
SIG_VALTYPE_ 1 DoubleBE : 2;
)");
    const dbc::Message* m = net->findMessage(1);
    ASSERT_NE(m, nullptr);

    uint8_t f[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0};
    float single = -1.5f;
    std::memcpy(f + 8, &single, 4); // little-endian float at byte 8
    struct Case {
        const char* signal;
        uint64_t raw;
    } cases[] = {
        {"IntelByte", 0x34},
        {"IntelNibble", 0x1},
        {"MotorolaWord", 0x1234},
        {"MotorolaOdd", 0x234}, // bits 3..0 of byte 0, then byte 1
        {"SignedByte", 0x12},
        {"SignedMotorola", 0x1234},
        {"Unsigned64", 0xF0DEBC9A78563412},
        {"Signed64", 0xF0DEBC9A78563412},
        {"IntelNineBytes", 0x0F0DEBC9A7856341},
        {"MotorolaNineBytes", 0x23456789ABCDEF00},
    };
    for (const Case& c : cases) {
        const dbc::Signal* s = m->findSignal(c.signal);
        ASSERT_NE(s, nullptr) << c.signal;
        EXPECT_EQ(s->decode(f, 16), c.raw) << c.signal;
    }
    const dbc::Signal* sf = m->findSignal("Single");
    EXPECT_EQ(sf->valueType(), dbc::ValueType::Float);
    EXPECT_EQ(sf->rawToPhys(sf->decode(f, 16)), -1.5); // the '-' of a float does not sign-extend

    uint8_t neg[8] = {0xFF, 0xFE, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(static_cast<int64_t>(m->findSignal("SignedByte")->decode(neg, 8)), -1);
    EXPECT_EQ(static_cast<int64_t>(m->findSignal("SignedMotorola")->decode(neg, 8)), -2);
    EXPECT_EQ(m->findSignal("Signed64")->rawToPhys(m->findSignal("Signed64")->decode(neg, 8)),
              static_cast<double>(static_cast<int64_t>(0x800000000000FEFFull)));

    // A double stored big-endian from byte 8 on.
    uint8_t d[16] = {};
    double value = 1234.5678;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i)
        d[8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    const dbc::Signal* sd = m->findSignal("DoubleBE");
    EXPECT_EQ(sd->rawToPhys(sd->decode(d, 16)), value);

    // Short frames: a signal beyond the bytes held does not fit, and decoding it reads nothing
    // past them (missing bytes count as zero).
    const dbc::Signal* word = m->findSignal("MotorolaWord");
    EXPECT_TRUE(word->fitsIn(2));
    EXPECT_FALSE(word->fitsIn(1));
    EXPECT_EQ(word->decode(f, 1), 0x1200u);
    EXPECT_EQ(m->findSignal("IntelByte")->decode(f, 0), 0u);
    EXPECT_FALSE(m->findSignal("IntelNineBytes")->fitsIn(8));
    EXPECT_TRUE(m->findSignal("IntelNineBytes")->fitsIn(9));
}

TEST(SignalDecode, MultiplexedSignalsFollowTheirMultiplexer)
{
    auto net = load(R"(VERSION ""
BU_: A
BO_ 10 Simple: 8 A
 SG_ Mux M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Plain : 8|8@1+ (1,0) [0|0] "" A
 SG_ OnOne m1 : 16|8@1+ (1,0) [0|0] "" A
 SG_ OnTwo m2 : 16|8@1+ (1,0) [0|0] "" A
 SG_ Late m1 : 56|8@1+ (1,0) [0|0] "" A
BO_ 13 MuxAtEnd: 8 A
 SG_ Mux M : 56|8@1+ (1,0) [0|0] "" A
 SG_ Early m1 : 0|8@1+ (1,0) [0|0] "" A
 SG_ Plain : 8|8@1+ (1,0) [0|0] "" A
BO_ 11 SignedMux: 8 A
 SG_ Mux M : 0|4@1- (1,0) [0|0] "" A
 SG_ On15 m15 : 8|8@1+ (1,0) [0|0] "" A
BO_ 2147483660 Cascade: 8 A
 SG_ Outer M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Inner m0M : 8|8@1+ (1,0) [0|0] "" A
 SG_ Ranged m3 : 16|8@1+ (1,0) [0|0] "" A
 SG_ Deep m1 : 24|8@1+ (1,0) [0|0] "" A
 SG_ Late m0 : 56|8@1+ (1,0) [0|0] "" A
SG_MUL_VAL_ 2147483660 Inner Outer 0-0;
SG_MUL_VAL_ 2147483660 Ranged Outer 2-4, 7-7;
SG_MUL_VAL_ 2147483660 Deep Inner 1-1;
SG_MUL_VAL_ 2147483660 Late Inner 5-9;
)");
    const dbc::Message* simple = net->findMessage(10);
    const dbc::Message* signedMux = net->findMessage(11);
    const dbc::Message* cascade = net->findMessage(12, true);
    const dbc::Message* muxAtEnd = net->findMessage(13);
    ASSERT_NE(simple, nullptr);
    ASSERT_NE(signedMux, nullptr);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(simple->muxSignal(), simple->findSignal("Mux"));
    EXPECT_EQ(cascade->muxSignal(), cascade->findSignal("Outer"));
    EXPECT_EQ(cascade->findSignal("Inner")->muxRole(), dbc::MuxRole::MultiplexedSwitch);

    struct Case {
        const dbc::Message* message;
        std::vector<uint8_t> frame;
        std::vector<std::string> selected; // in signal order
    } cases[] = {
        {simple, {1, 0, 0, 0, 0, 0, 0, 0}, {"Mux", "Plain", "OnOne", "Late"}},
        {simple, {2, 0, 0, 0, 0, 0, 0, 0}, {"Mux", "Plain", "OnTwo"}},
        {simple, {9, 0, 0, 0, 0, 0, 0, 0}, {"Mux", "Plain"}}, // no signals for 9: the rest still decode
        {simple, {1, 0, 0}, {"Mux", "Plain", "OnOne"}},       // "Late" lies beyond the short frame
        {muxAtEnd, {1, 1, 1, 1}, {"Plain"}},                  // without the multiplexer nothing multiplexed decodes
        // The multiplexer's raw bits select, not its sign-extended value.
        {signedMux, {0x0F, 0}, {"Mux", "On15"}},
        {cascade, {0, 1, 0, 0, 0, 0, 0, 0}, {"Outer", "Inner", "Deep"}},
        {cascade, {0, 6, 0, 0, 0, 0, 0, 0}, {"Outer", "Inner", "Late"}},
        {cascade, {3, 1, 0, 0, 0, 0, 0, 0}, {"Outer", "Ranged"}}, // Inner not selected, so neither is Deep
        {cascade, {7, 0, 0, 0, 0, 0, 0, 0}, {"Outer", "Ranged"}},
        {cascade, {5, 0, 0, 0, 0, 0, 0, 0}, {"Outer"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const dbc::Signal& s : c.message->signals())
            if (s.fitsIn(c.frame.size()) && s.isSelected(c.frame.data(), c.frame.size())) {
                got.push_back(s.name());
                EXPECT_TRUE(s.isSelected(dbc::FrameBytes(c.frame.data(), c.frame.size()))) << s.name();
            } else if (s.fitsIn(c.frame.size())) {
                EXPECT_FALSE(s.isSelected(dbc::FrameBytes(c.frame.data(), c.frame.size()))) << s.name();
            }
        std::vector<std::string> want;
        for (const dbc::Signal& s : c.message->signals())
            for (const std::string& n : c.selected)
                if (n == s.name())
                    want.push_back(n);
        EXPECT_EQ(got, want) << c.message->name() << " frame[0]=" << (c.frame.empty() ? -1 : c.frame[0]);
    }
}

TEST(SignalDecode, BrokenMultiplexingIsReportedAndNeverSelected)
{
    std::vector<std::string> warnings;
    auto net = dbc::Network::loadFromString(R"(VERSION ""
BU_: A
BO_ 1 NoSwitch: 8 A
 SG_ Orphan m1 : 0|8@1+ (1,0) [0|0] "" A
 SG_ Plain : 8|8@1+ (1,0) [0|0] "" A
BO_ 2 Loop: 8 A
 SG_ A m1 : 0|8@1+ (1,0) [0|0] "" A
 SG_ B m1 : 8|8@1+ (1,0) [0|0] "" A
SG_MUL_VAL_ 2 A B 1-1;
SG_MUL_VAL_ 2 B A 1-1;
)",
                                            "mux.dbc", &warnings);
    uint8_t frame[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_FALSE(net->findMessage(1)->findSignal("Orphan")->isSelected(frame, 8));
    EXPECT_TRUE(net->findMessage(1)->findSignal("Plain")->isSelected(frame, 8));
    for (const dbc::Signal& s : net->findMessage(2)->signals())
        s.isSelected(frame, 8); // must end: the loop is cut
    EXPECT_FALSE(net->findMessage(2)->findSignal("A")->isSelected(frame, 8));
    EXPECT_FALSE(net->findMessage(2)->findSignal("A")->isSelected(dbc::FrameBytes(frame, 8)));
    auto reported = [&](const std::string& text) {
        for (const std::string& w : warnings)
            if (w.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(
        reported("mux.dbc:4: message 'NoSwitch': signal 'Orphan' is multiplexed but the message has no multiplexer"));
    EXPECT_TRUE(reported("mux.dbc:7: message 'Loop': the multiplexers of signal 'A' form a loop"));
}

// A message whose signal i is multiplexed by signal next[i] (-1: a plain multiplexer), all in one byte.
std::string chainDbc(const std::vector<int>& next)
{
    std::ostringstream text;
    text << "VERSION \"\"\nBU_: A\nBO_ 2 Chain: 8 A\n";
    for (size_t i = 0; i < next.size(); ++i)
        text << " SG_ S" << i << " M : 0|8@1+ (1,0) [0|0] \"\" A\n";
    for (size_t i = 0; i < next.size(); ++i)
        if (next[i] >= 0)
            text << "SG_MUL_VAL_ 2 S" << i << " S" << next[i] << " 1-1;\n";
    return text.str();
}

// Signals in file order; one whose chain of multiplexers does not end (it loops, or runs into a loop) is cut,
// which ends every chain through it. The straightforward walk, for comparison with the loader.
std::vector<bool> referenceCuts(std::vector<int> next)
{
    std::vector<bool> cut(next.size());
    for (size_t i = 0; i < next.size(); ++i) {
        int v = next[i];
        for (size_t steps = 0; v >= 0 && steps <= next.size(); ++steps)
            v = next[v];
        if (v >= 0) {
            cut[i] = true;
            next[i] = -1;
        }
    }
    return cut;
}

// Multiplexer chains that loop or run into loops, drawn at random, cut where the straightforward walk cuts
// them; and two hostile chains of 50,000 signals, over which that walk takes quadratic time.
TEST(SignalDecode, MultiplexerLoopsAreCutAsInFileOrderAndLongChainsLoadQuickly)
{
    uint8_t frame[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::mt19937 rng(27);
    for (int round = 0; round < 300; ++round) {
        const int n = 1 + static_cast<int>(rng() % 12);
        std::vector<int> next(n);
        for (int& v : next) // about one in (n + 2) a plain multiplexer, the others multiplexed by any signal
            v = rng() % (n + 2) < 2 ? -1 : static_cast<int>(rng() % n);
        const std::vector<bool> want = referenceCuts(next);
        std::vector<std::string> warnings;
        auto net = dbc::Network::loadFromString(chainDbc(next), "mux.dbc", &warnings);
        const dbc::Message* m = net->findMessage(2);
        ASSERT_NE(m, nullptr);
        size_t loops = 0;
        for (int i = 0; i < n; ++i) {
            const dbc::Signal* s = m->findSignal("S" + std::to_string(i));
            SCOPED_TRACE("round " + std::to_string(round) + " S" + std::to_string(i));
            EXPECT_EQ(s->muxSwitch() == nullptr && next[i] >= 0, static_cast<bool>(want[i]));
            if (want[i]) {
                EXPECT_FALSE(s->isSelected(frame, 8));
            }
            loops += want[i];
        }
        size_t reported = 0;
        for (const std::string& w : warnings)
            reported += w.find("form a loop; never decoded") != std::string::npos;
        EXPECT_EQ(reported, loops) << "round " << round;
    }

    // 50,000 signals, each multiplexed by the one after it, and the last two by each other: every signal's chain
    // runs into the loop at the end, so each is cut on its own turn.
    const int n = 50000;
    std::vector<int> next(n);
    for (int i = 0; i < n; ++i)
        next[i] = i == n - 1 ? n - 2 : i + 1;
    std::vector<std::string> warnings;
    auto intoLoop = dbc::Network::loadFromString(chainDbc(next), "mux.dbc", &warnings);
    const dbc::Message* m = intoLoop->findMessage(2);
    EXPECT_EQ(warnings.size(), static_cast<size_t>(n - 1));
    EXPECT_NE(warnings.front().find("message 'Chain': the multiplexers of signal 'S0' form a loop; never decoded"),
              std::string::npos)
        << warnings.front();
    EXPECT_EQ(m->findSignal("S49998")->muxSwitch(), nullptr);
    EXPECT_EQ(m->findSignal("S49999")->muxSwitch(), m->findSignal("S49998"));

    // 50,000 signals, each multiplexed by the one before it: 64 levels stay, deeper signals are cut, so deciding
    // whether a signal is in a frame never recurses further than that.
    for (int i = 0; i < n; ++i)
        next[i] = i - 1;
    warnings.clear();
    auto deep = dbc::Network::loadFromString(chainDbc(next), "mux.dbc", &warnings);
    m = deep->findMessage(2);
    EXPECT_EQ(m->findSignal("S64")->muxSwitch(), m->findSignal("S63"));
    EXPECT_EQ(m->findSignal("S65")->muxSwitch(), nullptr);
    ASSERT_EQ(warnings.size(), static_cast<size_t>(n - 65));
    EXPECT_NE(warnings.front().find("signal 'S65' has more than 64 levels of multiplexers above it; never decoded"),
              std::string::npos)
        << warnings.front();
    frame[0] = 1;
    EXPECT_TRUE(m->findSignal("S64")->isSelected(frame, 8));
    for (const dbc::Signal& s : m->signals()) {
        if (s.muxSwitch() == nullptr && s.name() != "S0") {
            EXPECT_FALSE(s.isSelected(frame, 8)) << s.name();
        }
    }
}

TEST(SignalConversion, RawToPhysAndBack)
{
    auto net = load(R"(VERSION ""
BU_: A
BO_ 1 M: 8 A
 SG_ Scaled : 0|16@1+ (0.1,-40) [0|0] "" A
 SG_ SignedScaled : 16|12@1- (0.5,10) [0|0] "" A
 SG_ Negative : 28|8@1+ (-2,0) [0|0] "" A
 SG_ Wide : 0|64@1+ (1,0) [0|0] "" A
 SG_ WideSigned : 0|64@1- (1,0) [0|0] "" A
 SG_ Single : 32|32@1+ (2,1) [0|0] "" A
 SG_ Zero : 36|4@1+ (0,5) [0|0] "" A
SIG_VALTYPE_ 1 Single : 1;
)");
    const dbc::Message& m = *net->findMessage(1);
    auto sig = [&](const char* n) { return m.findSignal(n); };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    EXPECT_DOUBLE_EQ(sig("Scaled")->rawToPhys(650), 25.0);
    EXPECT_DOUBLE_EQ(sig("SignedScaled")->rawToPhys(static_cast<uint64_t>(-4)), 8.0);
    EXPECT_DOUBLE_EQ(sig("Negative")->rawToPhys(3), -6.0);
    EXPECT_EQ(sig("Wide")->rawToPhys(~uint64_t{0}), 18446744073709551615.0);
    EXPECT_EQ(sig("WideSigned")->rawToPhys(~uint64_t{0}), -1.0);

    struct Case {
        const char* signal;
        double phys;
        uint64_t raw;
    } cases[] = {
        {"Scaled", 25.0, 650},
        {"Scaled", 25.04, 650},  // nearest raw value
        {"Scaled", -100.0, 0},   // saturated below
        {"Scaled", 1e9, 0xFFFF}, // saturated above
        {"Scaled", inf, 0xFFFF},
        {"Scaled", nan, 0},
        {"SignedScaled", 8.0, static_cast<uint64_t>(-4)},
        {"SignedScaled", -1e9, static_cast<uint64_t>(-2048)},
        {"SignedScaled", 1e9, 2047},
        {"Negative", -6.0, 3},
        {"Wide", 1e30, ~uint64_t{0}},
        {"WideSigned", -1e30, uint64_t{1} << 63},
        {"WideSigned", 1e30, (uint64_t{1} << 63) - 1},
        {"Zero", 7.0, 0}, // a factor of 0 has no inverse
    };
    for (const Case& c : cases)
        EXPECT_EQ(sig(c.signal)->physToRaw(c.phys), c.raw) << c.signal << " " << c.phys;

    const dbc::Signal* single = sig("Single");
    EXPECT_DOUBLE_EQ(single->rawToPhys(single->physToRaw(4.0)), 4.0); // (4 - 1) / 2 = 1.5 as float bits
    float f = 1.5f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    EXPECT_EQ(single->physToRaw(4.0), bits);
}

} // namespace
