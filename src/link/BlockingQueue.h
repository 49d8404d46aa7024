#pragma once
// Unbounded first-in, first-out queue between one or more producers and a worker thread.
// A push never waits (the live path must not stall on a slow sink); a pop waits at most its time-out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "QueueTimeoutException.h"

template <typename T>
class BlockingQueue {
public:
    void push(const T& element)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            elements.push_back(element);
        }
        notEmpty.notify_one();
    }

    // Oldest element; throws QueueTimeoutException when the queue stayed empty for timeoutMs.
    T pop(long timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!notEmpty.wait_until(lock, deadline, [this] { return !elements.empty(); }))
            throw QueueTimeoutException();
        T element = std::move(elements.front());
        elements.pop_front();
        return element;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return elements.size();
    }

private:
    mutable std::mutex mutex;
    std::condition_variable notEmpty;
    std::deque<T> elements;
};
