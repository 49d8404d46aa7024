// The placement of pictures by their stamps, on stamps in milliseconds in showing order (a picture every 40 ms), as
// the decoder hands them out: from the start, and from a seek, where no picture was placed before.
#include "PicturePlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int64_t kPeriod = 40;

// Each picture placed as the decoder places it: by the one placed before and the pictures after it, as many as it
// reads ahead, in decoding order (with `bPictures`, two B-pictures before each P-picture, decoded after it).
std::vector<int64_t> placed(const std::vector<int64_t>& stamps, bool bPictures = false)
{
    std::vector<size_t> decoding;
    for (size_t i = 0; i < stamps.size(); ++i)
        decoding.push_back(i);
    if (bPictures)
        for (size_t i = 1; i + 2 < stamps.size(); i += 3)
            std::rotate(decoding.begin() + static_cast<std::ptrdiff_t>(i),
                        decoding.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        decoding.begin() + static_cast<std::ptrdiff_t>(i + 3));
    const size_t reach = PicturePlacement::picturesAhead(1000.0 / kPeriod);
    std::vector<int64_t> out;
    int64_t before = PicturePlacement::kNone;
    for (size_t i = 0; i < stamps.size(); ++i) {
        std::vector<int64_t> after;
        for (const size_t d : decoding)
            if (d > i && after.size() < reach)
                after.push_back(stamps[d]);
        const bool toTheEnd = stamps.size() - i - 1 <= reach;
        before = PicturePlacement::place(before, stamps[i], after, toTheEnd, kPeriod, 1000);
        out.push_back(before);
    }
    return out;
}

// `count` pictures from `from`, kPeriod apart.
std::vector<int64_t> line(int64_t from, int count)
{
    std::vector<int64_t> v;
    for (int i = 0; i < count; ++i)
        v.push_back(from + kPeriod * i);
    return v;
}

std::vector<int64_t> joined(std::vector<int64_t> a, const std::vector<int64_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `stamps` with the stamps at `at` moved by `by`.
std::vector<int64_t> damaged(std::vector<int64_t> stamps, const std::vector<size_t>& at, int64_t by)
{
    for (const size_t i : at)
        stamps[i] += by;
    return stamps;
}

// Honest pictures keep their stamps however far apart; a damaged one takes its place, and moves nothing else. A first
// picture stamped late is shown in its place, not at its damaged time with the pictures after it crammed behind; two
// or three pictures damaged alike do not vouch for each other, and every picture after them keeps its stamp.
TEST(PicturePlacement, OnlyTheDamagedPicturesMove)
{
    struct Case {
        std::string name;
        std::vector<int64_t> stamps, placed;
    };
    const std::vector<int64_t> plain = line(1000, 20);
    const Case cases[] = {
        {"honest", plain, plain},
        {"a time-lapse start", joined({0, 2500, 5000, 7500}, line(10000, 10)),
         joined({0, 2500, 5000, 7500}, line(10000, 10))},
        {"a stall after three pictures", joined(line(0, 3), line(5000, 10)), joined(line(0, 3), line(5000, 10))},
        {"the first picture stamped 10 s late", damaged(plain, {0}, 10000), plain},
        {"the first picture stamped 0.5 s late", damaged(plain, {0}, 500), plain},
        {"the first picture stamped 2.5 periods late", damaged(plain, {0}, 100), plain},
        {"a picture stamped 2.5 periods late", damaged(plain, {5}, 100), plain},
        {"the first two stamped 20 s late", damaged(plain, {0, 1}, 20000), plain},
        {"one picture stamped 20 s late", damaged(plain, {5}, 20000), plain},
        {"two pictures stamped 20 s late", damaged(plain, {5, 6}, 20000), plain},
        {"three pictures stamped 20 s late", damaged(plain, {5, 6, 7}, 20000), plain},
        {"a picture stamped 10 s early", damaged(plain, {5}, -10000), plain},
        {"a stray picture after a real jump: the jump stays", joined(joined(line(0, 3), {5000, 200}), line(5080, 6)),
         joined(joined(line(0, 3), {5000, 5040}), line(5080, 6))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placed(c.stamps), c.placed);
    }
}

// A run of pictures stamped alike 20 s late (a damaged Matroska cluster time, several damaged PES headers), up to
// 6 s long, is placed on the line it left, at the start (no picture before) and in the middle, whether the pictures
// after it come back in showing or decoding order; a 20 s pause that the pictures after it keep is the file's own.
// Under the rule before (five pictures after each), runs of five or more were taken for a jump: every picture after
// them was 20 s late.
TEST(PicturePlacement, ARunStampedAlikeIsToldFromAPauseBySecondsOfPicturesAfterIt)
{
    const std::vector<int64_t> plain = line(1000, 400);
    for (const bool bPictures : {false, true})
        for (const size_t length : {5u, 10u, 30u, 150u})
            for (const size_t from : {0u, 100u}) {
                SCOPED_TRACE(testing::Message() << length << " pictures from " << from << (bPictures ? ", B" : ""));
                std::vector<size_t> run;
                for (size_t i = from; i < from + length; ++i)
                    run.push_back(i);
                EXPECT_EQ(placed(damaged(plain, run, 20000), bPictures), plain);
            }
    std::vector<size_t> afterThePause;
    for (size_t i = 100; i < plain.size(); ++i)
        afterThePause.push_back(i);
    const std::vector<int64_t> paused = damaged(plain, afterThePause, 20000);
    const std::vector<int64_t> timeLapse = joined({0, 2500, 5000, 7500}, line(10000, 300));
    for (const bool bPictures : {false, true}) {
        EXPECT_EQ(placed(paused, bPictures), paused);
        EXPECT_EQ(placed(timeLapse, bPictures), timeLapse);
    }
}

// A 20 s pause, and a few pictures 7 s after it damaged back onto the line before the pause, at the far end of what
// the pause's first pictures are judged by: fewer than kKeptSeconds of pictures that come back say nothing, and
// every picture keeps the pause, the damaged ones placed in it. Judged by two pictures that come back, the pause's
// first pictures were taken for a damaged run and shown 20 s early, before the pause, in a file with or without
// B-pictures.
TEST(PicturePlacement, PicturesComingBackForLessThanKeptSecondsDoNotUndoAPause)
{
    const size_t reach = PicturePlacement::picturesAhead(1000.0 / kPeriod);
    std::vector<size_t> afterThePause;
    for (size_t i = 100; i < 400; ++i)
        afterThePause.push_back(i);
    const std::vector<int64_t> paused = damaged(line(1000, 400), afterThePause, 20000);
    for (const bool bPictures : {false, true})
        for (const size_t strays : {2u, 3u, 10u}) {
            SCOPED_TRACE(testing::Message() << strays << " pictures back" << (bPictures ? ", B" : ""));
            // The last of them one before the end of what the pause's first picture is judged by.
            std::vector<size_t> back;
            for (size_t i = 100 + reach - strays; i < 100 + reach; ++i)
                back.push_back(i);
            const std::vector<int64_t> got = placed(damaged(paused, back, -20000), bPictures);
            const auto wrong = std::mismatch(got.begin(), got.end(), paused.begin()).first - got.begin();
            EXPECT_EQ(got, paused) << "picture " << wrong << " first placed at " << got[static_cast<size_t>(wrong)];
        }
}

// The judgement alone: the votes start at the first picture that disagrees, and an honest stream's reordering is
// no damage.
TEST(PicturePlacement, APictureIsOutOfLineWhereItsNeighboursAgreeAgainstIt)
{
    struct Case {
        std::string name;
        int64_t own;
        std::vector<int64_t> side;
        bool later;
        int reordered;
        int against;
    };
    const Case cases[] = {
        {"pictures after it come back", 5000, {40, 80, 120}, true, 0, 3},
        {"a run stamped alike before they come back", 5000, {5040, 80, 120, 160}, true, 0, 3},
        {"one that comes back alone decides nothing", 5000, {40}, true, 0, 0},
        {"a stray the pictures after it do not follow", 5000, {200, 5040, 5080, 5120}, true, 0, 0},
        {"a P-picture and the two B-pictures shown before it", 120, {40, 80, 240, 160, 200}, true, 2, 0},
        {"the same at the end of what is looked at", 120, {40, 80}, true, 2, 0},
        {"stamped before three pictures decoded ahead of it", 0, {1080, 1040, 1000}, false, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PicturePlacement::disagreeing(c.own, c.side, c.later, c.reordered), c.against);
    }
}

} // namespace
