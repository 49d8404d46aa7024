// Matroska whose clock jumps at a cluster, honestly: set anew to 0 part way (a recorder's clock restarted, its
// pieces joined as clusters), or moved on by a pause. Play shows the pictures on one line, each sound with its
// pictures, and a seek to any time shows what play shows there.
#include "FFmpegDecoder.h"
#include "ClockPieces.h"
#include "ClusterTimes.h"
#include "ShownPictures.h"
#include "SoundSearch.h"
#include "SoundTracks.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kPeriod = 1.0 / 25.0;
// The white pictures, each over an RTD sound.
constexpr int kWhite[] = {125, 375, 575, 675};

// `seconds` of 16x16 frame-coded pictures (modulo 256) at 25 a second, a key picture every 2 s, white at kWhite over
// pink noise with the RTD sound at their times, in Matroska.
std::string clockSource(int seconds)
{
    const std::string length = std::to_string(seconds);
    const std::string white = "eq(n\\,125)+eq(n\\,375)+eq(n\\,575)+eq(n\\,675)";
    return TestMedia::make(
        "clock_source_" + length + ".mkv",
        "-f lavfi -i \"color=c=black:s=16x16:r=25:d=" + length +
            ",format=gray,geq=lum='if(lt(X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*mod(floor(N/16)\\,16))',"
            "drawbox=c=white:t=fill:enable='" +
            white + "'\" -f lavfi -i anoisesrc=color=pink:a=0.1:r=48000:seed=7:d=" + length + " -i '" +
            soundtracks::rtdPath() +
            "' -filter_complex \"[2:a]aresample=48000,asplit=4[a][b][c][d];[a]adelay=5000[p];[b]adelay=15000[q];"
            "[c]adelay=23000[r];[d]adelay=27000[s];[1:a][p][q][r][s]amix=inputs=5:duration=first:normalize=0[m]\" "
            "-map 0:v -map '[m]' -threads 1 -c:v libx264 -preset ultrafast -bf 2 -g 50 -keyint_min 50 "
            "-sc_threshold 0 -qp 20 -pix_fmt yuv420p -c:a aac -ac 1");
}

// clockSource(30), a cluster for each key picture, from the cluster of picture 500 (20 s) on stamped from 0 again
// (`restart`) or 20 s later (a pause).
std::string jumpedClock(bool restart)
{
    const std::string source = clockSource(30);
    return TestMedia::madeOnce(restart ? "clock_restarted.mkv" : "clock_paused.mkv", [&](const std::string& file) {
        TestMedia::copy(source, std::filesystem::path(file).filename().string());
        // The cluster that holds picture 500 starts with the sound a little before it.
        const double from = clustertimes::firstClusterFrom(file, 19.5);
        if (from < 19.5 || from > 20.1 || clustertimes::shift(file, from, restart ? -from : 20.0) != 5)
            throw std::runtime_error("cannot move the clusters of " + file);
    });
}

// jumpedClock(true) without its cues, as a recording cut short.
std::string restartedWithoutCues()
{
    const std::string restarted = jumpedClock(true);
    return TestMedia::madeOnce("clock_restarted_no_cues.mkv", [&](const std::string& file) {
        TestMedia::copy(restarted, std::filesystem::path(file).filename().string());
        clustertimes::hideCues(file);
    });
}

// The pictures of clockSource(32) alone, a cluster at each key picture, from picture 400 (16 s) on stamped as the
// first 16 s were: the library's index holds one place for the key pictures of both pieces, up to the last one.
std::string restartedToTheSameStamps()
{
    const std::string source =
        TestMedia::make("clock_source_32_pictures.mkv", "-i '" + clockSource(32) + "' -map 0:v -c copy -dash 1");
    return TestMedia::madeOnce("clock_restarted_same_stamps.mkv", [&](const std::string& file) {
        TestMedia::copy(source, std::filesystem::path(file).filename().string());
        if (clustertimes::shift(file, 15.5, -16.0) != 8)
            throw std::runtime_error("cannot move the clusters of " + file);
    });
}

struct Case {
    const char* name;
    std::string (*file)();
    int pictures;
    // Where picture n is shown: n periods in, and `pauseSeconds` later from picture `jumpAt` on.
    int jumpAt;
    double pauseSeconds;
    bool sound = true;
};
const Case kCases[] = {
    {"clock set anew to 0", [] { return jumpedClock(true); }, 750, 500, 0.0},
    {"clock set anew to 0, without cues", restartedWithoutCues, 750, 500, 0.0},
    {"pause of 20 s", [] { return jumpedClock(false); }, 750, 500, 20.0},
    {"pictures alone, the clock set anew to the same stamps", restartedToTheSameStamps, 800, 400, 0.0, false},
};

double shownAt(const Case& c, int n) { return n * kPeriod + (n >= c.jumpAt ? c.pauseSeconds : 0.0); }

// Play shows every picture once, on one line, and the length is the line's; a seek into the middle of each picture's
// span shows that picture at the time play shows it, in the first piece and after the jump alike. Before the seeks
// learnt where the clock was set anew, 640 of the 750 seeks in the file set anew to 0 showed another picture (a seek
// to 0.44 s showed picture 511, at 0.44 s) and its length was 19.9 s; the file set anew to the same stamps played
// its first piece alone. A seek's first picture judged by the next piece's pictures too was taken for damage (150
// seeks in the last 6 s of the first piece); where the index's last place is a stamp both pieces share, the library
// read on and landed in the second piece (50 seeks).
TEST(MatroskaClock, EveryPictureIsReachedByASeekAsPlayShowsIt)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(c.file())) << decoder.getError();
        const std::vector<Shown> played = readAll(decoder);
        ASSERT_EQ(played.size(), static_cast<size_t>(c.pictures));
        int wrong = 0;
        double before = 0.0;
        for (int n = 0; n < c.pictures; ++n) {
            const Shown& s = played[static_cast<size_t>(n)];
            const bool white = std::find(std::begin(kWhite), std::end(kWhite), n) != std::end(kWhite);
            const bool right = s.white == white && (white || s.index == n % 256) &&
                               std::fabs(s.seconds - shownAt(c, n)) < 1e-3 && std::fabs(s.seconds - before) < 1e-9;
            if (!right && ++wrong <= 3)
                ADD_FAILURE() << "play: picture " << n << " shown as " << s.index << " at " << s.seconds << " s";
            before = s.until;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_NEAR(decoder.getDuration(), c.pictures * kPeriod + c.pauseSeconds, 1e-3);

        wrong = 0;
        for (const Shown& expected : played) {
            const double t = (expected.seconds + expected.until) / 2.0;
            Shown s{-1, 0.0, 0.0};
            cv::Mat frame;
            bool found = decoder.seek(t), reached = false;
            while (found && !reached && (found = decoder.grabFrame(s.seconds, s.until)))
                reached = s.until > t;
            if (found && decoder.retrieveFrame(frame))
                s.index = TestMedia::frameIndexOf(frame);
            const bool same = s.index == expected.index && std::fabs(s.seconds - expected.seconds) < 1e-6;
            if (!same && ++wrong <= 3)
                ADD_FAILURE() << "seek to " << t << " s: picture " << s.index << " at " << s.seconds
                              << " s, play shows picture " << expected.index << " at " << expected.seconds << " s";
        }
        EXPECT_EQ(wrong, 0) << "of " << played.size() << " seeks";
    }
}

// Where the RTD sound lies in the panel's stereo track (48 kHz) near `at` seconds: the lag, to the millisecond within
// 0.1 s, at which its left channel matches the sound best.
double rtdNear(const SampleBlocks& stereo, double at)
{
    const std::vector<float>& rtd = soundtracks::rtdSound();
    double best = -1.0, bestAt = -1.0;
    for (int ms = -100; ms <= 100; ++ms) {
        const double from = at + ms / 1000.0;
        std::vector<float> track(2 * rtd.size());
        if (from < 0.0 || stereo.copy(2 * static_cast<size_t>(std::lround(from * 48000.0)), track.size(),
                                      track.data()) != track.size())
            continue;
        double dot = 0.0, energy = 0.0;
        for (size_t i = 0; i < rtd.size(); ++i) {
            dot += double(track[2 * i]) * rtd[i];
            energy += double(track[2 * i]) * track[2 * i];
        }
        const double match = energy > 0.0 ? dot / std::sqrt(energy) : 0.0;
        if (match > best) {
            best = match;
            bestAt = from;
        }
    }
    return bestAt;
}

// The sound stays with its pictures across the jump: each RTD sound, in the panel's track and as Sync Audio finds it,
// lies within 0.02 s of its white picture, and the panel's track lasts as long as the pictures.
TEST(MatroskaClock, EachRtdSoundStaysWithItsWhitePicture)
{
    for (const Case& c : kCases) {
        if (!c.sound)
            continue;
        SCOPED_TRACE(c.name);
        const std::string file = c.file();
        const SoundSearch::Result found = SoundSearch::find(file, soundtracks::rtdPath(), {});
        ASSERT_TRUE(found.read) << found.note;
        ASSERT_EQ(found.times.size(), std::size(kWhite));
        for (size_t k = 0; k < std::size(kWhite); ++k)
            EXPECT_NEAR(found.times[k], shownAt(c, kWhite[k]), 0.02) << "RTD sound " << k;

        SampleBlocks stereo;
        FFmpegAudioExtractor::Tally tally;
        ASSERT_TRUE(soundtracks::readStereo(file, stereo, tally));
        EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, c.pictures * kPeriod + c.pauseSeconds, 0.05);
        for (const int white : kWhite)
            EXPECT_NEAR(rtdNear(stereo, shownAt(c, white)), shownAt(c, white), 0.02) << "picture " << white;
    }
}

// Where the clock is set anew, among cluster times in milliseconds (a cluster every 2 s but where said): a jump back
// that the clusters after it keep, and no other.
TEST(MatroskaClock, TheClockIsSetAnewWhereTheClustersAfterAJumpBackKeepIt)
{
    struct Restarts {
        const char* name;
        std::vector<int64_t> times;
        std::vector<size_t> restarts;
    };
    const Restarts cases[] = {
        {"to 0 at 20 s", {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 0, 2000, 4000}, {10}},
        {"to 0, twice", {0, 2000, 4000, 0, 2000, 0, 2000}, {3, 5}},
        {"in the last cluster", {0, 2000, 4000, 0}, {3}},
        {"back by 5 s", {0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 15000, 17000}, {11}},
        {"a pause", {0, 2000, 4000, 24000, 26000}, {}},
        {"a run stamped 20 s late that comes back", {0, 2000, 4000, 26000, 28000, 30000, 12000, 14000}, {}},
        {"one cluster stamped 10 s early", {10000, 12000, 14000, 6000, 18000, 20000}, {}},
        {"a step back of half a second", {0, 2000, 1500, 4000, 6000}, {}},
    };
    for (const Restarts& c : cases) {
        std::vector<ClockPieces::Cluster> clusters;
        for (const int64_t t : c.times)
            clusters.push_back({static_cast<int64_t>(clusters.size()) * 1000, t});
        EXPECT_EQ(ClockPieces::restarts(clusters, 1000), c.restarts) << c.name;
    }
}

} // namespace
