/*
 * Holds a sliding window of immutable shared packets, appended at the back and trimmed from the
 * front under one mutex, while readers address them by an index that outlives the trimming.
 */
#include "BatchRing.h"

BatchRing::BatchRing(Limits limits) : limits_(limits) {}

void BatchRing::publish(uint64_t firstRecord, uint64_t end, uint32_t records, Packet packet, Clock::time_point now)
{
    auto shared = std::make_shared<const Packet>(std::move(packet));
    {
        std::lock_guard<std::mutex> guard(mutex);
        held.push_back(Batch{firstRecord, end, carried, records, std::move(shared), now});
        bytes += costOf(held.back());
        carried += records;
        ++published;
        // A reader that still sends a batch let go here holds its own reference to the packet.
        while (held.size() > 1 &&
               (bytes > limits_.bytes || held.size() > limits_.batches || now - held.front().published > limits_.age)) {
            bytes -= costOf(held.front());
            held.pop_front();
            // Keeps held[index - first] right: after three pops, batch 3 is held[0].
            ++first;
        }
    }
    changed.notify_all();
}

void BatchRing::waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline)
{
    changed.wait_until(lock, deadline);
}

void BatchRing::wait(std::unique_lock<std::mutex>& lock) { changed.wait(lock); }

void BatchRing::wakeAll()
{
    {
        // Taking the mutex lets a reader that tested its flag under the lock reach its wait before
        // the notify.
        std::lock_guard<std::mutex> guard(mutex);
    }
    changed.notify_all();
}
