#pragma once
// A mutex for locks that are taken very often and almost never contended, like a sample buffer's,
// which the producer takes for every appended point. Taking and releasing it is one atomic
// operation each with no library call; a thread that finds it held spins briefly, then sleeps on
// a futex. States: 0 free, 1 held, 2 held and someone may be sleeping.
//
// Race-detector builds use std::mutex, whose hand-offs the detector understands.
#include <mutex>

#if defined(__SANITIZE_THREAD__)
using LightMutex = std::mutex;
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

class LightMutex {
public:
    LightMutex() = default;
    LightMutex(const LightMutex&) = delete;
    LightMutex& operator=(const LightMutex&) = delete;

    void lock()
    {
        int expected = 0;
        if (!state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            lockContended();
    }
    bool try_lock()
    {
        int expected = 0;
        return state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock()
    {
        if (state.exchange(0, std::memory_order_release) == 2)
            wake();
    }

private:
    void lockContended()
    {
        for (int spin = 0; spin < 100; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            int expected = 0;
            if (state.load(std::memory_order_relaxed) == 0 &&
                state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
                return;
        }
        // From here on the lock is taken in state 2, so that its release wakes the next sleeper.
        while (state.exchange(2, std::memory_order_acquire) != 0)
            syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    }
    void wake() { syscall(SYS_futex, reinterpret_cast<int*>(&state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

    std::atomic<int> state{0};
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
};
#endif
