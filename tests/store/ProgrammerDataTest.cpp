// The programmer's results on their own: the members the facade does not reach.
#include <gtest/gtest.h>

#include "ProgrammerData.h"

// Pins the state rules of ProgrammerData, each test on a fresh object so their order does not
// matter. Entries and the id-to-hex map are kept and cleared separately, while a completed read
// and a bootloader error report through one shared device value.
TEST(ProgrammerDataTest, StartsIdleAndEmpty)
{
    ProgrammerData d;
    EXPECT_EQ(d.getProgrammerStatus(), "IDLE");
    EXPECT_TRUE(d.getProgrammerEntries().empty());
    EXPECT_TRUE(d.getIdHexMap().empty());
    EXPECT_EQ(d.getReadError(), "");
    EXPECT_EQ(d.getBootloaderError(), "");
    EXPECT_EQ(d.getImage(), "");
    EXPECT_EQ(d.getDevice(), 0);
    EXPECT_EQ(d.getCurrentChunkAddress(), 0u);
    EXPECT_FALSE(d.getReadCompleted());
}

TEST(ProgrammerDataTest, EntriesAreUniqueByIdAndHexChoicesOutliveThem)
{
    ProgrammerData d;
    d.addProgrammerEntry(ProgrammerEntry(7, "VCU"));
    d.addProgrammerEntry(ProgrammerEntry(7, "XXX"));
    d.addProgrammerEntry(ProgrammerEntry(2, "AMS"));
    const auto entries = d.getProgrammerEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Iteration runs by ascending id, so 2 comes first though added last; the second entry for 7
    // was dropped, which leaves "VCU" at the end.
    EXPECT_EQ(entries.begin()->getId(), 2);
    EXPECT_EQ(entries.rbegin()->getName(), "VCU");

    d.mapIdHex(7, "/a.hex");
    // Mapping an id again replaces its path, whereas a repeated entry keeps the first.
    d.mapIdHex(7, "/b.hex");
    EXPECT_EQ(d.getHexOccurrency(7), "/b.hex");
    EXPECT_EQ(d.getHexOccurrency(9), "");
    EXPECT_EQ(d.getIdHexMap().size(), 1u); // asking for 9 added nothing
    d.clearProgrammerEntries();
    EXPECT_EQ(d.getHexOccurrency(7), "/b.hex");
    d.clearIdHexMap();
    EXPECT_EQ(d.getHexOccurrency(7), "");
}

TEST(ProgrammerDataTest, VerificationAndErrorsRecordTheirDevice)
{
    ProgrammerData d;
    d.setReadCompleted(0x21, "/img.hex");
    EXPECT_TRUE(d.getReadCompleted());
    EXPECT_EQ(d.getImage(), "/img.hex");
    EXPECT_EQ(d.getDevice(), 0x21);
    d.setBootloaderError(0x22, "Connect Error");
    // The latest call decides the device: 0x22 replaces 0x21.
    EXPECT_EQ(d.getDevice(), 0x22);
    EXPECT_EQ(d.getBootloaderError(), "Connect Error");
    d.setReadError("differs at 0x100");
    EXPECT_EQ(d.getReadError(), "differs at 0x100");

    // Rows of the device table order and compare by id alone.
    const DeviceEntry_t a{ProgrammerEntry(3, "A"), "/x"}, b{ProgrammerEntry(3, "B"), ""}, c{ProgrammerEntry(4, ""), ""};
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    // Neither orders before the other, so an ordered set would treat a and b as duplicates despite
    // their different names and paths.
    EXPECT_FALSE(a < b || b < a);
}
