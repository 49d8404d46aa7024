// Reduced windows of long buffers: the results the drawing reads every frame must be exactly those of
// the point-by-point walk (runs of `factor` points averaged in order, the time guard, the skipped
// first points), however they are computed and whether or not they come from the kept copy.
#include "DataBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The walk written out plainly, one point at a time, from the located window.
DownsampledBuffer walk(DataBuffer& b, float from, float to, int factor, int maxPoints)
{
    DownsampledBuffer out;
    if (b.isEmpty() || factor <= 0)
        return out;
    int fromSlot = 0, toSlot = 0;
    const FragmentedBuffer w = b.getDataBufferUnsafe(from, to, &fromSlot, &toSlot, factor, nullptr);
    const int n = w.count1 + w.count2;
    if (n <= 0)
        return out;
    if (maxPoints > 0 && n > 2 * static_cast<int64_t>(maxPoints))
        factor = std::max(factor, n / maxPoints);
    int skip = fromSlot % factor == 0 ? 0 : factor - fromSlot % factor;
    const float f = static_cast<float>(factor);
    const float offset = b.getOffset();
    float ts = 0, vs = 0, rs = 0;
    int run = 0;
    auto segment = [&](const DataPoint* p, int count, bool first) {
        if (count <= 0)
            return;
        const float guard = first ? p[count - 1].time : p[0].time;
        for (int i = 0; i < count; ++i) {
            if (skip > 0) {
                --skip;
                continue;
            }
            if (first ? p[i].time > guard : p[i].time < guard)
                continue;
            vs += p[i].value / f;
            ts += (p[i].time + offset) / f;
            rs += static_cast<float>(p[i].raw) / f;
            if (++run == factor) {
                out.points.push_back({ts, vs, truncToU32(rs)});
                ts = vs = rs = 0;
                run = 0;
            }
        }
    };
    segment(w.first, w.count1, true);
    segment(w.base, w.count2, false);
    return out;
}

bool sameBits(const DownsampledBuffer& a, const DownsampledBuffer& b)
{
    return a.points.size() == b.points.size() &&
           (a.points.empty() ||
            std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(DownsampledPoint)) == 0) &&
           std::memcmp(&a.min, &b.min, sizeof(float)) == 0 && std::memcmp(&a.max, &b.max, sizeof(float)) == 0;
}

// A recording-like ring, wrapped: irregular sample spacing with repeated times, gaps of seconds,
// NaN values and NaN times here and there, raws over the whole 32-bit range.
void fillRealistic(DataBuffer& b, int points, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(0.0f, 0.0015f);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    float t = 0.0f;
    for (int i = 0; i < points; ++i) {
        if (i % 40000 == 39999)
            t += 5.0f; // a gap
        else if (i % 17 != 0)
            t += jitter(rng); // every 17th point repeats the time before it
        float value = 40.0f * std::sin(t * 0.3f) + noise(rng);
        if (i % 1009 == 0)
            value = kNaN;
        const uint32_t raw = i % 3 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(i % 4096);
        const float time = i % 50021 == 50020 ? kNaN : t;
        b.addDataPoint({raw, value, time});
    }
}

struct Query {
    float from, to;
    int factor, maxPoints;
};

// Long windows, short ones, a start that is not on a run boundary, a budget that sets the factor and
// one that does not (no limit, or the largest budget there is: every point), a factor too small to be split up.
const Query kQueries[] = {
    {-kInf, kInf, 1, 480},    {-kInf, kInf, 1, 1600},   {-kInf, kInf, 7, 0},
    {12.37f, 251.9f, 1, 333}, {100.0f, 101.0f, 1, 400}, {-kInf, kInf, 3, 0},
    {30.0f, kInf, 5, 2000},   {-kInf, 90.0f, 64, 100},  {-kInf, kInf, 1, std::numeric_limits<int>::max()},
};

} // namespace

TEST(DataBufferWindows, LongWindowsAreExactlyThoseOfThePointByPointWalk)
{
    DataBuffer b(200000);
    fillRealistic(b, b.getMaxSize() + 70001, 7); // wrapped: both segments in play
    ASSERT_GT(b.getHead(), 0);
    for (const float offset : {0.0f, 2.5f}) {
        b.setOffset(offset);
        for (const Query& q : kQueries) {
            const DownsampledBuffer expected = walk(b, q.from, q.to, q.factor, q.maxPoints);
            const DownsampledBuffer got = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
            EXPECT_TRUE(sameBits(got, expected))
                << q.from << ".." << q.to << " factor " << q.factor << " max " << q.maxPoints << " offset " << offset
                << ": " << got.points.size() << " vs " << expected.points.size();
            // Read again: the kept copy gives the same bits.
            EXPECT_TRUE(sameBits(b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr), expected));
            EXPECT_TRUE(sameBits(b.getDownsampledBufferUnsafe(q.from, q.to, q.factor, q.maxPoints, nullptr), expected));
        }
    }
}

TEST(DataBufferWindows, PointsOutOfTimeOrderArePassedOverAsTheWalkDoes)
{
    // Times that go back inside a segment make the guard drop points, which moves every later run.
    DataBuffer b(100000);
    fillRealistic(b, 90000, 11);
    for (const int slot : {5000, 5001, 47000, 89990})
        b.setDataPointUnsafe(slot, 1.0e6f, 1.0f, 1); // later than the segment's last point
    for (const Query& q : kQueries) {
        const DownsampledBuffer expected = walk(b, q.from, q.to, q.factor, q.maxPoints);
        EXPECT_TRUE(sameBits(b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr), expected))
            << q.from << ".." << q.to << " factor " << q.factor;
    }
    // In the second segment of a wrapped ring, points earlier than its first one are dropped.
    DataBuffer w(50000);
    fillRealistic(w, w.getMaxSize() + 30000, 13);
    w.setDataPointUnsafe(20000, -5.0f, 1.0f, 1);
    for (const Query& q : kQueries)
        EXPECT_TRUE(sameBits(w.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr),
                             walk(w, q.from, q.to, q.factor, q.maxPoints)))
            << q.from << ".." << q.to << " factor " << q.factor;
}

TEST(DataBufferWindows, ScaledAndNormalisedReadsOfAKeptWindow)
{
    DataBuffer b(100000);
    fillRealistic(b, 100000, 3);
    const DownsampledBuffer plain = walk(b, -kInf, kInf, 1, 500);
    // Plain first, so the scaled and normalised reads find the window kept.
    ASSERT_TRUE(sameBits(b.getDownsampledBuffer(-kInf, kInf, 1, 500, nullptr), plain));
    const DownsampledBuffer scaled = b.getScaledDownsampledBuffer(-kInf, kInf, 1, 500, 0.5f, 3.0f, nullptr);
    ASSERT_EQ(scaled.points.size(), plain.points.size());
    for (size_t i = 0; i < plain.points.size(); ++i) {
        const float v = plain.points[i].value * 0.5f + 3.0f;
        EXPECT_TRUE(std::memcmp(&scaled.points[i].value, &v, sizeof v) == 0) << i;
        EXPECT_EQ(scaled.points[i].raw, truncToU32(static_cast<float>(plain.points[i].raw) * 0.5f) + 3u) << i;
    }
    const DownsampledBuffer normalised = b.getNormalizedBuffer(-kInf, kInf, 1, 500, -50.0f, 50.0f, nullptr);
    ASSERT_EQ(normalised.points.size(), plain.points.size());
    EXPECT_EQ(normalised.min, -50.0f);
    for (size_t i = 0; i < plain.points.size(); i += 37) {
        const float v = (plain.points[i].value + 50.0f) / 100.0f;
        EXPECT_TRUE(std::memcmp(&normalised.points[i].value, &v, sizeof v) == 0) << i;
    }
    // The kept window itself was not changed by the scaling or the normalising.
    EXPECT_TRUE(sameBits(b.getDownsampledBuffer(-kInf, kInf, 1, 500, nullptr), plain));
}

TEST(DataBufferWindows, KeptWindowNeverOutlivesAChange)
{
    // Each step changes what the same read must return; a kept window from before the step would
    // return the old points.
    DataBuffer b(100000);
    DataBuffer other(100000);
    fillRealistic(b, 99000, 5);
    fillRealistic(other, 99000, 6);
    Query q{-kInf, kInf, 1, 400};
    DownsampledBuffer before = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
    ASSERT_FALSE(before.points.empty());
    auto expectChanged = [&](const std::string& step) {
        const DownsampledBuffer now = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
        EXPECT_TRUE(sameBits(now, walk(b, q.from, q.to, q.factor, q.maxPoints))) << step;
        EXPECT_FALSE(sameBits(now, before)) << step << ": the old window came back";
        before = now;
    };
    const float last = b.getDataPointAt(-1.0f, nullptr).time;
    for (int i = 1; i <= 2000; ++i)
        b.addDataPoint({7, 1000.0f, last + i * 0.001f});
    expectChanged("new data");
    // A point rewritten in place, as the loader and the expression computation write.
    const int slot = (b.getHead() + 50000) % b.getMaxSize();
    float t = 0;
    b.getDataPointUnsafe(slot, &t, nullptr, nullptr);
    b.setDataPointUnsafe(slot, t, 1.0e9f, 1);
    expectChanged("a point rewritten");
    b.setOffset(10.0f);
    expectChanged("display offset");
    q.maxPoints = 401;
    expectChanged("plot width");
    q.from = 20.0f;
    expectChanged("window");
    // Data appended and then as many points overwritten: the same size, head and tail as a read
    // before, other points.
    for (int i = 0; i < b.getMaxSize(); ++i)
        b.addDataPoint({1, static_cast<float>(i % 100), 0.001f * i});
    before = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
    for (int i = 0; i < b.getMaxSize(); ++i)
        b.addDataPoint({2, static_cast<float>(i % 50), 0.001f * i});
    expectChanged("the ring overwritten round to the same slots");
    b.eraseBuffer();
    EXPECT_TRUE(b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr).points.empty()) << "cleared";
    fillRealistic(b, 99000, 5);
    before = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
    b.resizeTo(100000);
    EXPECT_TRUE(b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr).points.empty()) << "resized";
    // The loader's way: slots written directly, then size, head and tail set.
    DataPoint* slots = b.slotsUnsafe();
    for (int i = 0; i < 90000; ++i)
        slots[i] = {3, static_cast<float>(i % 7), 0.002f * i};
    b.setSizeUnsafe(90000);
    b.setHeadUnsafe(0);
    b.setTailUnsafe(90000);
    b.updateLastDataPoint();
    const DownsampledBuffer loaded = b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr);
    EXPECT_TRUE(sameBits(loaded, walk(b, q.from, q.to, q.factor, q.maxPoints))) << "loaded";
    EXPECT_FALSE(loaded.points.empty());
    // Two windows of one buffer (one signal in two graphs) are both kept and neither leaks into the other.
    const DownsampledBuffer wide = b.getDownsampledBuffer(-kInf, kInf, 1, 900, nullptr);
    const DownsampledBuffer narrow = b.getDownsampledBuffer(-kInf, kInf, 1, 300, nullptr);
    EXPECT_TRUE(sameBits(b.getDownsampledBuffer(-kInf, kInf, 1, 900, nullptr), wide));
    EXPECT_TRUE(sameBits(b.getDownsampledBuffer(-kInf, kInf, 1, 300, nullptr), narrow));
    EXPECT_TRUE(sameBits(narrow, walk(b, -kInf, kInf, 1, 300)));
    EXPECT_TRUE(sameBits(other.getDownsampledBuffer(-kInf, kInf, 1, 300, nullptr), walk(other, -kInf, kInf, 1, 300)));
}

TEST(DataBufferWindows, WindowsOfArrivingDataStayExact)
{
    // Live data: a few points arrive between two reads of the same graph, round the ring several
    // times, while the windows follow the newest point, stay put, or span everything.
    DataBuffer b(60000);
    const int capacity = b.getMaxSize();
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> burst(1, 700);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    float t = 0.0f;
    long appended = 0;
    auto arrive = [&](int k) {
        for (int i = 0; i < k; ++i, ++appended) {
            t += appended % 13 == 0 ? 0.0f : 0.001f; // some repeated times
            const float value = appended % 997 == 0 ? kNaN : std::sin(t) * 10.0f + noise(rng);
            b.addDataPoint({static_cast<uint32_t>(rng()), value, t});
        }
    };
    arrive(40000);
    for (int step = 0; step < 400; ++step) {
        arrive(burst(rng));
        if (step == 150)
            b.setOffset(1.25f);
        if (step == 200) {
            // Out of time order: from here the windows are summed whole again, still exactly.
            b.addDataPoint({1, 1.0f, t - 100.0f});
        }
        if (step == 260) {
            b.eraseBuffer(); // emptied: counted afresh, in order again
            arrive(45000);
        }
        const float newest = t + b.getOffset();
        // Two graphs read the buffer every frame; now and then a third one evicts a kept window.
        std::vector<Query> queries = {{-kInf, kInf, 1, 311}, {newest - 30.0f, newest, 1, 400}};
        if (step % 37 == 0)
            queries.push_back({5.0f, 40.0f, 1, 97});
        if (step % 53 == 0)
            queries.push_back({-kInf, kInf, 1, 1000});
        for (const Query& q : queries) {
            const DownsampledBuffer expected = walk(b, q.from, q.to, q.factor, q.maxPoints);
            ASSERT_TRUE(sameBits(b.getDownsampledBuffer(q.from, q.to, q.factor, q.maxPoints, nullptr), expected))
                << "step " << step << " window " << q.from << ".." << q.to << " max " << q.maxPoints << " after "
                << appended << " appends, capacity " << capacity;
        }
    }
    EXPECT_GT(appended, 3L * capacity) << "the ring went round several times";

    // Emptied and filled again with as many points in time order: the same append numbers, other points.
    DataBuffer c(60000);
    auto refill = [&](float scale) {
        c.eraseBuffer();
        for (int i = 0; i < 50000; ++i)
            c.addDataPoint({static_cast<uint32_t>(i), scale * (i % 100), 0.001f * i});
    };
    refill(1.0f);
    const DownsampledBuffer first = c.getDownsampledBuffer(-kInf, kInf, 1, 300, nullptr);
    refill(2.0f);
    const DownsampledBuffer second = c.getDownsampledBuffer(-kInf, kInf, 1, 300, nullptr);
    EXPECT_TRUE(sameBits(second, walk(c, -kInf, kInf, 1, 300)));
    EXPECT_FALSE(sameBits(second, first)) << "the window of the emptied ring came back";
}
