// Where SoundPlacement puts each frame of a track, frame by frame as the converter asks it, without decoding
// anything: the rules on stamps that lead the pictures, runs of damaged stamps and real gaps.
#include "SoundPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

// Places `frames` as the converter does, with the look-ahead the reader holds, and gives the time on the track
// where each frame's first sample lands (NaN: dropped whole).
std::vector<double> placed(const std::vector<SoundPlacement::Stamp>& frames, double firstPicture = NAN,
                           double span = 0.0)
{
    SoundPlacement placement(kRate);
    placement.startAt(firstPicture);
    placement.extendSpan(span);
    SoundPlacement::LookAhead ahead;
    std::vector<double> at;
    int64_t out = 0, skip = 0;
    const auto placeFirst = [&](bool ends) {
        const SoundPlacement::Run run = ahead.first();
        const int64_t silence = placement.place(run, ahead.after(), ends, out - skip);
        ahead.pop();
        if (silence < 0) {
            skip -= silence;
        } else {
            const int64_t undone = std::min(skip, silence);
            skip -= undone;
            out += silence - undone;
        }
        // The run's frames one after another.
        for (int64_t k = 0; k < run.frames; ++k) {
            const auto samples = static_cast<int64_t>(std::llround(frames[at.size()].length * kRate));
            const int64_t dropped = std::min(skip, samples);
            skip -= dropped;
            at.push_back(dropped == samples ? NAN : static_cast<double>(out) / kRate);
            out += samples - dropped;
        }
    };
    for (const SoundPlacement::Stamp& frame : frames) {
        ahead.push(frame);
        while (placement.ready(ahead, out - skip))
            placeFirst(false);
    }
    while (!ahead.empty())
        placeFirst(true);
    return at;
}

// `stamps`, each frame `length` seconds long.
std::vector<double> placed(const std::vector<double>& stamps, double length, double firstPicture = NAN,
                           double span = 0.0)
{
    std::vector<SoundPlacement::Stamp> frames;
    for (double s : stamps)
        frames.push_back({s, length});
    return placed(frames, firstPicture, span);
}

// 0.1 s frames stamped 0.1 k for k in [from, to).
std::vector<double> steady(int from, int to)
{
    std::vector<double> v;
    for (int k = from; k < to; ++k)
        v.push_back(0.1 * k);
    return v;
}

TEST(SoundPlacement, SoundBeforeTheFirstPictureIsLeftOutHoweverLong)
{
    for (const double lead : {0.5, 9.0, 10.1, 12.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << "sound " << lead << " s before the first picture");
        // Frames of 0.1 s from 0.3 s on; the first picture at 0.3 + lead, between two frames' starts.
        const std::vector<double> stamps = steady(3, 3 + static_cast<int>(std::lround(lead * 10)) + 50);
        const double picture = 0.3 + lead + 0.04;
        const std::vector<double> at = placed(stamps, 0.1, picture);
        // Each frame wholly before the picture is left out, each after it lies at its stamp less the picture's.
        int misplaced = 0;
        std::string first;
        for (size_t i = 0; i < stamps.size(); ++i) {
            const bool before = stamps[i] + 0.1 <= picture;
            if (before ? !std::isnan(at[i]) : stamps[i] > picture && !(std::fabs(at[i] - (stamps[i] - picture)) < 1e-4))
                if (misplaced++ == 0)
                    first = "frame " + std::to_string(i) + " stamped " + std::to_string(stamps[i]) + " at " +
                            std::to_string(at[i]);
        }
        EXPECT_EQ(misplaced, 0) << first;
    }
}

// 40 s of frames of `length` seconds, the one at time t stamped stamp(t) (NaN: left out), with their times.
struct Track {
    std::vector<SoundPlacement::Stamp> frames;
    std::vector<double> times;
};
Track track(double length, const std::function<double(double)>& stamp)
{
    Track t;
    for (int64_t k = 0; k * length < 40.0 - 1e-9; ++k) {
        const double time = static_cast<double>(k) * length;
        if (!std::isnan(stamp(time))) {
            t.frames.push_back({stamp(time), length});
            t.times.push_back(time);
        }
    }
    return t;
}

// Stamps from 500 s on for the frames from 10 s to `end`, but for the frame `inside` seconds into them, which
// keeps its own.
std::function<double(double)> runTo(double end, double inside = -1.0)
{
    return [=](double t) {
        const bool run = t >= 10.0 - 1e-9 && t < end - 1e-9 && std::fabs(t - (10.0 + inside)) > 1e-9;
        return run ? 490.0 + t : t;
    };
}

// The sound from 10 s to 25 s missing, and the frame at `strayAt` stamped 0.
std::function<double(double)> gapAndStray(double strayAt)
{
    return [=](double t) {
        return t >= 10.0 - 1e-9 && t < 25.0 - 1e-9 ? NAN : std::fabs(t - strayAt) < 1e-9 ? 0.0 : t;
    };
}

// A run of frames whose stamps leave the sound's line and come back is damaged, whatever its length within the
// look-ahead and whatever lies inside it: it neither moves the sound after it nor makes silence. A jump the
// frames after it keep is a gap, and sound that comes back alone within its look-ahead, however many frames it
// is written in, decides nothing.
TEST(SoundPlacement, ARunOfDamagedStampsMovesNothingAndAKeptJumpIsAGap)
{
    struct Case {
        std::string name;
        Track frames;
        double span;  // the file's declared end
        double probe; // the time of a frame after the run
        double lands; // where it lands
    };
    std::vector<Case> cases = {
        {"one stray stamp", track(0.1, runTo(10.1)), 600.0, 15.0, 15.0},
        {"two stamped alike", track(0.1, [](double t) { return t > 9.95 && t < 10.15 ? 500.0 : t; }), 600.0, 15.0,
         15.0},
        {"three going on from each other", track(0.1, runTo(10.3)), 600.0, 15.0, 15.0},
        {"a cluster of 4 s", track(0.1, runTo(14.0)), 600.0, 15.0, 15.0},
        // Longer than the look-ahead less kKeptSeconds: the look-ahead goes on until the sound after it decides.
        {"5.8 s going on from each other", track(0.1, runTo(15.8)), 600.0, 16.0, 16.0},
        // Two faults in one run: a frame inside it keeps its own stamp.
        {"3.5 s with its third frame on its stamp", track(0.1, runTo(13.5, 0.2)), 600.0, 15.0, 15.0},
        {"4 s with its third frame on its stamp", track(0.1, runTo(14.0, 0.2)), 600.0, 15.0, 15.0},
        {"5 s with its third frame on its stamp", track(0.1, runTo(15.0, 0.2)), 600.0, 15.0, 15.0},
        {"1 s of 120-sample frames with its third on its stamp", track(0.0025, runTo(11.0, 0.005)), 600.0, 15.0, 15.0},
        {"3.5 s of 120-sample frames with its third on its stamp", track(0.0025, runTo(13.5, 0.005)), 600.0, 15.0,
         15.0},
        // The frames from 10 s on are stamped 20 s later and keep it: 20 s of silence.
        {"a gap of 20 s", track(0.1, [](double t) { return t < 10.0 - 1e-9 ? t : t + 20.0; }), 60.0, 15.0, 35.0},
        // One frame after a gap of 15 s stamped 0, nearer the line before the gap: 5.5 s after it, or ending the
        // look-ahead of the gap's first frame (6 s after it, or 6.1 s, the frame the look-ahead ends with).
        {"a gap of 15 s and a frame 5.5 s after it stamped 0", track(0.1, gapAndStray(30.5)), 60.0, 25.0, 25.0},
        {"a gap of 15 s and a frame 6 s after it stamped 0", track(0.1, gapAndStray(31.0)), 60.0, 25.0, 25.0},
        {"a gap of 15 s and a frame 6.1 s after it stamped 0", track(0.1, gapAndStray(31.1)), 60.0, 25.0, 25.0},
    };
    // The same frame 4.9 s after the gap written as 1,200 frames of 4 samples at 48 kHz, stamped 0 on: 1,200 frames
    // but 0.1 s of sound against the 1 s after it.
    Case written{"a gap of 15 s and 0.1 s 4.9 s after it in 4-sample frames stamped 0", {}, 60.0, 25.0, 25.0};
    const Track gapped = track(0.1, gapAndStray(-1.0));
    for (size_t k = 0; k < gapped.frames.size(); ++k) {
        if (std::fabs(gapped.times[k] - 29.9) > 1e-9) {
            written.frames.frames.push_back(gapped.frames[k]);
            written.frames.times.push_back(gapped.times[k]);
            continue;
        }
        for (int j = 0; j < 1200; ++j) {
            written.frames.frames.push_back({j * 4.0 / kRate, 4.0 / kRate});
            written.frames.times.push_back(29.9 + j * 4.0 / kRate);
        }
    }
    cases.push_back(written);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> at = placed(c.frames.frames, 0.0, c.span);
        // The frame after the run, and the one just before 10 s.
        const auto landing = [&](double time) {
            for (size_t k = 0; k < at.size(); ++k)
                if (std::fabs(c.frames.times[k] - time) < 1e-6)
                    return at[k];
            return -1.0;
        };
        EXPECT_NEAR(landing(c.probe), c.lands, 1e-4);
        EXPECT_NEAR(landing(10.0 - c.frames.frames[0].length), 10.0 - c.frames.frames[0].length, 1e-4);
    }
}

// Pieces coded apart and joined, as MPEG-TS carries them: the first piece's sound is 40 ms longer than its stamps
// (its coder's priming and padding), so the next piece's first frame is stamped before the frame before it, and
// that piece's frames come in packets of 17 whose stamps are counted at another rate (1,024 samples at 44.1 kHz
// for frames of 1,024 at 48 kHz), straying up to 30 ms ahead until the next packet's stamp. The 40 ms are
// dropped at the join, and the straying stamps move nothing: every frame of the second piece lies on its stamp.
TEST(SoundPlacement, AJoinDropsItsOverlapAndStampsStrayingWithinAPacketMoveNothing)
{
    constexpr double kFrame = 1024.0 / kRate;
    constexpr int kFirst = 100, kSecond = 400, kPacket = 17;
    const double joinedAt = kFirst * kFrame - 0.04;
    std::vector<double> stamps;
    for (int k = 0; k < kFirst; ++k)
        stamps.push_back(k * kFrame);
    for (int m = 0; m < kSecond; ++m)
        stamps.push_back(joinedAt + (m - m % kPacket) * kFrame + (m % kPacket) * 1024.0 / 44100.0);
    const std::vector<double> at = placed(stamps, kFrame, 0.0, 100.0);
    int misplaced = 0;
    std::string first;
    // The 40 ms take the join's first frame and part of the next.
    for (int m = 2; m < kSecond; ++m) {
        const double expected = joinedAt + m * kFrame;
        if (!(std::fabs(at[static_cast<size_t>(kFirst + m)] - expected) < 1e-4) && misplaced++ == 0)
            first = "frame " + std::to_string(m) + " of the second piece at " +
                    std::to_string(at[static_cast<size_t>(kFirst + m)]) + ", not " + std::to_string(expected);
    }
    EXPECT_EQ(misplaced, 0) << first;
}

// In a file without pictures, a damaged first stamp is taken as it comes before the frames that go on from each
// other, and a real gap after it, within the file's 35 s, is still silence.
TEST(SoundPlacement, ADamagedFirstStampOfASoundFileMovesNothing)
{
    std::vector<double> stamps = steady(0, 350);
    stamps[0] = 300.0;
    stamps.erase(stamps.begin() + 100, stamps.begin() + 250);
    const std::vector<double> at = placed(stamps, 0.1, NAN, 35.0);
    EXPECT_NEAR(at[0], 0.0, 1e-4);
    EXPECT_NEAR(at[1], 0.1, 1e-4);
    EXPECT_NEAR(at[100], 25.0, 1e-4) << "the frame after the gap";
}

} // namespace

// A join whose pieces' sound ran a few milliseconds longer or shorter than their stamps is placed on the stamps,
// where the pictures are; honest stamps that stray and come back, or are kept to the millisecond, move nothing.
TEST(SoundPlacement, ASmallStepTheFramesAfterItKeepIsFollowedAndStrayingStampsMoveNothing)
{
    constexpr double kFrame = 1024.0 / 48000.0;
    struct Case {
        std::string name;
        double (*stamp)(int k);
    };
    const Case cases[] = {
        {"the second piece stamped 12 ms before the first one's sound ends",
         [](int k) { return k * kFrame - (k >= 300 ? 0.012 : 0.0); }},
        {"the second piece stamped 8 ms after the first one's sound ends",
         [](int k) { return k * kFrame + (k >= 300 ? 0.008 : 0.0); }},
        {"stamps straying up to 4 ms about their line", [](int k) { return k * kFrame + 0.004 * std::sin(2.3 * k); }},
        {"stamps kept to the millisecond", [](int k) { return std::round(k * kFrame * 1000.0) / 1000.0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> stamps;
        for (int k = 0; k < 600; ++k)
            stamps.push_back(c.stamp(k));
        const std::vector<double> at = placed(stamps, kFrame, stamps.front(), stamps.back() + 1.0);
        int misplaced = 0;
        for (int k = 0; k < 600; ++k) {
            // Where the frame belongs: on its stamp at a join (the first frame after a join stamped early loses
            // its overlap, so its first sample heard is where the sound before ends), on its samples' line where
            // the stamps stray.
            const bool join = c.name.rfind("the second", 0) == 0;
            const double expected = join ? std::max(c.stamp(k), k == 300 ? k * kFrame : 0.0) : k * kFrame;
            if (std::fabs(at[static_cast<size_t>(k)] - expected) > 1e-4 && misplaced++ == 0)
                ADD_FAILURE() << "frame " << k << " at " << at[static_cast<size_t>(k)] << ", not " << expected;
        }
        EXPECT_EQ(misplaced, 0);
    }
}
