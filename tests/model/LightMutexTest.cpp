// The buffers' light mutex: mutual exclusion under contention, through its sleeping path too.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "LightMutex.h"

TEST(LightMutex, ExcludesUnderContention)
{
    LightMutex mutex;
    long counter = 0; // plain on purpose: only the mutex keeps the increments apart
    volatile int spin = 0;
    constexpr int threads = 4, rounds = 20000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                if (t == 0 && i % 2 == 0) {
                    while (!mutex.try_lock()) {
                    }
                } else {
                    mutex.lock();
                }
                // Hold it for a while, so that the others run out of spinning and sleep.
                const long seen = counter;
                for (int k = 0; k < 200; ++k)
                    spin = spin + 1;
                counter = seen + 1;
                mutex.unlock();
            }
        });
    }
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(counter, long{threads} * rounds);
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}
