/*
 * Checks that the drag payload for a signal name and its acquisition survives encoding and
 * decoding, and that malformed bytes are refused without touching the caller's signal text.
 */
#include <gtest/gtest.h>

#include <string>

#include "DataSourceDnd.h"

TEST(DataSourceDnd, EncodesAndDecodesExactlyTwoTexts)
{
    const std::vector<char> p = DataSourceDnd::encode("perSOC", "data/rec.csv.gz");
    // Each text is followed by one terminating zero byte: 6 + 1 + 15 + 1 = 23.
    EXPECT_EQ(p.size(), 6u + 1 + 15 + 1);
    std::string s, a;
    ASSERT_TRUE(DataSourceDnd::decode(p.data(), int(p.size()), &s, &a));
    EXPECT_EQ(s, "perSOC");
    EXPECT_EQ(a, "data/rec.csv.gz");

    const std::vector<char> empty = DataSourceDnd::encode("", "");
    ASSERT_TRUE(DataSourceDnd::decode(empty.data(), int(empty.size()), &s, &a));
    EXPECT_EQ(s, "");

    struct Bad {
        std::string bytes;
        const char* why;
    };
    // The explicit lengths keep the embedded zero bytes, at which a plain literal would be cut.
    const Bad bad[] = {
        {std::string("sig\0acq", 7), "second text not terminated"},
        {std::string("sig", 3), "no terminator"},
        {std::string("sig\0acq\0x", 9), "bytes after the second text"},
        {std::string("sig\0acq\0more\0", 13), "a third text"},
        {std::string("\0", 1), "one text only"},
    };
    for (const Bad& b : bad) {
        std::string s2 = "keep", a2 = "keep";
        EXPECT_FALSE(DataSourceDnd::decode(b.bytes.data(), int(b.bytes.size()), &s2, &a2)) << b.why;
        EXPECT_EQ(s2, "keep") << b.why;
    }
    EXPECT_FALSE(DataSourceDnd::decode(nullptr, 4, &s, &a));
    EXPECT_FALSE(DataSourceDnd::decode(p.data(), -1, &s, &a));
}
