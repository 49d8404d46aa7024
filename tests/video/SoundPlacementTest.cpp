// Where SoundPlacement puts each frame of a track, frame by frame as the converter asks it, without decoding
// anything: the rules on stamps that lead the pictures, runs of damaged stamps and real gaps.
#include "SoundPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

// Places `stamps` (each frame `length` seconds long) as the converter does, with the look-ahead the reader
// holds, and gives the time on the track where each frame's first sample lands (NaN: dropped whole).
std::vector<double> placed(const std::vector<double>& stamps, double length, double firstPicture = NAN,
                           double span = 0.0)
{
    SoundPlacement placement(kRate);
    placement.startAt(firstPicture);
    placement.extendSpan(span);
    SoundPlacement::LookAhead ahead;
    const auto samples = static_cast<int64_t>(std::llround(length * kRate));
    std::vector<double> at;
    int64_t out = 0, skip = 0;
    const auto placeFirst = [&] {
        int64_t silence = placement.place(ahead.first(), ahead.after(), ahead.size() == 1, out - skip);
        ahead.pop();
        if (silence < 0) {
            skip -= silence;
        } else {
            const int64_t undone = std::min(skip, silence);
            skip -= undone;
            out += silence - undone;
        }
        const int64_t dropped = std::min(skip, samples);
        skip -= dropped;
        at.push_back(dropped == samples ? NAN : static_cast<double>(out) / kRate);
        out += samples - dropped;
    };
    for (double s : stamps) {
        ahead.push({s, length});
        while (ahead.full())
            placeFirst();
    }
    while (!ahead.empty())
        placeFirst();
    return at;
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

// A run of frames whose stamps leave the sound's line and come back is damaged, whatever its length within the
// look-ahead: it neither moves the sound after it nor makes silence. A jump the frames after it keep is a gap.
TEST(SoundPlacement, ARunOfDamagedStampsMovesNothingAndAKeptJumpIsAGap)
{
    struct Case {
        std::string name;
        std::vector<double> stamps;
        double span;        // the file's declared end
        double afterTheRun; // where frame 150 (stamped 15 s) lands
    };
    std::vector<Case> cases;
    const auto damage = [](int count, bool goOn) {
        std::vector<double> v = steady(0, 200);
        for (int j = 0; j < count; ++j)
            v[static_cast<size_t>(100 + j)] = 500.0 + (goOn ? 0.1 * j : 0.0);
        return v;
    };
    cases.push_back({"one stray stamp", damage(1, false), 600.0, 15.0});
    cases.push_back({"two stamped alike", damage(2, false), 600.0, 15.0});
    cases.push_back({"three going on from each other", damage(3, true), 600.0, 15.0});
    cases.push_back({"a cluster of 4 s", damage(40, true), 600.0, 15.0});
    // The frames from 10 s on are stamped 20 s later and keep it: 20 s of silence.
    std::vector<double> gap = steady(0, 200);
    for (size_t k = 100; k < gap.size(); ++k)
        gap[k] += 20.0;
    cases.push_back({"a gap of 20 s", gap, 60.0, 35.0});
    // One frame 5.5 s after a gap of 15 s stamped 0, nearer the line before the gap: the frames after it do not
    // follow it, and it outvotes none of the frames that keep the gap.
    std::vector<double> strayInAGap = steady(0, 200);
    for (size_t k = 100; k < strayInAGap.size(); ++k)
        strayInAGap[k] += 15.0;
    strayInAGap[155] = 0.0;
    cases.push_back({"a gap of 15 s and a frame after it stamped 0", strayInAGap, 60.0, 30.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> at = placed(c.stamps, 0.1, 0.0, c.span);
        EXPECT_NEAR(at[150], c.afterTheRun, 1e-4);
        EXPECT_NEAR(at[99], 9.9, 1e-4);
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
