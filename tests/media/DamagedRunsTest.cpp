// Runs of pictures stamped alike 20 s late (a damaged Matroska cluster time, several damaged PES headers) in 20 s of
// 25 pictures a second, key pictures every 2 s: only the run moves, every honest picture plays at its stamp, the
// length stays, and a seek shows what the decode from the start shows; the same for runs stamped 10 s early. Beside
// them, the same file paused for 20 s (the run reaching to the end) keeps its pause.
#include "FFmpegDecoder.h"
#include "DamagedMedia.h"
#include "ShownPictures.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kPictures = 500;
constexpr double kPeriod = 1.0 / 25.0;

// How many of 100 seeks over `length` seconds from the first picture show another picture, or the same at another
// time, than the decode from the start shows there.
int seeksOverDisagreeing(FFmpegDecoder& decoder, const std::vector<Shown>& fromTheStart, double length)
{
    return seeksDisagreeing(decoder, fromTheStart, fromTheStart.front().seconds + 0.01, (length - 0.05) / 100.0);
}

// Plays the 20 s file with `count` pictures from picture `first` stamped `seconds` late (early where negative):
// every honest picture at its stamp, each damaged one in its place or left out, the length kept, and 100 seeks
// showing what the decode from the start shows.
void expectOnlyTheRunMoves(const char* container, bool bPictures, int first, int count, double seconds)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(DamagedMedia::movedRun(container, bPictures, first, count, seconds)))
        << decoder.getError();
    const std::vector<Shown> shown = readAll(decoder);
    ASSERT_FALSE(shown.empty());
    const auto damaged = [&](int n) { return n >= first && n < first + count; };
    int picture = 0, wrong = 0;
    double before = shown.front().seconds;
    for (const Shown& s : shown) {
        // A damaged picture may be left out.
        while (damaged(picture) && s.index != picture % 256)
            ++picture;
        const bool right = s.index == picture % 256 &&
                           (damaged(picture)
                                ? s.seconds > (picture - 1) * kPeriod && s.seconds < (picture + 1) * kPeriod
                                : std::fabs(s.seconds - picture * kPeriod) < 1e-3) &&
                           std::fabs(s.seconds - before) < 1e-9;
        if (!right && ++wrong <= 3)
            ADD_FAILURE() << "picture " << picture << ": picture " << s.index << " at " << s.seconds
                          << " s, the one before lasting until " << before << " s";
        before = s.until;
        ++picture;
    }
    EXPECT_EQ(wrong, 0) << "of " << shown.size();
    EXPECT_EQ(picture, kPictures);
    EXPECT_NEAR(decoder.getDuration(), 20.0, 1e-3);
    EXPECT_NEAR(shown.back().until, 20.0, 1e-3);
    EXPECT_EQ(seeksOverDisagreeing(decoder, shown, 20.0), 0) << "of 100 seeks";
}

// Runs of 5, 10, 30 and 150 pictures (6 s) in the middle, from a key picture and from the first picture, in MPEG-TS
// and Matroska, with and without B-pictures. Under the rule before (judged by the five pictures decoded after each),
// a run of five or more was taken for a jump: the pictures after it played 20 s late (a run of 5 in the middle of an
// MPEG-TS: every one of the 382 pictures after it), the last 20 s of pictures lay past the length, and seeks after it
// disagreed with play. A run at the start of these files, which have no sound, set the zero where only 16 pictures
// were read for it: the first pictures shown and the seeks into the run were the run's, and the length 1.2 s.
TEST(DamagedRuns, OnlyTheRunMovesAndSeeksAgreeWithPlay)
{
    struct Place {
        const char* name;
        int first;
    };
    const Place places[] = {{"middle", 113}, {"key picture", 150}, {"start", 0}};
    for (const char* container : {"ts", "mkv"})
        for (const bool bPictures : {true, false})
            for (const int count : {5, 10, 30, 150})
                for (const Place& place : places) {
                    SCOPED_TRACE(testing::Message() << container << (bPictures ? ", B-pictures" : "") << ", " << count
                                                    << " pictures from picture " << place.first);
                    expectOnlyTheRunMoves(container, bPictures, place.first, count, 20.0);
                }
}

// Runs of 30 pictures stamped 10 s early, from the key picture at 12 s and from the middle of its group, in MPEG-TS
// and Matroska, with and without B-pictures: play passes over them as out of order, and so must a seek. Before, a
// seek to the 6 s before such a run started at a key picture that judged by the pictures after it alone took the
// run's coming back below it for its own pictures being stamped late, and showed them 10 s early; and a seek to the
// run's own time started at its key picture, stamped early, and showed its pictures at their stamps (5 to 13 of 100
// seeks in each file).
TEST(DamagedRuns, SeeksNearARunStampedEarlyAgreeWithPlay)
{
    for (const char* container : {"ts", "mkv"})
        for (const bool bPictures : {true, false})
            for (const int first : {300, 313}) {
                SCOPED_TRACE(testing::Message() << container << (bPictures ? ", B-pictures" : "")
                                                << ", 30 pictures from picture " << first);
                expectOnlyTheRunMoves(container, bPictures, first, 30, -10.0);
            }
}

// The same file with every picture from 4.52 s on stamped 20 s late: a pause the pictures after it keep, shown as
// the stamps say, the length with it.
TEST(DamagedRuns, APauseThePicturesAfterItKeepIsTheFiles)
{
    for (const char* container : {"ts", "mkv"})
        for (const bool bPictures : {true, false}) {
            SCOPED_TRACE(testing::Message() << container << (bPictures ? ", B-pictures" : ""));
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(DamagedMedia::movedRun(container, bPictures, 113, kPictures - 113, 20.0)))
                << decoder.getError();
            EXPECT_NEAR(decoder.getDuration(), 40.0, 0.05);
            const std::vector<Shown> shown = readAll(decoder);
            ASSERT_EQ(shown.size(), static_cast<size_t>(kPictures));
            int wrong = 0;
            for (int n = 0; n < kPictures; ++n) {
                const Shown& s = shown[static_cast<size_t>(n)];
                const double stamp = n * kPeriod + (n >= 113 ? 20.0 : 0.0);
                if ((s.index != n % 256 || std::fabs(s.seconds - stamp) > 1e-3) && ++wrong <= 3)
                    ADD_FAILURE() << "picture " << n << " at " << stamp << " s: picture " << s.index << " at "
                                  << s.seconds << " s";
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_EQ(seeksOverDisagreeing(decoder, shown, 40.0), 0) << "of 100 seeks";
        }
}

} // namespace
