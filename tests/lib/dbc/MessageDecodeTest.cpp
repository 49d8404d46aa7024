// Message::decode and Message::forEachDecoded (a whole frame at once, through the message's table
// of extractors where it has one) against decoding signal by signal with Signal::decode and Signal::rawToPhys, on random
// frames of every length: every message of the test data's DBC files and generated messages of
// plain layouts, with and without a multiplexer.
#include <dbc/Dbc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kTestData = KELM_TESTDATA_DIR;

// The signal-by-signal reading of one frame: the values Message::decode must give.
std::vector<dbc::DecodedValue> decodeEachSignal(const dbc::Message& m, const uint8_t* data, size_t length)
{
    std::vector<dbc::DecodedValue> values;
    for (size_t i = 0; i < m.signals().size(); ++i) {
        const dbc::Signal& s = m.signals()[i];
        if (!s.fitsIn(length) || !s.isSelected(data, length))
            continue;
        const uint64_t raw = s.decode(data, length);
        values.push_back({static_cast<uint32_t>(i), raw, s.rawToPhys(raw)});
    }
    return values;
}

// Every message on `frames` random frames of each length from 0 to 64 bytes (and more of its own
// length); counts the signal values compared in `compared`.
void compareOnRandomFrames(const dbc::Network& net, const std::string& label, std::mt19937_64& rng, int frames,
                           size_t& compared)
{
    std::vector<dbc::DecodedValue> got;
    for (const dbc::Message& m : net.messages()) {
        got.assign(m.signals().size() + 1, dbc::DecodedValue{});
        for (size_t length = 0; length <= 65; ++length) {
            // The last round is the message's own length, where most frames are.
            const size_t n = length == 65 ? m.messageSize() : length;
            for (int trial = 0; trial < (length == 65 ? 4 * frames : frames); ++trial) {
                // A heap block of exactly the frame's length, so the address sanitizer sees any
                // read beyond it.
                std::vector<uint8_t> frame(n);
                for (uint8_t& b : frame)
                    b = static_cast<uint8_t>(rng());
                // Some frames of all ones or all zeros: every sign bit set, every value zero.
                if (trial == 1 || trial == 2)
                    std::fill(frame.begin(), frame.end(), trial == 1 ? 0xFF : 0x00);
                const std::vector<dbc::DecodedValue> want = decodeEachSignal(m, frame.data(), frame.size());
                const size_t count = m.decode(frame.data(), frame.size(), got.data());
                ASSERT_EQ(count, want.size()) << label << " " << m.name() << " length " << n;
                // One by one, the same values.
                size_t seen = 0;
                const size_t handed = m.forEachDecoded(frame.data(), frame.size(), [&](const dbc::DecodedValue& v) {
                    const bool same = seen < count && v.signal == got[seen].signal && v.raw == got[seen].raw &&
                                      std::memcmp(&v.physical, &got[seen].physical, sizeof(double)) == 0;
                    EXPECT_TRUE(same) << label << " " << m.name() << " length " << n << " value " << seen;
                    ++seen;
                });
                ASSERT_EQ(handed, count);
                ASSERT_EQ(seen, count);
                for (size_t k = 0; k < count; ++k) {
                    const std::string where = label + " " + m.name() + "." + m.signals()[want[k].signal].name() +
                                              " length " + std::to_string(n);
                    ASSERT_EQ(got[k].signal, want[k].signal) << where;
                    ASSERT_EQ(got[k].raw, want[k].raw) << where;
                    // Bit for bit, NaN included.
                    ASSERT_EQ(std::memcmp(&got[k].physical, &want[k].physical, sizeof(double)), 0)
                        << where << ": " << got[k].physical << " instead of " << want[k].physical;
                }
                compared += count;
            }
        }
    }
}

TEST(MessageDecode, EveryTestDataMessageMatchesSignalBySignal)
{
    std::mt19937_64 rng(2024);
    size_t files = 0, compared = 0;
    for (const char* folder : {"cantools", "opendbc"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kTestData + "/dbc/" + folder)) {
            if (entry.path().extension() != ".dbc")
                continue;
            std::unique_ptr<dbc::Network> net;
            try {
                net = dbc::Network::loadFromFile(entry.path().string());
            } catch (const dbc::ParseError&) {
                continue; // a file the parser refuses has nothing to decode
            }
            compareOnRandomFrames(*net, entry.path().filename().string(), rng, 3, compared);
            if (HasFatalFailure())
                return;
            ++files;
        }
    }
    EXPECT_GE(files, 20u);
    EXPECT_GT(compared, 100000u);
}

// Messages whose every signal is plain, so the whole frame goes through the table: random layouts
// of both byte orders and signs in messages of 1 to 8 bytes and of 12 and 64 bytes (signals near
// the end of a long frame load beyond it), some multiplexed by a small multiplexer that may come
// after the signals it selects, and some with a signal that makes the message fall back.
TEST(MessageDecode, GeneratedLayoutsMatchSignalBySignal)
{
    std::mt19937_64 rng(99);
    std::ostringstream text;
    text << "VERSION \"\"\nBU_: A\n";
    std::ostringstream extra;
    const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 64};
    int id = 0;
    for (int size : sizes) {
        for (int variant = 0; variant < 12; ++variant, ++id) {
            const bool multiplexed = variant % 3 == 1;
            const bool extendedMux = variant % 6 == 4;           // SG_MUL_VAL_ ranges under the one multiplexer
            const bool fallback = variant % 4 == 3 && size >= 4; // a float or unsigned 64-bit signal
            text << "BO_ " << id << " M" << id << ": " << size << " A\n";
            const int count = 1 + static_cast<int>(rng() % 20);
            const int muxAt = static_cast<int>(rng() % static_cast<uint64_t>(count));
            for (int s = 0; s < count; ++s) {
                const bool little = rng() % 2;
                const bool isSigned = rng() % 2;
                const bool isSwitch = (multiplexed || extendedMux) && s == muxAt;
                uint32_t bits = isSwitch ? 1 + static_cast<uint32_t>(rng() % 3)
                                         : 1 + static_cast<uint32_t>(rng() % std::min(64, 8 * size));
                const bool wide = fallback && s == 0 && !isSwitch;
                if (wide)
                    bits = size >= 8 ? 64 : 32;
                // A start bit that keeps the whole signal within the message.
                uint32_t start = 0;
                for (;;) {
                    start = static_cast<uint32_t>(rng() % static_cast<uint64_t>(8 * size));
                    if (little && start + bits <= 8u * size)
                        break;
                    if (!little) {
                        uint32_t msb = start / 8 * 8 + 7 - start % 8;
                        if (msb + bits <= 8u * size)
                            break;
                    }
                }
                std::string role;
                if (isSwitch)
                    role = " M";
                else if ((multiplexed || extendedMux) && rng() % 3 != 0)
                    role = " m" + std::to_string(rng() % 4);
                text << " SG_ S" << s << role << " : " << start << "|" << bits << "@" << (little ? 1 : 0)
                     << (isSigned && !(wide && bits == 64) ? "-" : "+") << " (" << (1 + rng() % 3) << ".5,"
                     << static_cast<int>(rng() % 200) - 100 << ") [0|0] \"\" A\n";
                if (extendedMux && !role.empty() && role != " M") {
                    const uint64_t from = rng() % 4;
                    extra << "SG_MUL_VAL_ " << id << " S" << s << " S" << muxAt << " " << from << "-"
                          << from + rng() % 4 << ";\n";
                }
                if (wide && bits == 32 && rng() % 2)
                    extra << "SIG_VALTYPE_ " << id << " S0 : 1;\n";
            }
        }
    }
    std::vector<std::string> warnings;
    auto net = dbc::Network::loadFromString(text.str() + extra.str(), "generated.dbc", &warnings);
    for (const std::string& w : warnings)
        ADD_FAILURE() << "unexpected warning: " << w;
    ASSERT_EQ(net->messages().size(), static_cast<size_t>(id));
    size_t compared = 0;
    compareOnRandomFrames(*net, "generated", rng, 6, compared);
    EXPECT_GT(compared, 50000u);
}

} // namespace
