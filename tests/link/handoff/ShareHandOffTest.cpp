// The hand-off from an input to the share's clients: the producer fills one ring, so clients that stall
// cost the producer neither a wait, a wake-up nor an allocation, and they hold no more than the newest
// records. A share's clients read batches that one compressor cut and deflated once for all of them, so
// the producer wakes that compressor at most twice a batch and the compression does not grow with the
// number of clients either. Allocations are counted per thread by this program's own
// operator new (the reason this test has an executable of its own).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "BatchCompressor.h"
#include "RecordRing.h"
#include "ShareFeed.h"
#include "link/ShareTestSupport.h"

namespace {
thread_local size_t allocations = 0;
}

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace sharetest;

namespace {

// A client whose link stays busy until released, then keeps what arrives.
struct StallingClient : StallableLink {
    BatchCompressor compressor;

    StallingClient(std::atomic<bool>& stalled, std::shared_ptr<RecordRing> ring)
        : StallableLink(stalled), compressor([this](Packet& p) { return send(p); }, std::move(ring))
    {
    }
};

// A share client: forwards the feed's batches through a link that stays busy until released.
struct ForwardingClient : StallableLink {
    std::unique_ptr<BatchForwarder> forwarder;

    ForwardingClient(std::atomic<bool>& stalled, const ShareFeed& feed)
        : StallableLink(stalled), forwarder(feed.makeForwarder([this](Packet& p) { return send(p); }))
    {
    }
};

} // namespace

// One client or three hundred, stalled after their first batch: the producer's pushes allocate nothing and
// wake only the share's compressor, at most twice per batch; every batch is compressed once; once released,
// each client receives its first batch and then the newest batches kept, in order, and counts the rest as
// drops.
TEST(ShareHandOff, ClientsShareOneCompressionAndCostTheProducerTheSameWhateverTheirNumber)
{
    constexpr size_t kBatchesKept = 5;
    constexpr uint32_t kOffered = 5000;
    std::vector<Bytes> offered;
    for (uint32_t i = 0; i < kOffered; ++i)
        offered.push_back(record(i));
    for (const size_t clientCount : {size_t{1}, size_t{300}}) {
        SCOPED_TRACE(clientCount);
        ShareFeed feed(kOffered,
                       BatchRing::Limits{.batches = kBatchesKept}); // the compressor never falls the whole ring behind
        feed.start();
        std::atomic<bool> stalled{true};
        std::vector<std::unique_ptr<ForwardingClient>> clients;
        for (size_t i = 0; i < clientCount; ++i) {
            clients.push_back(std::make_unique<ForwardingClient>(stalled, feed));
            clients.back()->forwarder->start();
        }
        for (uint32_t i = 0; i < RecordBatch::kMaxRecords; ++i)
            feed.push(offered[i].data(), offered[i].size());
        ASSERT_TRUE(eventually([&] {
            for (auto& c : clients)
                if (c->offers.load() == 0)
                    return false;
            return true;
        }));

        const size_t allocationsBefore = allocations;
        const uint64_t wakeUpsBefore = feed.records().wakeUps();
        for (uint32_t i = RecordBatch::kMaxRecords; i < kOffered; ++i)
            feed.push(offered[i].data(), offered[i].size());
        EXPECT_EQ(allocations - allocationsBefore, 0u) << "the hand-off allocates nothing, whatever the clients do";
        EXPECT_LE(feed.records().wakeUps() - wakeUpsBefore, 2 * (kOffered / RecordBatch::kMaxRecords))
            << "the producer wakes the one compressor, not the clients";
        ASSERT_TRUE(eventually([&] { return feed.compressedBatches() == kOffered / RecordBatch::kMaxRecords; }));

        stalled.store(false);
        for (auto& c : clients) {
            ASSERT_TRUE(eventually([&] {
                const auto r = c->received();
                return !r.empty() && timeOf(r.back()) == kOffered - 1;
            }));
            const std::vector<Bytes> got = c->received();
            // The first batch, held in the stalled send, then the newest batches kept.
            EXPECT_LE(got.size(), (kBatchesKept + 1) * RecordBatch::kMaxRecords);
            EXPECT_EQ(got.size() + c->forwarder->droppedRecords(), kOffered);
            for (size_t i = 1; i < got.size(); ++i)
                ASSERT_LT(timeOf(got[i - 1]), timeOf(got[i]));
            EXPECT_EQ(c->forwarder->ownBatches(), 0u) << "a client that was there from the start compresses nothing";
        }
        EXPECT_EQ(feed.compressedBatches(), kOffered / RecordBatch::kMaxRecords) << "each batch is compressed once";
        for (auto& c : clients)
            c->forwarder->stop();
        feed.stop();
    }
}

TEST(ShareHandOff, StalledClientsCostTheProducerNothingAndHoldOnlyTheNewestRecords)
{
    constexpr size_t kCapacity = 1000, kClients = 300;
    constexpr uint32_t kOffered = 5000;
    auto ring = std::make_shared<RecordRing>(kCapacity);
    std::atomic<bool> stalled{true};
    std::vector<std::unique_ptr<StallingClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<StallingClient>(stalled, ring));
        clients.back()->compressor.start();
    }
    std::vector<Bytes> offered;
    for (uint32_t i = 0; i < kOffered; ++i)
        offered.push_back(record(i));

    // A first full batch reaches every client, whose link then stays busy.
    for (uint32_t i = 0; i < RecordBatch::kMaxRecords; ++i)
        ring->push(offered[i].data(), offered[i].size());
    ASSERT_TRUE(eventually([&] {
        for (auto& c : clients)
            if (c->offers.load() == 0)
                return false;
        return true;
    }));
    const size_t allocationsBefore = allocations;
    const uint64_t wakeUpsBefore = ring->wakeUps();
    for (uint32_t i = RecordBatch::kMaxRecords; i < kOffered; ++i)
        ring->push(offered[i].data(), offered[i].size());
    EXPECT_EQ(allocations - allocationsBefore, 0u) << "the hand-off allocates nothing, whatever the clients do";
    EXPECT_EQ(ring->wakeUps() - wakeUpsBefore, 0u) << "a client stuck in its send is not woken for records";

    stalled.store(false);
    for (auto& c : clients) {
        ASSERT_TRUE(eventually([&] {
            const auto r = c->received();
            return !r.empty() && timeOf(r.back()) == kOffered - 1;
        }));
        const std::vector<Bytes> got = c->received();
        // The batch held in the stalled send, then the newest records the ring kept.
        EXPECT_LE(got.size(), kCapacity + RecordBatch::kMaxRecords);
        EXPECT_EQ(got.size() + c->compressor.droppedRecords(), kOffered);
        for (size_t i = 1; i < got.size(); ++i)
            ASSERT_LT(timeOf(got[i - 1]), timeOf(got[i]));
    }
    for (auto& c : clients)
        c->compressor.stop();
}
