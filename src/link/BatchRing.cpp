#include "BatchRing.h"

BatchRing::BatchRing(size_t capacity) : slots(capacity == 0 ? 1 : capacity), batches(slots) {}

void BatchRing::publish(uint64_t first, uint64_t end, uint32_t records, Packet packet)
{
    auto shared = std::make_shared<const Packet>(std::move(packet));
    std::shared_ptr<const Packet> replaced; // released after the lock
    {
        std::lock_guard<std::mutex> guard(mutex);
        Batch& b = batches[published % slots];
        replaced = std::move(b.packet);
        b.first = first;
        b.end = end;
        b.carried = carried;
        b.records = records;
        b.packet = std::move(shared);
        carried += records;
        ++published;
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
        std::lock_guard<std::mutex> guard(mutex);
    }
    changed.notify_all();
}
