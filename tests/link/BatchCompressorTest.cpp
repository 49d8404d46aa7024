/*
 * Tests how BatchCompressor gathers queued records into packets and what it does when the link is
 * busy or gone. Each test passes a FakeLink's sender to a compressor, starts it, queues records
 * and waits until the link has seen packets or offers. The sender runs while the test thread reads
 * the results, so FakeLink guards its state with a mutex. The link is declared before the
 * compressor because the sender points into it.
 */
#include <gtest/gtest.h>

#include <condition_variable>

#include "BatchCompressor.h"
#include "ShareTestSupport.h"

using namespace sharetest;
using Result = BatchCompressor::SendResult;

namespace {

// Stands in for a link: keeps the packets, or answers busy or no link as the test says.
struct FakeLink {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Packet> packets;
    std::vector<std::chrono::steady_clock::time_point> times;
    Result answer = Result::Sent;
    size_t offers = 0;

    BatchCompressor::Sender sender()
    {
        return [this](Packet& p) {
            std::lock_guard<std::mutex> lock(m);
            ++offers;
            // The packet is moved from only when it is taken; after Busy it is still whole and can
            // be offered again. packets and times grow together, so equal indexes match.
            if (answer == Result::Sent) {
                packets.push_back(std::move(p));
                times.push_back(std::chrono::steady_clock::now());
                changed.notify_all();
            }
            return answer;
        };
    }
    void setAnswer(Result r)
    {
        std::lock_guard<std::mutex> lock(m);
        answer = r;
    }
    size_t offerCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return offers;
    }
    bool waitForPackets(size_t n)
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers packets that came before the wait began as well as spurious
        // wake-ups. False means the deadline passed.
        return changed.wait_for(lock, linktest::kDeadline, [&] { return packets.size() >= n; });
    }
    std::vector<Bytes> records()
    {
        std::lock_guard<std::mutex> lock(m);
        std::vector<Bytes> out;
        for (const Packet& p : packets)
            for (Bytes& r : unpack(p))
                out.push_back(std::move(r));
        return out;
    }
};

} // namespace

TEST(BatchCompressor, FullBatchLeavesAtOnceAndAPartOneAfterThePopTimeout)
{
    FakeLink out;
    BatchCompressor compressor(out.sender());
    compressor.start();
    for (uint32_t i = 0; i < 350; ++i)
        compressor.enqueueData(record(i));
    // The compressor may take the last record slightly before this reading; the 50 ms allowance
    // below covers that.
    const auto lastQueued = std::chrono::steady_clock::now();
    ASSERT_TRUE(out.waitForPackets(2));

    // Declared after the compressor, so the mutex is free again before the compressor is
    // destroyed.
    std::lock_guard<std::mutex> lock(out.m);
    ASSERT_EQ(out.packets.size(), 2u);
    const std::vector<Bytes> first = unpack(out.packets[0]), second = unpack(out.packets[1]);
    ASSERT_EQ(first.size(), 200u);
    ASSERT_EQ(second.size(), 150u);
    for (uint32_t i = 0; i < 350; ++i)
        EXPECT_EQ(i < 200 ? first[i] : second[i - 200], record(i)) << i;
    // The 150 waited for the queue to stay empty for the pop time-out.
    EXPECT_GE(out.times[1] - lastQueued, BatchCompressor::kPopTimeout - 50ms);
}

TEST(BatchCompressor, RecordsThatCannotTravelInABatchAreDroppedAndCounted)
{
    FakeLink out;
    BatchCompressor compressor(out.sender());
    compressor.start();
    Bytes cutShort = record(3);
    cutShort.pop_back(); // 15 bytes with a length byte of 8
    Bytes padded = record(4, 3);
    padded.resize(16); // a 3-byte record padded to 16 bytes
    // Four of these cannot travel: the one with 65 data bytes, the cut one, the padded one and the
    // 3-byte one. Data lengths 0 and 64 are the accepted extremes.
    const std::vector<Bytes> offered = {record(0), record(1, 64), record(2, 65),  cutShort,
                                        padded,    record(5, 0),  Bytes{1, 2, 3}, record(6)};
    for (const Bytes& r : offered)
        compressor.enqueueData(r);
    ASSERT_TRUE(out.waitForPackets(1));
    EXPECT_EQ(out.records(), (std::vector<Bytes>{record(0), record(1, 64), record(5, 0), record(6)}));
    EXPECT_EQ(compressor.droppedRecords(), 4u);
}

TEST(BatchCompressor, LongestRecordsFillABatchExactly)
{
    FakeLink out;
    BatchCompressor compressor(out.sender());
    compressor.start();
    // Each record takes 8 + 64 = 72 bytes, so 200 of them make 14400, and the 201st needs a second
    // packet.
    for (uint32_t i = 0; i < 201; ++i)
        compressor.enqueueData(record(i, 64));
    ASSERT_TRUE(out.waitForPackets(2));
    std::lock_guard<std::mutex> lock(out.m);
    EXPECT_EQ(unpack(out.packets[0]).size(), 200u);
    EXPECT_EQ(unpack(out.packets[1]).size(), 1u);
}

TEST(BatchCompressor, StalledReaderKeepsOnlyTheNewestRecords)
{
    FakeLink out;
    // Busy before the start, so no packet leaves while the queue overflows.
    out.setAnswer(Result::Busy);
    constexpr size_t kLimit = 1000;
    BatchCompressor compressor(out.sender(), kLimit);
    compressor.start();
    constexpr uint32_t kOffered = 20000;
    for (uint32_t i = 0; i < kOffered; ++i)
        compressor.enqueueData(record(i));
    out.setAnswer(Result::Sent);
    // The newest record is never the one given up, so the arrival of time 19999 shows that the
    // backlog is through.
    ASSERT_TRUE(eventually([&] {
        const auto r = out.records();
        return !r.empty() && timeOf(r.back()) == kOffered - 1;
    }));
    const std::vector<Bytes> received = out.records();
    // At most one batch held back while the reader stalled, plus what the bounded queue kept.
    EXPECT_LE(received.size(), kLimit + RecordBatch::kMaxRecords);
    // Each record is either received or counted as dropped: with at most 1200 received, at least
    // 18800 were dropped.
    EXPECT_EQ(received.size() + compressor.droppedRecords(), kOffered);
    // Strictly rising times rule out duplicates as well as reordering.
    for (size_t i = 1; i < received.size(); ++i)
        ASSERT_LT(timeOf(received[i - 1]), timeOf(received[i]));
}

TEST(BatchCompressor, BatchWithoutLinkIsDroppedAndStopEndsABusyWait)
{
    FakeLink out;
    out.setAnswer(Result::NoLink);
    BatchCompressor compressor(out.sender());
    compressor.start();
    for (uint32_t i = 0; i < 200; ++i)
        compressor.enqueueData(record(i));
    // The full batch is offered once and given up, so the next 200 records form a new one.
    ASSERT_TRUE(eventually([&] { return out.offerCount() == 1; }));
    out.setAnswer(Result::Busy);
    for (uint32_t i = 0; i < 200; ++i)
        compressor.enqueueData(record(i));
    // One offer belongs to the first batch, so more than three means at least three for the busy
    // one.
    ASSERT_TRUE(eventually([&] { return out.offerCount() > 3; })) << "a busy link is asked again";
    compressor.stop(); // returns although the link never takes the batch
    EXPECT_FALSE(compressor.isRunning());
    compressor.enqueueData(record(1));
    compressor.start(); // no second life
    EXPECT_FALSE(compressor.isRunning());
    EXPECT_TRUE(out.records().empty());
    EXPECT_EQ(compressor.sentBatches(), 0u);
}
