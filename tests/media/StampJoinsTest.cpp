// MPEG-TS pieces joined by `cat`: a piece stamped from its own start plays on after the piece before, its sound with
// its pictures, and seeks reach every picture of every piece; a piece whose stamps jump forward keeps its gap.
#include "FFmpegDecoder.h"
#include "DamagedMedia.h"
#include "FFmpegFileInput.h"
#include "SoundSearch.h"
#include "SoundTracks.h"
#include "StampJoins.h"
#include "ShownPictures.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr double kPieceSeconds = 20.0;
constexpr int kFps = 25;
constexpr int kPiecePictures = static_cast<int>(kPieceSeconds * kFps);
// The white picture of each piece, with the RTD sound under it.
constexpr int kWhitePicture = 150;

// A camera's clip: 20 s of 32x16 pictures at 25 a second, stamped from the start as any MPEG-TS recording, each
// showing its number counted from `first` (modulo 256) but the white picture, over pink noise with the RTD sound
// starting with the white picture; H.264 with B-pictures and a key picture every 2 s, AAC stereo at 48 kHz.
// `stampsFrom`: the seconds its stamps are moved by.
std::string clip(const std::string& name, int first, double stampsFrom)
{
    const std::string n = "(N+" + std::to_string(first) + ")";
    const std::string mark = std::to_string(kWhitePicture * 1000 / kFps);
    return TestMedia::make(
        name, "-f lavfi -i color=c=black:s=32x16:r=25:d=20,format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(" + n +
                  "\\,16)\\,16+14*mod(floor(" + n + "/16)\\,16))',drawbox=c=white:t=fill:enable='eq(n\\," +
                  std::to_string(kWhitePicture) +
                  ")' -f lavfi -i anoisesrc=color=pink:a=0.02:r=48000:d=20:seed=7 -i '" + soundtracks::rtdPath() +
                  "' -filter_complex \"[2:a]aresample=48000,adelay=" + mark +
                  ":all=1[x];[1:a][x]amix=inputs=2:"
                  "duration=first:normalize=0[s]\" -map 0:v -map '[s]' -c:v libx264 -preset ultrafast -bf 2 -g 50 "
                  "-pix_fmt yuv420p -c:a aac -ac 2 -output_ts_offset " +
                  std::to_string(stampsFrom) + " -f mpegts");
}

// Two clips joined by `cat`: the second stamped from its own start (a join), or 30 s later (a jump forward of about
// 10 s after the first ends, a pause in the recording). The muxer starts a clip's pictures at 1.48 s and those moved
// by 30 s at 31.4 s: 29.92 s after the first clip's.
struct Pair {
    const char* name;
    double secondStampsFrom;
    // Where the second clip's first picture is shown.
    double secondAt;
};
const Pair kPairs[] = {{"joined", 0.0, 20.0}, {"jump_forward", 30.0, 29.92}};

std::string joined(const Pair& pair)
{
    const std::string a = clip("clip_a.ts", 0, 0.0);
    const std::string b = clip(std::string("clip_b_") + pair.name + ".ts", kPiecePictures, pair.secondStampsFrom);
    const std::string path = std::filesystem::path(a).parent_path() / (std::string(pair.name) + ".ts");
    if (!std::filesystem::exists(path) && std::system(("cat '" + a + "' '" + b + "' > '" + path + "'").c_str()) != 0)
        ADD_FAILURE() << "cannot join " << a << " and " << b;
    return path;
}

} // namespace

// Every picture of both clips is shown once, in order, at its time: the joined clip's after the first clip's end
// (40 s in all), the clip after a jump forward after its gap (50 s). Each clip's RTD sound is heard with its white
// picture. Before the joins were read, the joined file lasted 20 s, its second clip's pictures were placed over the
// first's, and its second RTD sound lay 0.032 s from its white picture.
TEST(StampJoins, EveryPictureOfBothClipsIsShownAtItsTimeWithItsSound)
{
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        const std::string path = joined(pair);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(path)) << decoder.getError();
        EXPECT_NEAR(decoder.getDuration(), pair.secondAt + kPieceSeconds, 0.05);
        const std::vector<Shown> shown = readAll(decoder);
        ASSERT_EQ(shown.size(), 2u * kPiecePictures);
        int wrong = 0;
        std::vector<double> white;
        for (int n = 0; n < 2 * kPiecePictures; ++n) {
            const Shown& s = shown[static_cast<size_t>(n)];
            const int inClip = n % kPiecePictures;
            const double at = (n < kPiecePictures ? 0.0 : pair.secondAt) + inClip / double(kFps);
            const bool isWhite = inClip == kWhitePicture;
            if (isWhite && s.white)
                white.push_back(s.seconds);
            if ((s.white != isWhite || (!isWhite && s.index != n % 256) || std::fabs(s.seconds - at) > 1e-3) &&
                ++wrong <= 3)
                ADD_FAILURE() << "picture " << n << " shows " << s.index << (s.white ? " (white)" : "") << " at "
                              << s.seconds << " s, not at " << at << " s";
        }
        EXPECT_EQ(wrong, 0) << "of " << shown.size() << " pictures";
        ASSERT_EQ(white.size(), 2u);

        soundtracks::rtdSoundsOnTheirPictures(path, white, 0.02);
    }
}

// A seek to any time shows the picture the decode from the start shows there, in either clip, and play goes on
// from a seek across the join. Before, a seek past 20 s was past the file's length, and the library's search by
// stamps, which go back at the join, landed in the first clip.
TEST(StampJoins, SeeksReachEveryPictureOfBothClips)
{
    for (const Pair& pair : kPairs) {
        SCOPED_TRACE(pair.name);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(joined(pair))) << decoder.getError();
        const std::vector<Shown> fromTheStart = readAll(decoder);
        ASSERT_FALSE(fromTheStart.empty());
        const double length = pair.secondAt + kPieceSeconds;
        EXPECT_EQ(seeksDisagreeing(decoder, fromTheStart, 0.01, (length - 0.1) / 100.0), 0) << "of 100 seeks";
        // Play on from a seek before the join, across it, to the end.
        EXPECT_EQ(playedDisagreeing(decoder, fromTheStart, kPieceSeconds - 1.5), 0);
    }
}

// The join is found where the second clip starts, its stamps moved to follow the first clip's last picture, and a
// third clip's after the second's. A jump forward and damaged stamps are no joins: one picture's stamped 60 s early,
// which the pictures after it do not follow, the first picture's stamped 10 s late, which no picture before it
// keeps (taken for a join, it moved the whole file 10 s), and the end of a run of 6 s of pictures stamped 20 s late
// in a file without sound, where the stamps come back to the line the run left (taken for a join, every picture
// after it played 20 s late).
TEST(StampJoins, AJoinIsWhereTheNextClipStarts)
{
    const auto joinsOf = [](const std::string& path) {
        FFmpegFileInput input;
        std::string why;
        EXPECT_EQ(input.open(path, why), FFmpegFileInput::Result::Opened) << why;
        return input.joins();
    };
    const std::string two = joined(kPairs[0]);
    const std::vector<StampJoins::Join> joins = joinsOf(two);
    ASSERT_EQ(joins.size(), 1u);
    // At the second clip's first stamped packet, after its tables.
    const auto firstClip = static_cast<int64_t>(std::filesystem::file_size(clip("clip_a.ts", 0, 0.0)));
    EXPECT_GE(joins[0].position, firstClip);
    EXPECT_LT(joins[0].position, firstClip + 8 * StampJoins::kPacket);
    EXPECT_EQ(joins[0].offset, static_cast<int64_t>(kPieceSeconds * StampJoins::kClockRate));

    const std::string three = std::filesystem::path(two).parent_path() / "three.ts";
    ASSERT_EQ(std::system(("cat '" + two + "' '" + clip("clip_a.ts", 0, 0.0) + "' > '" + three + "'").c_str()), 0);
    const std::vector<StampJoins::Join> threeJoins = joinsOf(three);
    ASSERT_EQ(threeJoins.size(), 2u);
    EXPECT_EQ(threeJoins[1].offset, static_cast<int64_t>(2 * kPieceSeconds * StampJoins::kClockRate));
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(three)) << decoder.getError();
    EXPECT_NEAR(decoder.getDuration(), 3 * kPieceSeconds, 0.05);

    // Without sound to go back with them, a second piece whose clock starts 16 s later than the first's did is a
    // join too: its stamps lie within the first piece's last 6 s, but no picture before them jumps forward.
    // Lossless, so that the probes lie a second apart and see the stamps go back.
    const std::string silent = TestMedia::make("silent_clip.ts",
                                               "-f lavfi -i testsrc=s=160x120:r=25:d=20 -c:v libx264 -preset ultrafast "
                                               "-bf 2 -g 50 -qp 0 -pix_fmt yuv420p -f mpegts");
    const std::string later =
        TestMedia::make("silent_clip_from_16.ts", "-i '" + silent + "' -c copy -output_ts_offset 16 -f mpegts");
    const std::string silentPair = std::filesystem::path(two).parent_path() / "silent_later_clock.ts";
    ASSERT_EQ(std::system(("cat '" + silent + "' '" + later + "' > '" + silentPair + "'").c_str()), 0);
    const std::vector<StampJoins::Join> silentJoins = joinsOf(silentPair);
    ASSERT_EQ(silentJoins.size(), 1u);
    EXPECT_EQ(silentJoins[0].offset, static_cast<int64_t>((kPieceSeconds - 16.0) * StampJoins::kClockRate));

    EXPECT_TRUE(joinsOf(joined(kPairs[1])).empty());
    EXPECT_TRUE(joinsOf(DamagedMedia::damagedStamp("ts")).empty());
    EXPECT_TRUE(joinsOf(DamagedMedia::movedStamps("ts", {0}, 10.0)).empty());
    EXPECT_TRUE(joinsOf(DamagedMedia::movedRun("ts", true, 113, 150, 20.0)).empty());
}
