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

// Each picture placed as the decoder places it: by the one placed before and the kLookAhead after it.
std::vector<int64_t> placed(const std::vector<int64_t>& stamps)
{
    std::vector<int64_t> out;
    int64_t before = PicturePlacement::kNone;
    for (size_t i = 0; i < stamps.size(); ++i) {
        const size_t count = std::min<size_t>(PicturePlacement::kLookAhead, stamps.size() - i - 1);
        before =
            PicturePlacement::place(before, stamps[i], std::span<const int64_t>(stamps).subspan(i + 1, count), kPeriod);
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
        EXPECT_EQ(PicturePlacement::outOfLine(c.own, c.side, c.later, c.reordered), c.against);
    }
}

} // namespace
