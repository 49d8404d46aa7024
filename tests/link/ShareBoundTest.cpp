// What a share keeps for a lagging client is bounded by time and memory, not by a count of batches: a
// client that is only slower than a burst loses nothing; one that falls behind the bound loses the oldest
// records, counted and reported.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "BatchRing.h"
#include "DropReport.h"
#include "ShareFeed.h"
#include "ShareTestSupport.h"

using namespace sharetest;
using namespace std::chrono_literals;

namespace {

Packet payloadOf(size_t bytes) { return Packet{KELM_COMPRESSED_DATA, std::vector<uint8_t>(bytes, 0x55)}; }

// A share client whose link stays busy until released, then keeps every record it is given.
struct SlowClient {
    std::atomic<bool> stalled{true};
    StallableLink link{stalled};
    std::unique_ptr<BatchForwarder> forwarder; // last: its thread ends before the link goes

    explicit SlowClient(const ShareFeed& feed)
        : forwarder(feed.makeForwarder([this](Packet& p) { return link.send(p); }))
    {
    }
    std::vector<Bytes> received() { return link.received(); }
};

} // namespace

// The ring lets the oldest batches go once they are older than the age bound or take more than the byte
// bound; the newest batch always stays, whatever its size.
TEST(ShareBound, RingKeepsTheNewestBatchesWithinAgeAndBytes)
{
    const auto t0 = BatchRing::Clock::time_point{} + 1h;
    const size_t cost = 1000 + BatchRing::kBatchOverhead;
    const struct {
        const char* what;
        BatchRing::Limits limits;
        std::chrono::milliseconds step; // between publishes
        uint64_t expectedOldest;        // after 10 publishes
    } cases[] = {
        {"all within both", {30s, 64 << 20}, 1ms, 0},         {"bytes for four", {30s, 4 * cost}, 1ms, 6},
        {"bytes for less than one", {30s, 10}, 1ms, 9},       {"the last 2.5 s", {2500ms, 64 << 20}, 1s, 7},
        {"age exactly reached stays", {3s, 64 << 20}, 1s, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BatchRing ring(c.limits);
        for (uint64_t i = 0; i < 10; ++i)
            ring.publish(i * 200, (i + 1) * 200, 200, payloadOf(1000), t0 + i * c.step);
        auto lock = ring.lock();
        EXPECT_EQ(ring.head(lock), 10u);
        EXPECT_EQ(ring.oldest(lock), c.expectedOldest);
        EXPECT_EQ(ring.heldBytes(lock), (10 - c.expectedOldest) * cost);
        EXPECT_EQ(ring.carriedSoFar(lock), 2000u);
        for (uint64_t i = ring.oldest(lock); i < ring.head(lock); ++i) {
            EXPECT_EQ(ring.at(lock, i).first, i * 200);
            EXPECT_EQ(ring.at(lock, i).carried, i * 200);
        }
    }
}

// A burst of 1000 batches (200,000 records, far more than the 512 batches once kept) reaches a client
// whose link is busy all through it: with the default bound (30 s, 64 MiB) the client gets every record,
// in order, once released, and nothing is counted as lost.
TEST(ShareBound, AClientSlowerThanABurstLosesNothing)
{
    constexpr uint32_t kOffered = 200000;
    ShareFeed feed(kOffered); // the cutter is never lapped, however fast this loop pushes
    feed.start();
    SlowClient client(feed);
    client.forwarder->start();
    for (uint32_t i = 0; i < kOffered; ++i) {
        const Bytes r = record(i);
        feed.push(r.data(), r.size());
    }
    ASSERT_TRUE(eventually([&] { return feed.compressedBatches() == kOffered / RecordBatch::kMaxRecords; }, 60s));
    client.stalled.store(false);
    ASSERT_TRUE(eventually(
        [&] {
            const auto r = client.received();
            return !r.empty() && timeOf(r.back()) == kOffered - 1;
        },
        60s));
    const std::vector<Bytes> got = client.received();
    ASSERT_EQ(got.size(), kOffered);
    for (uint32_t i = 0; i < kOffered; ++i)
        ASSERT_EQ(timeOf(got[i]), i);
    EXPECT_EQ(client.forwarder->droppedRecords(), 0u);
    EXPECT_EQ(feed.droppedRecords(), 0u);
    client.forwarder->stop();
    feed.stop();
}

// Over the bound (here batches of 200 records take about 1 kB each, and the bound holds a few of them) a
// stalled client loses the oldest records: it then gets the newest in order, and every record it did not
// get is counted as its drop, and the loss is written to standard error.
TEST(ShareBound, AClientOverTheBoundLosesTheOldestCountedAndReported)
{
    constexpr uint32_t kOffered = 20000;
    ShareFeed feed(kOffered, BatchRing::Limits{.age = 30s, .bytes = 8 * 1024});
    feed.start();
    SlowClient client(feed);
    testing::internal::CaptureStderr();
    client.forwarder->start();
    for (uint32_t i = 0; i < kOffered; ++i) {
        const Bytes r = record(i);
        feed.push(r.data(), r.size());
    }
    ASSERT_TRUE(eventually([&] { return feed.compressedBatches() == kOffered / RecordBatch::kMaxRecords; }, 60s));
    client.stalled.store(false);
    ASSERT_TRUE(eventually([&] {
        const auto r = client.received();
        return !r.empty() && timeOf(r.back()) == kOffered - 1;
    }));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<Bytes> got = client.received();
    // The first batch (held in the stalled send) and the newest ones the bound kept.
    EXPECT_LT(got.size(), kOffered / 4);
    EXPECT_EQ(got.size() + client.forwarder->droppedRecords(), kOffered);
    EXPECT_EQ(feed.droppedRecords(), 0u) << "the share itself kept up";
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(timeOf(got[i - 1]), timeOf(got[i]));
    // The first loss is written at once (later ones at most every DropReport::kInterval).
    EXPECT_EQ(log.rfind("Warning: share server: a client fell behind the newest batches kept: ", 0), 0u) << log;
    client.forwarder->stop();
    feed.stop();
}

// When the deflating threads fall behind the bound, cut batches waiting for them go, oldest first, and the
// share counts their records and says so: every record offered is received or counted, once. The only
// deflating thread is held at publishing its first batch (the test holds the published ring), so the cut
// batches pile up behind it whatever the machine's speed.
TEST(ShareBound, BatchesWaitingForCompressionBeyondTheBoundAreCounted)
{
    constexpr uint32_t kOffered = 40000;
    ShareFeed feed(kOffered, BatchRing::Limits{}, 1, BatchRing::Limits{.batches = 1});
    feed.start();
    SlowClient client(feed);
    client.stalled.store(false);
    client.forwarder->start();
    testing::internal::CaptureStderr();
    {
        auto deflaterHeld = feed.published().lock();
        for (uint32_t i = 0; i < kOffered; ++i) {
            const Bytes r = record(i);
            feed.push(r.data(), r.size());
        }
        ASSERT_TRUE(eventually([&] { return feed.droppedRecords() > 0; }, 60s))
            << "three batches cut behind a held deflater, with room for one to wait";
    }
    ASSERT_TRUE(eventually(
        [&] {
            const auto r = client.received();
            return r.size() + client.forwarder->droppedRecords() + feed.droppedRecords() == kOffered;
        },
        60s));
    feed.stop(); // the cutter, which writes the drop line, has ended
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<Bytes> got = client.received();
    EXPECT_EQ(client.forwarder->droppedRecords(), 0u) << "the client kept up";
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_LT(timeOf(got[i - 1]), timeOf(got[i]));
    // The first loss is written at once.
    EXPECT_EQ(log.rfind("Warning: share server: batches waited for compression too long: ", 0), 0u) << log;
    client.forwarder->stop();
}

// The drop line comes at the first loss and then at most every kInterval, with what was lost since.
TEST(ShareBound, DropLinesAreSpacedAndCarryTheLossSinceTheLast)
{
    const auto t0 = DropReport::Clock::time_point{} + 1h;
    DropReport report("test share");
    testing::internal::CaptureStderr();
    report.add(0, t0);
    report.add(5, t0);
    report.add(7, t0 + 1s);
    report.add(1, t0 + DropReport::kInterval - 1ms);
    report.add(2, t0 + DropReport::kInterval);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report.lines(), 2u);
    EXPECT_EQ(log, "Warning: test share: 5 records lost (5 in all)\n"
                   "Warning: test share: 10 records lost (15 in all)\n");
}
