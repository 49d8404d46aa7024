#include "BatchForwarder.h"

#include <algorithm>

#include "Deflater.h"
#include "RecordBatch.h"

namespace {
// How long a forwarder whose link is busy waits before offering the batch again, at first and at most.
constexpr std::chrono::milliseconds kFirstBusyPause{1};
constexpr std::chrono::milliseconds kLongestBusyPause{50};
} // namespace

BatchForwarder::BatchForwarder(Sender sender, std::shared_ptr<BatchRing> batches, std::shared_ptr<RecordRing> records)
    : sender(std::move(sender)), batches(std::move(batches)), records(std::move(records))
{
}

BatchForwarder::~BatchForwarder() { stop(); }

void BatchForwarder::start()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (stopped || thread.joinable())
        return;
    {
        // The batch count first: every batch published before it covers only records older than the
        // record head read next, so none of the records pushed from now on is missed.
        auto batchLock = batches->lock();
        nextBatch = batches->head(batchLock);
        expectedCarried = batches->carriedSoFar(batchLock);
    }
    {
        auto recordLock = records->lock();
        joined = records->head(recordLock);
    }
    running.store(true);
    thread = std::thread(&BatchForwarder::run, this);
}

void BatchForwarder::stop()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    stopped = true;
    running.store(false);
    batches->wakeAll();
    if (thread.joinable())
        thread.join();
}

void BatchForwarder::run()
{
    while (running.load()) {
        BatchRing::Batch batch;
        uint64_t lost = 0;
        {
            auto lock = batches->lock();
            while (running.load() && nextBatch >= batches->head(lock))
                batches->wait(lock);
            if (!running.load())
                return;
            const uint64_t oldest = batches->oldest(lock);
            if (nextBatch < oldest) {
                // Lapped while the link was busy: the batches in between are gone.
                const uint64_t carried = batches->at(lock, oldest).carried;
                if (carried > expectedCarried)
                    lost = carried - expectedCarried;
                nextBatch = oldest;
            }
            batch = batches->at(lock, nextBatch++);
        }
        if (lost > 0) {
            dropped.fetch_add(lost, std::memory_order_relaxed);
            dropReport.add(lost); // written outside the ring's lock: the deflaters publish under it
        }
        expectedCarried = batch.carried + batch.records;
        if (batch.end <= joined)
            continue; // all of it arrived before this client joined
        Packet packet;
        if (batch.first < joined) {
            if (!makeOwnBatch(batch.end, packet))
                continue;
        } else {
            packet = *batch.packet;
        }
        send(packet);
    }
}

bool BatchForwarder::makeOwnBatch(uint64_t end, Packet& packet)
{
    std::vector<uint8_t> bytes;
    std::vector<size_t> sizes;
    uint64_t next = joined;
    {
        auto lock = records->lock();
        dropped.fetch_add(records->catchUp(lock, next), std::memory_order_relaxed);
        if (next < end)
            records->copy(lock, next, static_cast<size_t>(end - next), bytes, sizes);
    }
    // A part of a published batch always fits one batch; records that cannot travel were counted as
    // drops by the share's compressor already.
    RecordBatch batch;
    const uint8_t* record = bytes.data();
    for (const size_t size : sizes) {
        if (size > RecordRing::kSlotSize)
            continue;
        if (RecordBatch::isBatchable(record, size) && batch.hasRoomFor(size))
            batch.append(record, size);
        record += size;
    }
    if (batch.count() == 0)
        return false;
    Deflater deflater;
    packet = Packet{KELM_COMPRESSED_DATA, {}};
    if (!deflater.compress(batch.data(), batch.size(), packet.payload))
        return false;
    own.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void BatchForwarder::send(Packet& packet)
{
    auto pause = kFirstBusyPause;
    while (running.load()) {
        switch (sender(packet)) {
        case BatchCompressor::SendResult::Sent: sent.fetch_add(1, std::memory_order_relaxed); return;
        case BatchCompressor::SendResult::NoLink: return;
        case BatchCompressor::SendResult::Busy: {
            // The link's queue is full: wait for the peer a while (longer each time), or until the next
            // batch is published or the forwarder stops.
            auto lock = batches->lock();
            if (!running.load())
                return;
            batches->waitUntil(lock, BatchRing::Clock::now() + pause);
            pause = std::min(pause * 2, kLongestBusyPause);
            break;
        }
        }
    }
}
