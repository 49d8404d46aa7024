// Where pictures are shown in real files: honest files whose first pictures lie far apart show every picture at its
// stamp with all their sound, and damaged stamps move only the damaged pictures, from the start and after a seek.
#include "FFmpegAudioExtractor.h"
#include "DamagedMedia.h"
#include "FFmpegDecoder.h"
#include "ShownPictures.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kContainers[] = {"mp4", "mkv", "ts"};

// Honest files whose first pictures lie far apart, as their stamps say: "time-lapse" (4 pictures 2.5 s apart, then
// 30 a second from 10 s to 12 s), "3 s apart" (6 pictures 3 s apart, then 30 a second from 18 s to 19 s), "dropout"
// (3 pictures at 30 a second, then none until 5.1 s, then 30 a second to 7.1 s), "slow start" (pictures 1 s apart
// for 5 s, then 30 a second to 7 s, as a phone starts).
struct HonestStart {
    std::string kind;
    int pictures;
    double soundSeconds;
    // Picture n's stamp in 30ths of a second, for the ffmpeg command and here.
    const char* ticks;
    int64_t (*stamp)(int n);
};
const HonestStart kHonestStarts[] = {
    {"time_lapse", 64, 12.0, "if(lt(N\\,4)\\,75*N\\,296+N)", [](int n) -> int64_t { return n < 4 ? 75 * n : 296 + n; }},
    {"3_s_apart", 36, 19.0, "if(lt(N\\,6)\\,90*N\\,534+N)", [](int n) -> int64_t { return n < 6 ? 90 * n : 534 + n; }},
    {"dropout", 63, 7.1, "if(lt(N\\,3)\\,N\\,150+N)", [](int n) -> int64_t { return n < 3 ? n : 150 + n; }},
    {"slow_start", 65, 7.0, "if(lt(N\\,5)\\,30*N\\,145+N)", [](int n) -> int64_t { return n < 5 ? 30 * n : 145 + n; }},
};

// A time-lapse start, a camera that stalls after its first pictures, a phone's slow first pictures: every picture is
// shown at its stamp, the first at 0, and the whole sound is kept. Stamps seconds apart are no damage: the pictures
// before the gap are shown from 0 and the sound before it is kept, in MPEG-TS too.
TEST(PlacedPictures, HonestFilesWhoseFirstPicturesLieFarApartShowEveryPictureAtItsStamp)
{
    for (const HonestStart& kind : kHonestStarts)
        for (const char* container : kContainers) {
            SCOPED_TRACE(testing::Message() << kind.kind << ", " << container);
            const std::string file =
                TestMedia::retimed("honest_" + kind.kind, kind.pictures, kind.ticks, kind.soundSeconds, container);
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(file)) << decoder.getError();
            const auto stamp = [&](int n) { return static_cast<double>(kind.stamp(n)) / 30.0; };
            EXPECT_NEAR(decoder.getDuration(), stamp(kind.pictures), 0.002);
            const std::vector<Shown> shown = readAll(decoder);
            ASSERT_EQ(shown.size(), static_cast<size_t>(kind.pictures));
            int wrong = 0;
            for (int n = 0; n < kind.pictures; ++n) {
                const Shown& s = shown[static_cast<size_t>(n)];
                if ((s.index != n % 256 || std::fabs(s.seconds - stamp(n)) > 1e-3) && ++wrong <= 3)
                    ADD_FAILURE() << "picture " << n << " at " << stamp(n) << " s: picture " << s.index << " at "
                                  << s.seconds << " s";
            }
            EXPECT_EQ(wrong, 0);
            // A seek into the first pictures lands on the first key picture (an MPEG-TS is sought by decoding stamps,
            // which lie pictures seconds apart before the pictures' own).
            for (const double t : {0.0, 1.5}) {
                ASSERT_TRUE(decoder.seek(t));
                cv::Mat frame;
                double seconds = -1.0;
                ASSERT_TRUE(decoder.readFrame(frame, seconds));
                EXPECT_EQ(TestMedia::frameIndexOf(frame), 0) << "seek to " << t << " s";
                EXPECT_NEAR(seconds, 0.0, 1e-3) << "seek to " << t << " s";
            }

            FFmpegAudioExtractor extractor;
            ASSERT_TRUE(extractor.open(file)) << extractor.getError();
            std::vector<float> samples;
            ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
            EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, kind.soundSeconds, 0.1);
        }
}

// Damaged stamps in 30 s of 25 pictures a second, key pictures at 0, 10 and 20 s.
struct Damage {
    const char* container;
    std::vector<int> pictures;
    double seconds;
};
const Damage kDamages[] = {
    {"mp4", {0}, 0.5},
    {"ts", {0}, 0.5},
    {"mkv", {0}, 0.5},
    {"mp4", {0}, 10.0},
    {"ts", {0}, 10.0},
    {"mkv", {0}, 10.0},
    {"mp4", {0}, 1000.0},
    {"ts", {101, 102}, 20.0},
    {"mkv", {101, 102}, 20.0},
    {"ts", {101, 102, 103}, 20.0},
    {"mkv", {101, 102, 103}, 20.0},
    {"mp4", {250}, 0.5},
    {"ts", {250}, 0.5},
};

testing::Message named(const Damage& d)
{
    testing::Message m;
    m << d.container << ", pictures";
    for (const int p : d.pictures)
        m << " " << p;
    return m << " moved by " << d.seconds << " s";
}

// Only the damaged pictures move: each shows between its neighbours (or not at all), and every other picture at its
// own time, each lasting until the next one's. A first picture stamped 10 s late moves none of the pictures after
// it, and two or three pictures stamped 20 s late leave the 647 pictures after them at their own times.
TEST(PlacedPictures, DamagedStampsMoveOnlyTheDamagedPictures)
{
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(named(d));
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(DamagedMedia::movedStamps(d.container, d.pictures, d.seconds))) << decoder.getError();
        EXPECT_NEAR(decoder.getDuration(), 30.0, 0.05);
        const std::vector<Shown> shown = readAll(decoder);
        EXPECT_GE(shown.size(), 750u - d.pictures.size());
        int picture = 0, wrong = 0;
        double before = 0.0;
        for (const Shown& s : shown) {
            const auto damaged = [&](int n) {
                return std::find(d.pictures.begin(), d.pictures.end(), n) != d.pictures.end();
            };
            // A damaged picture may be left out.
            while (damaged(picture) && s.index != picture % 256)
                ++picture;
            const bool right = s.index == picture % 256 &&
                               (damaged(picture) ? s.seconds > (picture - 1) / 25.0 && s.seconds < (picture + 1) / 25.0
                                                 : std::fabs(s.seconds - picture / 25.0) < 1e-3) &&
                               std::fabs(s.seconds - before) < 1e-9;
            if (!right && ++wrong <= 3)
                ADD_FAILURE() << "picture " << picture << ": picture " << s.index << " at " << s.seconds
                              << " s, the one before lasting until " << before << " s";
            before = s.until;
            ++picture;
        }
        EXPECT_EQ(wrong, 0) << "of " << shown.size();
        EXPECT_EQ(picture, 750);
    }
}

// A seek shows what the decode from the start shows, and play on from it too: the picture after a seek is judged by
// the pictures after it, never taken as the anchor of those after it. With the key picture at 10 s stamped 0.5 s
// late, a seek into its group, and play on after a seek to 12 s, show each picture of the group at the time the
// decode from the start does.
TEST(PlacedPictures, ASeekShowsWhatTheDecodeFromTheStartShows)
{
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(named(d));
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(DamagedMedia::movedStamps(d.container, d.pictures, d.seconds))) << decoder.getError();
        const std::vector<Shown> fromTheStart = readAll(decoder);
        EXPECT_EQ(seeksDisagreeing(decoder, fromTheStart, 0.01, 0.297), 0) << "of 100 seeks";
        // Play on from a seek to 12 s, past the next key picture.
        EXPECT_EQ(playedDisagreeing(decoder, fromTheStart, 12.0), 0);
    }
}

// Matroska's first two pictures (the key picture and the P-picture decoded after it) stamped 1 s early, before 0:
// the library gives them no stamp, and its seek passes over them. Each is shown among its neighbours, at its time,
// from the start and after a seek into their group; before, the whole first group (50 pictures, 2 s) was lost.
TEST(PlacedPictures, PicturesWithoutAStampAreShownAmongTheirNeighbours)
{
    const std::string source = TestMedia::keyGroups(25, 6, 50, "mkv");
    const std::string file = TestMedia::copy(source, "unstamped_start.mkv");
    const std::vector<int64_t> shown = damagedstamps::shownStamps(source);
    const auto packets = damagedstamps::picturePackets(source);
    for (int decoded = 0; decoded < 2; ++decoded)
        damagedstamps::matroskaStamp(file, decoded,
                                     static_cast<double>(packets[static_cast<size_t>(decoded)].first) / 1000.0 - 1.0);
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(file)) << decoder.getError();
    EXPECT_NEAR(decoder.getDuration(), 6.0, 0.002);
    const std::vector<Shown> all = readAll(decoder);
    ASSERT_EQ(all.size(), shown.size());
    int wrong = 0;
    for (size_t n = 0; n < all.size(); ++n)
        if ((all[n].index != static_cast<int>(n) || std::fabs(all[n].seconds - n / 25.0) > 1e-3) && ++wrong <= 3)
            ADD_FAILURE() << "picture " << n << ": picture " << all[n].index << " at " << all[n].seconds << " s";
    EXPECT_EQ(wrong, 0);
    for (const double t : {0.0, 1.5, 2.5}) {
        ASSERT_TRUE(decoder.seek(t));
        cv::Mat frame;
        double seconds = -1.0;
        ASSERT_TRUE(decoder.readFrame(frame, seconds));
        const int key = t < 2.0 ? 0 : 50;
        EXPECT_EQ(TestMedia::frameIndexOf(frame), key) << "seek to " << t << " s";
        EXPECT_NEAR(seconds, key / 25.0, 1e-3) << "seek to " << t << " s";
    }
}

} // namespace
