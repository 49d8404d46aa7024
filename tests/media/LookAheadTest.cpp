// What the decoder holds to judge each picture by those after it: one picture decoded ahead and, after a seek, the
// key picture it found; the stamps ahead come from a reader of the file of its own. That reader must see what the
// decoder's sees: a damaged run is still told from the pictures after it, MPEG-TS pieces joined by cat stay joined,
// and seeks and play from the start agree.
#include "FFmpegDecoder.h"
#include "DamagedMedia.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kPeriod = 1.0 / 25.0;

// keyGroups(25, 10, 50, "ts") twice, joined by cat: the second piece stamped from its own start again.
std::string catJoined()
{
    const std::string piece = TestMedia::keyGroups(25, 10, 50, "ts");
    return TestMedia::madeOnce("look_ahead_joined.ts", [&](const std::string& file) {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < 2; ++i) {
            std::ifstream in(piece, std::ios::binary);
            out << in.rdbuf();
        }
    });
}

// The files this process holds open.
size_t openFiles()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

struct Media {
    const char* name;
    std::string path;
    // Pictures shown from the first one (in showing order) before the numbers start again (a piece's), and those
    // stamped damaged, which may be left out or moved within a period.
    int piece;
    int damagedFrom = -1, damagedCount = 0;
};

// Grabs pictures from where the decoder stands until `count` are read or the stream ends, checking each: the picture
// shown at `seconds` is the one of that place (n = seconds / kPeriod, numbered from 0 in each piece, modulo 256), at
// most a period off for a damaged one. Gives how many were wrong (the first three reported); `held` takes the most
// the decoder held.
int grabChecked(FFmpegDecoder& decoder, const Media& media, int count, FFmpegDecoder::HeldAhead& held)
{
    int wrong = 0;
    double seconds = 0.0, until = 0.0;
    cv::Mat frame;
    for (int i = 0; i < count && decoder.grabFrame(seconds, until); ++i) {
        held.pictures = std::max(held.pictures, decoder.heldAhead().pictures);
        held.packets = std::max(held.packets, decoder.heldAhead().packets);
        if (!decoder.retrieveFrame(frame))
            continue;
        const int index = TestMedia::frameIndexOf(frame);
        const auto n = static_cast<int>(std::lround(seconds / kPeriod));
        bool right = index == (n % media.piece) % 256;
        if (!right && media.damagedFrom >= 0)
            for (int d = media.damagedFrom; d < media.damagedFrom + media.damagedCount; ++d)
                right = right || (index == d % 256 && std::fabs(seconds - d * kPeriod) < kPeriod + 1e-6);
        if (!right && ++wrong <= 3)
            ADD_FAILURE() << "picture " << index << " at " << seconds << " s";
    }
    return wrong;
}

// Play whole from the start and on from seeks (into a damaged run, across a key picture, into the second piece):
// every picture at its place, one picture decoded ahead, no packet held whole but the key picture a seek found, and
// no file left open by the close. With
// the packets read ahead held whole, 179 of them were held at 25 pictures a second (6.5 s and a reordering's: 81 MB
// of a 4K stream at 100 Mbit/s), and with six pictures decoded ahead, six were held (74 MB at 4K).
TEST(LookAhead, OnePictureDecodedAheadAndNoPacketHeldButTheKeyPictureASeekFound)
{
    const Media media[] = {
        {"mp4", TestMedia::keyGroups(25, 20, 50, "mp4"), 1 << 20},
        {"mkv", TestMedia::keyGroups(25, 20, 50, "mkv"), 1 << 20},
        {"ts", TestMedia::keyGroups(25, 20, 50, "ts"), 1 << 20},
        {"ts, a run of 30 stamped 20 s late", DamagedMedia::movedRun("ts", true, 113, 30, 20.0), 1 << 20, 113, 30},
        {"mkv, a run of 30 stamped 20 s late", DamagedMedia::movedRun("mkv", true, 113, 30, 20.0), 1 << 20, 113, 30},
        {"ts pieces joined by cat", catJoined(), 250},
    };
    for (const Media& m : media) {
        SCOPED_TRACE(m.name);
        const size_t filesOpen = openFiles();
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(m.path)) << decoder.getError();
        FFmpegDecoder::HeldAhead held;
        EXPECT_EQ(grabChecked(decoder, m, 1000, held), 0);
        EXPECT_EQ(held.pictures, 1u);
        EXPECT_LE(held.packets, 1u);
        for (const double to : {4.7, 10.02, 12.3, 1.1}) {
            SCOPED_TRACE(testing::Message() << "from a seek to " << to << " s");
            ASSERT_TRUE(decoder.seek(to));
            held = {};
            EXPECT_EQ(grabChecked(decoder, m, 100, held), 0);
            EXPECT_EQ(held.pictures, 1u);
            EXPECT_LE(held.packets, 1u);
        }
        // The stamps' reader goes with the decoder's.
        decoder.close();
        EXPECT_EQ(openFiles(), filesOpen);
    }
}

// Odd honest files, whose packets the stamps' reader must find and read as the decoder's reader does: pictures kept
// before a cut and marked to be passed over (MP4), a rate that changes (MPEG-TS, Matroska), pictures that start
// 130 s after the sound (MPEG-TS). A packet read otherwise leaves the reader behind, and the packets are read ahead
// whole again (179 of them at 25 a second).
TEST(LookAhead, TheStampsReaderFollowsOddHonestFiles)
{
    const std::string files[] = {TestMedia::keptBeforeTheCut(), TestMedia::variableRate("30/10", "ts"),
                                 TestMedia::variableRate("drop7", "mkv"), TestMedia::slowPicturesAfterLongSound()};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(file)) << decoder.getError();
        size_t most = 0, pictures = 0;
        double seconds = 0.0, until = 0.0;
        for (const double to : {0.0, 2.2, 0.4}) {
            ASSERT_TRUE(decoder.seek(to));
            while (decoder.grabFrame(seconds, until)) {
                most = std::max(most, decoder.heldAhead().packets);
                ++pictures;
            }
        }
        EXPECT_GT(pictures, 30u);
        EXPECT_LE(most, 1u);
    }
}

} // namespace
