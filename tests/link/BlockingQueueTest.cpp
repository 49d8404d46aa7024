/*
 * Checks the order, time-out and thread hand-over of BlockingQueue. pop takes its time-out in
 * milliseconds and throws QueueTimeoutException when nothing arrives in that time. Tests that wait
 * for another thread allow a minute, so a slow machine does not fail them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "BlockingQueue.h"

using Record = std::vector<uint8_t>;

TEST(BlockingQueue, ElementsLeaveInPushOrder)
{
    BlockingQueue<Record> q;
    q.push({'A'});
    q.push({'B'});
    q.push({'C'});
    EXPECT_EQ(q.pop(50), Record{'A'});
    EXPECT_EQ(q.pop(50), Record{'B'});
    EXPECT_EQ(q.pop(50), Record{'C'});
    EXPECT_EQ(q.size(), 0u);
}

TEST(BlockingQueue, EmptyPopTimesOutAfterItsTimeout)
{
    BlockingQueue<Record> q;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(q.pop(50), QueueTimeoutException);
    // Only the lower bound is checked, since a loaded machine may wake the thread late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(BlockingQueue, PushFromAnotherThreadWakesAWaitingPop)
{
    BlockingQueue<Record> q;
    std::thread producer([&] { q.push({1, 2, 3}); });
    // The time-out is far longer than the push takes: the pop must return the element, not time out.
    EXPECT_EQ(q.pop(60000), (Record{1, 2, 3}));
    producer.join();
}

TEST(BlockingQueue, ManyProducersLoseNothing)
{
    BlockingQueue<Record> q;
    constexpr int kPerProducer = 5000;
    std::vector<std::thread> producers;
    for (uint8_t p = 0; p < 4; ++p)
        producers.emplace_back([&q, p] {
            // Byte 0 names the producer and byte 1 holds the low 8 bits of its counter, so i = 256
            // is sent as 0.
            for (int i = 0; i < kPerProducer; ++i)
                q.push({p, static_cast<uint8_t>(i & 0xFF)});
        });
    std::vector<int> counts(4, 0);
    for (int n = 0; n < 4 * kPerProducer; ++n) {
        Record r = q.pop(60000);
        const int p = r[0];
        // Each producer's records keep their order.
        EXPECT_EQ(r[1], static_cast<uint8_t>(counts[p] & 0xFF));
        ++counts[p];
    }
    for (auto& t : producers)
        t.join();
    for (int c : counts)
        EXPECT_EQ(c, kPerProducer);
    // All 20000 elements have been taken, so one more would be a duplicate.
    EXPECT_THROW(q.pop(1), QueueTimeoutException);
}
