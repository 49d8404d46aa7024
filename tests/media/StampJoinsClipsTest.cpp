// Clips joined by `cat` as cameras and users leave them: camcorder clips of 192-byte packets, a clip cut short inside
// a packet, clips far shorter than a second between long ones, and clips whose 33-bit clock wraps. Every clip plays
// end to end after the one before, each RTD sound with its white picture, and seeks reach every picture.
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "JoinedClips.h"
#include "ShownPictures.h"
#include "SoundTracks.h"
#include "StampJoins.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using joinedclips::Clip;
using joinedclips::kFps;

namespace {

// Where the 33-bit clock wraps, in seconds; the muxer starts the pictures' stamps 1.4 s after the offset given.
const double kWrapSeconds = static_cast<double>(int64_t(1) << 33) / StampJoins::kClockRate;
constexpr double kMuxerStart = 1.4;

// The joined file's clips, each made from `clips` (numbered on from clip to clip) in `writing`.
std::string joinedOf(const std::string& name, const std::vector<Clip>& clips, const joinedclips::Writing& writing)
{
    std::vector<std::string> parts;
    int first = 0;
    for (size_t k = 0; k < clips.size(); ++k) {
        parts.push_back(joinedclips::clip(name + "_" + std::to_string(k) + ".ts", first, clips[k], writing));
        first += clips[k].pictures;
    }
    return joinedclips::joined(name + ".ts", parts);
}

std::vector<StampJoins::Join> joinsOf(const std::string& path)
{
    FFmpegFileInput input;
    std::string why;
    EXPECT_EQ(input.open(path, why), FFmpegFileInput::Result::Opened) << why;
    return input.joins();
}

// Runs of `count` pictures from each of `firsts`.
std::vector<int> runs(const std::vector<int>& firsts, int count)
{
    std::vector<int> pictures;
    for (const int first : firsts)
        for (int n = first; n < first + count; ++n)
            pictures.push_back(n);
    return pictures;
}

// Plays `path`, whose pictures `clips` hold one after the other (but those in `damaged`, by their number from the
// file's start), and checks that every honest picture is shown once at its time for a picture's time, that the file
// lasts as long as they do, that each RTD sound lies within 0.02 s of its white picture, and that 100 seeks show
// what the play from the start shows.
void expectPlayedEndToEnd(const std::string& path, const std::vector<Clip>& clips, const std::set<int>& damaged = {})
{
    std::vector<int> whites;
    int total = 0;
    for (const Clip& c : clips) {
        if (c.white >= 0)
            whites.push_back(total + c.white);
        total += c.pictures;
    }
    const double length = total / double(kFps);
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(path)) << decoder.getError();
    EXPECT_NEAR(decoder.getDuration(), length, 0.05);
    const std::vector<Shown> fromTheStart = readAll(decoder);
    std::vector<int> times(static_cast<size_t>(total), 0);
    std::vector<double> white;
    int wrong = 0;
    for (const Shown& s : fromTheStart) {
        const long n = std::lround(s.seconds * kFps);
        const bool honest = n >= 0 && n < total && !damaged.count(static_cast<int>(n));
        const bool isWhite = std::find(whites.begin(), whites.end(), n) != whites.end();
        const bool right = honest && s.white == isWhite && (isWhite || s.index == n % 256) &&
                           std::fabs(s.seconds - n / double(kFps)) < 1e-3 &&
                           std::fabs(s.until - (n + 1) / double(kFps)) < 1e-3;
        if (right)
            ++times[static_cast<size_t>(n)];
        if (right && s.white)
            white.push_back(s.seconds);
        if (!right && honest && ++wrong <= 3)
            ADD_FAILURE() << "picture " << s.index << (s.white ? " (white)" : "") << " shown from " << s.seconds
                          << " s to " << s.until << " s";
    }
    int missed = 0;
    for (int n = 0; n < total; ++n)
        if (!damaged.count(n) && times[static_cast<size_t>(n)] != 1 && ++missed <= 3)
            ADD_FAILURE() << "picture " << n << " shown " << times[static_cast<size_t>(n)] << " times at "
                          << n / double(kFps) << " s";
    EXPECT_EQ(wrong + missed, 0) << "of " << total - static_cast<int>(damaged.size()) << " honest pictures, "
                                 << fromTheStart.size() << " shown";
    EXPECT_EQ(white.size(), whites.size());

    if (!whites.empty()) {
        std::vector<double> whiteTimes;
        for (const int n : whites)
            whiteTimes.push_back(n / double(kFps));
        soundtracks::rtdSoundsOnTheirPictures(path, whiteTimes, 0.02);
    }

    EXPECT_EQ(seeksDisagreeing(decoder, fromTheStart, 0.01, (length - 0.1) / 100.0), 0) << "of 100 seeks";
}

} // namespace

// Camcorder clips (192-byte packets, each led by a time code), clips far shorter than the gaps between the places a
// search by probes would look at, and clips whose clock wraps past 2^33 ten seconds in. Before every stamp was read,
// the camcorder pair and the wrapping pair lasted 20 s of 40 and their second clip was never reached, a 1 s clip
// between two 20 s clips put the clip after it 1 s off its sound, and of ten clips of 0.3 to 6 s 133 pictures were
// shown for no time. One clip that wraps alone was read right and still is. A clip of a second holds no RTD sound:
// the sound lasts 1.03 s, and cut short by the clip's end it matches as well a few tenths of a second earlier as at its
// start (the noise decides), so the clips after it tell whether it cost them their sound.
TEST(StampJoins, EveryClipPlaysEndToEndWithItsSound)
{
    const double wrapsIn10 = kWrapSeconds - 10.0 - kMuxerStart;
    const struct {
        const char* name;
        std::vector<Clip> clips;
        joinedclips::Writing writing;
    } cases[] = {
        {"camcorder", {{500, 150}, {500, 150}}, {"mpegts -mpegts_m2ts_mode 1"}},
        {"cut", {{500, 150, 0.0, 100}, {500, 150}}, {}},
        {"one_second_between", {{500, 150}, {25}, {500, 150}}, {}},
        {"ten_short", {{8}, {150, 60}, {25}, {15}, {100, 40}, {50, 10}, {10}, {125, 30}, {75, 20}, {58, 12}}, {}},
        {"wrapping", {{500, 150, wrapsIn10}, {500, 150, wrapsIn10}}, {}},
        {"one_wrapping", {{500, 150, wrapsIn10}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectPlayedEndToEnd(joinedOf(c.name, c.clips, c.writing), c.clips);
    }
}

// Damaged stamps beside a join move only themselves. Five pictures stamped 20 s late just before the join of two 40 s
// clips: before, the join was lost, the file lasted 40 s of 80, and the whole second clip and its sound came 20 s
// late. Two runs of 30 pictures, 2.4 s apart, stamped 20 s late or early in the last 4 s before a join: before, each
// run was taken for a join, and 1,132 (late) or 1,110 (early) honest pictures came late. A run stamped back to the
// file's start in a file of one clip without sound: before, it was taken for a join, 470 honest pictures came 20 s
// late and the file lasted 60 s of 40. With sound it held, and holds. Seeks near the runs stamped early showed what
// play shows in 94 to 96 of 100 (the search started at a key picture of the run, or a key picture before it took
// itself for stamped late); now in all.
TEST(StampJoins, DamageBesideAJoinMovesOnlyItself)
{
    // Padded to 4 Mbit/s, as a camera writes at a constant rate: a run of damaged stamps spans the bytes of a few
    // probes of a search that probes the file.
    const std::string kPadded = "mpegts -muxrate 4000000";
    const struct {
        const char* name;
        std::vector<Clip> clips;
        joinedclips::Writing writing;
        // Pictures of clip `clip` (counted in showing order) stamped `seconds` late.
        int clip;
        std::vector<int> damaged;
        double seconds;
        size_t joins;
    } cases[] = {
        {"late_before_join", {{1000, 150}, {1000, 150}}, {}, 0, runs({995}, 5), 20.0, 1},
        {"late_runs_before_join", {{1000, 150}, {1000, 400}}, {kPadded}, 0, runs({900, 960}, 30), 20.0, 1},
        {"early_runs_before_join", {{1000, 150}, {1000, 400}}, {kPadded}, 0, runs({900, 960}, 30), -20.0, 1},
        {"late_runs_after_join", {{1000, 150}, {1000, 400}}, {kPadded}, 1, runs({100, 160}, 30), 20.0, 1},
        {"early_run_silent", {{1000}}, {kPadded, false}, 0, runs({500}, 30), -20.0, 0},
        {"early_run_heard", {{1000, 150}}, {kPadded}, 0, runs({500}, 30), -20.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> parts;
        std::set<int> damaged;
        int first = 0;
        for (size_t k = 0; k < c.clips.size(); ++k) {
            const std::string name = std::string(c.name) + "_" + std::to_string(k) + ".ts";
            std::string part = joinedclips::clip(name, first, c.clips[k], c.writing);
            if (static_cast<int>(k) == c.clip) {
                const std::string whole = part;
                part = TestMedia::madeOnce("damaged_" + name, [&](const std::string& file) {
                    std::filesystem::copy_file(whole, file, std::filesystem::copy_options::overwrite_existing);
                    joinedclips::moveShown(file, c.damaged, c.seconds);
                });
                for (const int n : c.damaged)
                    damaged.insert(first + n);
            }
            parts.push_back(part);
            first += c.clips[k].pictures;
        }
        const std::string path = joinedclips::joined(std::string(c.name) + ".ts", parts);
        EXPECT_EQ(joinsOf(path).size(), c.joins);
        expectPlayedEndToEnd(path, c.clips, damaged);
    }
}
