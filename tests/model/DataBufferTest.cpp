/*
 * Checks a ring of timed points: appending until it wraps, searching by time, cutting windows out
 * of it, and averaging, scaling or normalising those windows. A point holds a raw value, a value
 * and a time. Reads take times shifted by the buffer's offset and may name a second buffer, whose
 * values then replace time as the x position, through an index that the first buffer builds and
 * keeps. The last two tests append and read from two threads at once; the others use one thread
 * and results that can be counted by hand.
 */
#include "DataBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Buffer with one point per second at times `times` (value = 10 * time, raw = time).
void fill(DataBuffer& b, std::initializer_list<float> times)
{
    for (float t : times)
        b.addDataPoint({static_cast<uint32_t>(t), 10.0f * t, t});
}

int total(const FragmentedBuffer& w) { return w.count1 + w.count2; }

} // namespace

// A point takes 12 bytes and storage is whole 4096-byte pages: 1 point gives 4096 / 12 = 341
// slots, and 3600 points need 43200 bytes, so 11 pages, 45056 / 12 = 3754. The largest request is
// held to the last whole page below 2^31 bytes, 2147479552 / 12 = 178956629.
TEST(DataBuffer, CapacityIsRoundedToWholePagesAndNeverOverflows)
{
    struct Case {
        int points;
        int capacity;
    };
    // Sizes may come from a workspace or a DBC comment: nonsense gives an empty buffer, a huge size
    // the largest one whose byte count still fits a signed 32-bit integer.
    const Case cases[] = {{864000, 864256},
                          {3600, 3754},
                          {1, 341},
                          {0, 0},
                          {-5, 0},
                          {INT32_MIN, 0},
                          {std::numeric_limits<int>::max(), 178956629}};
    for (const Case& c : cases) {
        DataBuffer b(c.points);
        EXPECT_EQ(b.getMaxSize(), c.capacity) << c.points;
        EXPECT_TRUE(b.isEmpty());
    }
}

TEST(DataBuffer, AppendWithoutStorageDoesNothing)
{
    DataBuffer b(0);
    b.addDataPoint({1, 1.0f, 1.0f});
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getDataPointAt(1.0f, nullptr).value, 0.0f);
    EXPECT_EQ(total(b.getFullBuffer(nullptr)), 0);
    EXPECT_TRUE(b.getDownsampledBuffer(-kInf, kInf, 1, 0, nullptr).points.empty());
    EXPECT_THROW(b.getLastData(-1, nullptr), std::runtime_error);
}

TEST(DataBuffer, RingOverwritesOldestPointOnceFull)
{
    DataBuffer b(1);
    const int cap = b.getMaxSize();
    // One append more than the capacity of 341: the last point wraps into slot 0 and overwrites
    // the oldest.
    for (int i = 0; i <= cap; ++i)
        b.addDataPoint({static_cast<uint32_t>(i), float(i), float(i)});
    EXPECT_EQ(b.getSize(), cap);
    EXPECT_EQ(b.getHead(), 1);
    EXPECT_EQ(b.getTail(), 1);
    FragmentedBuffer w = b.getFullBuffer(nullptr);
    // The window comes in two parts, oldest first: slots 1 to 340, then the wrapped slot 0, which
    // base points at.
    EXPECT_EQ(w.count1, cap - 1);
    EXPECT_EQ(w.count2, 1);
    EXPECT_EQ(w.first->time, 1.0f); // the first point is gone
    EXPECT_EQ(w.base->time, float(cap));

    // The whole ring downsampled with factor 1 still ends with the newest point.
    DownsampledBuffer d = b.getDownsampledBuffer(-kInf, kInf, 1, 0, nullptr);
    ASSERT_EQ(d.points.size(), size_t(cap));
    EXPECT_EQ(d.points.front().time, 1.0f);
    EXPECT_EQ(d.points.back().time, float(cap));
}

TEST(DataBuffer, BinarySearchRounding)
{
    DataBuffer empty(10);
    EXPECT_EQ(empty.binarySearch(1.0f, ROUND_UP), empty.getHead());

    DataBuffer b(10);
    fill(b, {0, 1, 2});
    struct Case {
        float t;
        int down;
        int up;
    };
    // Between two points the mode picks the side; outside the stored times both modes give the
    // nearest end, and NaN gives the last slot.
    const Case cases[] = {
        {-1.0f, 0, 0}, {0.0f, 0, 0}, {0.5f, 0, 1}, {1.0f, 1, 1},
        {1.5f, 1, 2},  {2.0f, 2, 2}, {9.0f, 2, 2}, {std::nanf(""), 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.binarySearch(c.t, ROUND_DOWN), c.down) << c.t;
        EXPECT_EQ(b.binarySearch(c.t, ROUND_UP), c.up) << c.t;
        EXPECT_EQ(b.binarySearch(c.t, static_cast<RoundingMode>(7)), c.up) << "non-zero acts as up";
    }
}

TEST(DataBuffer, PointQueries)
{
    DataBuffer b(10);
    fill(b, {0, 1, 2});
    struct Case {
        const char* what;
        DataPoint (*query)(DataBuffer&);
        float expectedTime;
    };
    // getDataPointAt rounds up and getLastData rounds down, so 0.5 gives 1 and 0.
    // getPenultimateData steps one back from the point getLastData finds and stops at the first:
    // 1.5 finds 1 and returns 0, 0.5 finds 0 and stays there. In these rows -1 means the newest
    // point, while -2 is searched as a time and lands on the first.
    const Case cases[] = {
        {"at 0.5", [](DataBuffer& x) { return x.getDataPointAt(0.5f, nullptr); }, 1.0f},
        {"at 9", [](DataBuffer& x) { return x.getDataPointAt(9.0f, nullptr); }, 2.0f},
        {"at -1 is newest", [](DataBuffer& x) { return x.getDataPointAt(-1.0f, nullptr); }, 2.0f},
        {"last 0.5", [](DataBuffer& x) { return x.getLastData(0.5f, nullptr); }, 0.0f},
        {"last -1 newest", [](DataBuffer& x) { return x.getLastData(-1.0f, nullptr); }, 2.0f},
        {"last -2 searched", [](DataBuffer& x) { return x.getLastData(-2.0f, nullptr); }, 0.0f},
        {"penultimate 0.5", [](DataBuffer& x) { return x.getPenultimateData(0.5f, nullptr); }, 0.0f},
        {"penultimate 1.5", [](DataBuffer& x) { return x.getPenultimateData(1.5f, nullptr); }, 0.0f},
        {"penultimate 2", [](DataBuffer& x) { return x.getPenultimateData(2.0f, nullptr); }, 1.0f},
        {"penultimate -1", [](DataBuffer& x) { return x.getPenultimateData(-1.0f, nullptr); }, 1.0f},
    };
    for (const Case& c : cases) {
        DataPoint p = c.query(b);
        EXPECT_EQ(p.time, c.expectedTime) << c.what;
        EXPECT_EQ(p.value, 10.0f * c.expectedTime) << c.what;
    }

    DataBuffer one(10);
    EXPECT_THROW(one.getLastData(0, nullptr), std::runtime_error);
    fill(one, {4});
    EXPECT_EQ(one.getLastData(0, nullptr).time, 4.0f);
    try {
        one.getPenultimateData(0, nullptr);
        FAIL() << "expected a throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Buffer too small");
    }
}

TEST(DataBuffer, OffsetMovesDisplayTimesButNotStoredOnes)
{
    DataBuffer b(10);
    fill(b, {1, 2});
    // The offset is added on the way out and taken off on the way in: a query at 6 finds the point
    // stored at 1.
    b.setOffset(5.0f);
    DataPoint p = b.getDataPointAt(6.0f, nullptr);
    EXPECT_EQ(p.time, 6.0f);
    EXPECT_EQ(p.value, 10.0f);

    DownsampledBuffer d = b.getDownsampledBuffer(6.0f, 7.0f, 1, 0, nullptr);
    ASSERT_EQ(d.points.size(), 2u);
    EXPECT_EQ(d.points[0].time, 6.0f);
    EXPECT_EQ(d.points[1].time, 7.0f);

    FragmentedBuffer w = b.getDataBuffer(6.0f, 7.0f, nullptr);
    ASSERT_EQ(total(w), 1);
    EXPECT_EQ(w.first->time, 1.0f); // zero-copy windows hand out stored times

    FragmentedBuffer tail = b.getDataBuffer(6.0f, nullptr);
    EXPECT_EQ(total(tail), 1); // the end point is not part of a zero-copy window
}

TEST(DataBuffer, DownsamplingRunsStartAtMultiplesOfTheFactor)
{
    DataBuffer b(100);
    for (int i = 0; i < 30; ++i)
        b.addDataPoint({static_cast<uint32_t>(i * 2), float(i), float(i)});
    // Window from slot 7 to slot 25 (19 points): slot 7 is passed over, runs 8-11, 12-15, 16-19,
    // 20-23 are averaged and the trailing 24-25 dropped.
    DownsampledBuffer d = b.getDownsampledBuffer(7.0f, 25.0f, 4, 0, nullptr);
    ASSERT_EQ(d.points.size(), 4u);
    EXPECT_FLOAT_EQ(d.points[0].time, 9.5f);
    EXPECT_FLOAT_EQ(d.points[0].value, 9.5f);
    // Raw values are averaged like the others: (16 + 18 + 20 + 22) / 4 = 19 for slots 8 to 11.
    EXPECT_EQ(d.points[0].raw, 19u);
    EXPECT_FLOAT_EQ(d.points[3].time, 21.5f);
    EXPECT_EQ(d.min, 0.0f);
    EXPECT_EQ(d.max, 0.0f);

    EXPECT_TRUE(b.getDownsampledBuffer(0, 30, 0, 0, nullptr).points.empty());
    EXPECT_TRUE(b.getDownsampledBuffer(0, 30, -3, 0, nullptr).points.empty());
}

TEST(DataBuffer, MaxPointsBoundsTheOutput)
{
    struct Case {
        int points;
        int maxPoints;
        size_t expected;
    };
    // The factor grows to the whole quotient of points and limit: 2001 / 1000 = 2 gives 1000 pairs
    // and drops the odd point, but 1500 / 1000 = 1 leaves all 1500, so the output can pass the
    // limit, though it stays under twice its size. A limit of 0 means none.
    const Case cases[] = {{100000, 1000, 1000}, {1500, 1000, 1500}, {2001, 1000, 1000}, {500, 0, 500}};
    for (const Case& c : cases) {
        DataBuffer b(c.points);
        for (int i = 0; i < c.points; ++i)
            b.addDataPoint({0, 1.0f, float(i)});
        EXPECT_EQ(b.getDownsampledBuffer(-kInf, kInf, 1, c.maxPoints, nullptr).points.size(), c.expected)
            << c.points << " points, limit " << c.maxPoints;
    }
}

TEST(DataBuffer, ScalingAndNormalising)
{
    DataBuffer b(10);
    b.addDataPoint({3, 3.0f, 0.0f});
    b.addDataPoint({3, 3.0f, 1.0f});

    DownsampledBuffer s = b.getScaledDownsampledBuffer(-kInf, kInf, 1, 0, 2.0f, 1.5f, nullptr);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[0].value, 7.5f);
    EXPECT_EQ(s.points[0].raw, 7u); // trunc(3 * 2) + trunc(1.5)
    DataPoint sp = b.getScaledDataPointAt(0.0f, 2.0f, 1.5f, nullptr);
    EXPECT_EQ(sp.value, 7.5f);
    EXPECT_EQ(sp.raw, 7u);

    // Equal bounds ask for the range to be taken from the window. Here each value is 3, so the
    // result is 0 / 0.
    DownsampledBuffer flat = b.getNormalizedBuffer(-kInf, kInf, 1, 0, 5.0f, 5.0f, nullptr);
    EXPECT_TRUE(std::isnan(flat.points[0].value));
    EXPECT_EQ(flat.min, 3.0f);
    EXPECT_EQ(flat.max, 3.0f);

    // Distinct bounds are used as given, and returned, though the data reaches only 3: 3 / 10 =
    // 0.3.
    DownsampledBuffer given = b.getNormalizedBuffer(-kInf, kInf, 1, 0, 0.0f, 10.0f, nullptr);
    EXPECT_FLOAT_EQ(given.points[0].value, 0.3f);
    EXPECT_EQ(given.max, 10.0f);

    b.addDataPoint({0, 13.0f, 2.0f});
    DownsampledBuffer computed = b.getNormalizedBuffer(-kInf, kInf, 1, 0, 1.0f, 1.0f, nullptr);
    EXPECT_EQ(computed.min, 3.0f);
    EXPECT_EQ(computed.max, 13.0f);
    EXPECT_FLOAT_EQ(computed.points[2].value, 1.0f);
}

TEST(DataBuffer, EraseAndResize)
{
    DataBuffer b(10);
    fill(b, {1, 2});
    b.setColor({1, 0, 0, 1});
    b.setOffset(3.0f);
    // Erasing drops the points but keeps offset and colour; the resize below also resets the
    // offset and keeps the colour.
    b.eraseBuffer();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getLastPointUnsafe().time, 2.0f); // kept, but no read shows it
    EXPECT_EQ(b.getDataPointAt(-1, nullptr).value, 0.0f);
    EXPECT_EQ(total(b.getDataBuffer(0, 10, nullptr)), 0);
    EXPECT_THROW(b.getLastData(-1, nullptr), std::runtime_error);
    EXPECT_EQ(b.getOffset(), 3.0f);

    fill(b, {1});
    b.resizeTo(3600);
    EXPECT_EQ(b.getMaxSize(), 3754);
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.getOffset(), 0.0f);
    EXPECT_EQ(b.getColor(), (Color4{1, 0, 0, 1}));
}

TEST(DataBuffer, LoaderFillsExactCapacity)
{
    DataBuffer b(3);
    const int n = b.getMaxSize();
    for (int i = 0; i < n; ++i)
        b.setDataPointUnsafe(i, float(i), float(i), i);
    b.setDataPointUnsafe(n, 99.0f, 99.0f, 99); // beyond the ring: ignored
    b.setSizeUnsafe(n);
    b.setHeadUnsafe(0);
    // A tail one past the last slot is taken as slot 0, the form it has in a full ring.
    b.setTailUnsafe(n);
    // The newest point is held apart from the ring, so it must be refreshed once the slots and
    // markers are set, or a query at -1 would not see the loaded data.
    b.updateLastDataPoint();
    EXPECT_EQ(b.getTail(), 0);
    EXPECT_EQ(b.getDataPointAt(-1, nullptr).time, float(n - 1));
    EXPECT_EQ(b.getDataPointAt(0.5f, nullptr).time, 1.0f);
}

TEST(DataBuffer, IndexBufferFollowsTheReference)
{
    DataBuffer a(100); // reference: its values are the x positions
    DataBuffer s(100);
    for (int i = 0; i < 5; ++i) {
        a.addDataPoint({0, float(i * 10), float(i)});
        s.addDataPoint({static_cast<uint32_t>(i), float(i) + 0.5f, float(i) + 0.5f});
    }
    DataBuffer b(100);
    fill(b, {0, 1, 2, 3, 4});

    // s at 0.5 .. 3.5 pair with a at 0..3; s at 4.5 is the first point after a's newest.
    DownsampledBuffer d = s.getDownsampledBuffer(-kInf, kInf, 1, 0, &a);
    ASSERT_EQ(d.points.size(), 5u);
    // Times in the result are now the reference's values: s at 0.5 pairs with a at 0, whose value
    // is 0, and s at 4.5 with a at 4, whose value is 40.
    EXPECT_EQ(d.points[0].time, 0.0f);
    EXPECT_EQ(d.points[0].value, 0.5f);
    EXPECT_EQ(d.points[4].time, 40.0f);
    DataBuffer* built = s.getIndexBuffer();
    ASSERT_NE(built, nullptr);

    // With a reference, 20 is an x position: a holds 20 at time 2, which was paired with s at 2.5.
    EXPECT_EQ(s.getDataPointAt(20.0f, &a).value, 2.5f);
    EXPECT_EQ(s.getIndexBuffer(), built) << "same reference reuses the index";

    // Appends extend the index with the reference's value at the point's time.
    a.addDataPoint({0, 50.0f, 5.0f});
    // The append names no reference: s uses the one its index was built from. 4.9 lies between a
    // at 4 and a at 5 and takes the later value, 50, so a must have its point first.
    s.addDataPoint({5, 4.9f, 4.9f});
    EXPECT_EQ(s.getDataPointAt(-1.0f, &a).time, 50.0f);

    s.getDataPointAt(0.0f, &b);
    EXPECT_EQ(s.getIndexReference(), &b) << "another reference rebuilds";

    s.eraseBuffer();
    // Erasing empties the index but keeps it; resizing drops it.
    EXPECT_TRUE(s.getIndexBuffer()->isEmpty());
    s.resizeTo(10);
    EXPECT_EQ(s.getIndexBuffer(), nullptr);
}

// A producer appends (also through an index buffer) while a reader uses the locked queries and
// switches references, which rebuilds the index buffer the producer is extending.
TEST(DataBuffer, ConcurrentProducerAndLockedReader)
{
    // Each ring gets 2048 slots, so 20000 appends wrap it more than nine times.
    DataBuffer ref(2000);
    DataBuffer sig(2000);
    DataBuffer other(2000);
    fill(other, {0, 1});
    constexpr int kPoints = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kPoints; ++i) {
            const float t = float(i) * 0.001f;
            ref.addDataPoint({0, float(i), t});
            sig.addDataPoint({static_cast<uint32_t>(i), float(i), t});
        }
    });
    int reads = 0;
    while (reads < 300) {
        (void)sig.getDownsampledBuffer(0.0f, 1, 500, nullptr);
        (void)sig.getNormalizedBuffer(-kInf, kInf, 1, 200, 0, 0, nullptr);
        (void)sig.getDataPointAt(0.5f, nullptr);
        (void)sig.getDownsampledBuffer(-kInf, kInf, 1, 100, (reads % 2) ? &ref : &other);
        (void)sig.getDataPointAt(-1.0f, &ref);
        // Early reads may find no point, or only one, and these calls then throw; that is expected
        // here.
        try {
            (void)sig.getLastData(-1.0f, nullptr);
            (void)sig.getPenultimateData(0.3f, nullptr);
        } catch (const std::runtime_error&) {
        }
        ++reads;
    }
    producer.join();
    EXPECT_EQ(sig.getDataPointAt(-1.0f, nullptr).value, float(kPoints - 1));
}

// Two graphs draw A against B and B against A on two threads while both grow. Each read builds its
// index from a copy of the other buffer; no buffer's mutex is held while another signal's is taken,
// so the two orders can neither wait for each other nor make the race detector report an inversion.
TEST(DataBuffer, MutualIndexesKeepOneLockOrder)
{
    DataBuffer a(1000), b(1000);
    std::atomic<bool> go{false};
    // Each thread appends to its own buffer alone but reads through the other's, so each buffer is
    // at once written and used as a reference.
    auto reader = [&](DataBuffer& self, DataBuffer& reference) {
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
            const float t = float(i) * 0.01f;
            self.addDataPoint({0, float(i), t});
            (void)self.getDataPointAt(t, &reference);
            (void)self.getDownsampledBuffer(-kInf, kInf, 1, 100, &reference);
            // Alternating references make every read rebuild its index.
            (void)self.getDataPointAt(t, (i % 2) ? &reference : &self);
        }
    };
    std::thread first(reader, std::ref(a), std::ref(b));
    std::thread second(reader, std::ref(b), std::ref(a));
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(a.getDataPointAt(-1.0f, nullptr).value, 199.0f);
    EXPECT_EQ(b.getDataPointAt(-1.0f, nullptr).value, 199.0f);
}
