// The candump line reader that the decode tool, the record server and the decode benchmark share.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CandumpFrame.h"

// Parses each line and, for a frame, compares the fields read with those in the table. A bad data
// length does not refuse the line: it still yields a frame, with lengthValid false, so a caller
// can tell it from a line that is no frame at all.
TEST(CandumpFrame, FrameLinesAndRefusedLines)
{
    struct Case {
        const char* line;
        bool frame;
        // The defaults let a refused line, or a frame without data, leave out the rest of its row.
        uint32_t id = 0;
        bool extended = false, fd = false, lengthValid = true;
        std::vector<uint8_t> data = {};
    };
    // In the line with 123##1000102 the digit after ## is the flags, so the data starts at the
    // second digit and runs to 0B: 24 digits, 12 bytes, a length that CAN FD has.
    const std::vector<uint8_t> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Case cases[] = {
        {"(1594172461.968006) vcan0 0C8#F000000000000001", true, 0xC8, false, false, true, {0xF0, 0, 0, 0, 0, 0, 0, 1}},
        {"(1.5) can1 12345678#0102", true, 0x12345678, true, false, true, {1, 2}},
        {"(1.5) can0 123##1000102030405060708090A0B", true, 0x123, false, true, true, twelve},
        {"(1.5) can0 123##10001020304050607080910", true, 0x123, false, true, false}, // 10 bytes: no CAN FD length
        {"(1.5) can0 064#F001FFFFFFFFFFFFFFFF", true, 0x64, false, false, false},     // 10 bytes on classic CAN
        {"(1.5) can0 7FF#R", true, 0x7FF},                                            // remote request: no data
        {"(1.5) can0 123#11.22.33", true, 0x123, false, false, true, {0x11, 0x22, 0x33}},
        {"(1.5)\tcan0\t123#AB T\r", true, 0x123, false, false, true, {0xAB}},
        {"(1.5) can0 123# R", true, 0x123},
        {"(1.5) can0 123#", true, 0x123},
        {"(1594172462.127684) vcan0 ERROR", false},
        {"", false},
        {"(1.5) can0 123#AB X", false}, // not a direction mark
        {"(1.5) can0 123#AB T more", false},
        {"(.5) can0 123#AB", false},
        {"(1.) can0 123#AB", false},
        {"(1.5x) can0 123#AB", false},
        {"1.5 can0 123#AB", false},
        {"(1.5) can0", false},
        {"(1.5) can0 12#AB", false},       // ids have 3 or 8 digits
        {"(1.5) can0 800#AB", false},      // beyond 11 bits
        {"(1.5) can0 20000000#AB", false}, // beyond 29 bits
        {"(1.5) can0 12G#AB", false},
        {"(1.5) can0 123#ABC", false}, // half a byte
        {"(1.5) can0 123#AG", false},
        {"(1.5) can0 123##", false}, // CAN FD without its flags digit
        {"(1.5) can0 123##X00", false},
    };
    for (const Case& c : cases) {
        const std::optional<CandumpFrame> f = CandumpFrame::parse(c.line);
        ASSERT_EQ(f.has_value(), c.frame) << c.line;
        if (!f)
            continue;
        EXPECT_EQ(f->id, c.id) << c.line;
        EXPECT_EQ(f->extended, c.extended) << c.line;
        EXPECT_EQ(f->fd, c.fd) << c.line;
        EXPECT_EQ(f->lengthValid, c.lengthValid) << c.line;
        // A row with a bad length lists no data, so its bytes are not compared.
        if (c.lengthValid)
            EXPECT_EQ(std::vector<uint8_t>(f->data, f->data + f->length), c.data) << c.line;
    }
}

// The stamp is kept as text, without its parentheses, so all six fraction digits survive although
// timeMs keeps three.
TEST(CandumpFrame, TimeStampAndInterfaceAsWritten)
{
    const std::optional<CandumpFrame> f = CandumpFrame::parse("(1594172461.968006) vcan12 0C8#00");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->timestamp, "1594172461.968006");
    EXPECT_EQ(f->interfaceName, "vcan12");

    struct Case {
        const char* stamp;
        std::optional<int64_t> ms;
    };
    // The value is seconds * 1000 plus the first three fraction digits: 0.05 gives 50, and
    // 9223372036854775.807 gives exactly the largest int64_t, so one millisecond more has no
    // value.
    const Case cases[] = {
        {"1594172461.968906", 1594172461968}, // digits past the millisecond are dropped, not rounded
        {"2.5", 2500},
        {"0.05", 50},
        {"9223372036854775.807", 9223372036854775807}, // the largest time that fits
        {"9223372036854775.808", std::nullopt},
        {"99999999999999999999.0", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<CandumpFrame> g = CandumpFrame::parse(std::string("(") + c.stamp + ") can0 123#00");
        // A stamp too large for milliseconds does not refuse the line; parse succeeds and only
        // timeMs comes back empty.
        ASSERT_TRUE(g) << c.stamp;
        EXPECT_EQ(g->timeMs(), c.ms) << c.stamp;
    }
}
