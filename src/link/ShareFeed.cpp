/*
 * Turns the records of one ring into compressed batches published in the order they were cut. The
 * cutter hands each uncompressed batch to queue(), which numbers it and appends it to jobs; the
 * deflating threads take jobs from the front, compress them without holding a lock and pass them
 * to finish(), which holds back those that are early. jobsMutex guards the waiting jobs and
 * publishMutex the finished ones, and neither is taken while the other is held.
 */
#include "ShareFeed.h"

#include <algorithm>

#include "Deflater.h"

namespace {
constexpr size_t kMostDeflaters = 4;

size_t deflatersFor(size_t asked)
{
    if (asked > 0)
        return asked;
    // hardware_concurrency() may return 0 when the count is unknown; the clamp then still gives
    // one thread. 6 processors give 3 threads, 16 give 8, cut to 4.
    const size_t processors = std::thread::hardware_concurrency();
    return std::clamp<size_t>(processors / 2, 1, kMostDeflaters);
}
} // namespace

ShareFeed::ShareFeed(size_t recordsKept, BatchRing::Limits kept, size_t deflaters, BatchRing::Limits waiting)
    : ring(std::make_shared<RecordRing>(recordsKept)), batches(std::make_shared<BatchRing>(kept)),
      deflaterThreads(deflatersFor(deflaters)), waiting(waiting),
      cutter([this](Packet& packet) { return queue(packet); }, ring, BatchCompressor::Output::Uncompressed)
{
}

ShareFeed::~ShareFeed() { stop(); }

void ShareFeed::start()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    if (started)
        return;
    // Never cleared again, so a feed that was started and then stopped cannot be started anew.
    started = true;
    for (size_t i = 0; i < deflaterThreads; ++i)
        deflaters.emplace_back(&ShareFeed::runDeflater, this);
    cutter.start();
}

void ShareFeed::stop()
{
    std::lock_guard<std::mutex> lock(lifecycleMutex);
    {
        std::lock_guard<std::mutex> jobsLock(jobsMutex);
        // Set under the mutex the deflaters wait with; otherwise one that has just tested the
        // condition could fall asleep after the notify, and the join below would hang.
        stopping = true;
    }
    jobsWaiting.notify_all();
    cutter.stop();
    for (std::thread& t : deflaters)
        if (t.joinable())
            t.join();
}

std::unique_ptr<BatchForwarder> ShareFeed::makeForwarder(BatchForwarder::Sender sender) const
{
    return std::make_unique<BatchForwarder>(std::move(sender), batches, ring);
}

BatchCompressor::SendResult ShareFeed::queue(Packet& uncompressed)
{
    const auto now = BatchRing::Clock::now();
    std::vector<Job> late; // dropped, settled after the lock
    {
        std::lock_guard<std::mutex> lock(jobsMutex);
        if (stopping)
            return BatchCompressor::SendResult::NoLink;
        jobs.push_back(Job{nextOrder++, cutter.currentSpan(), std::move(uncompressed.payload), false, now});
        // Counted by capacity, the memory really held; each removal has to subtract the same sum.
        jobsBytes += jobs.back().bytes.capacity() + BatchRing::kBatchOverhead;
        // The deflating threads fell behind the bound: the oldest waiting batches go, the newest stays.
        while (jobs.size() > 1 &&
               (jobsBytes > waiting.bytes || jobs.size() > waiting.batches || now - jobs.front().cut > waiting.age)) {
            jobsBytes -= jobs.front().bytes.capacity() + BatchRing::kBatchOverhead;
            late.push_back(std::move(jobs.front()));
            jobs.pop_front();
        }
    }
    jobsWaiting.notify_one();
    for (Job& job : late) {
        waitedOut.fetch_add(job.span.records);
        dropReport.add(job.span.records);
        // Settled as a failed batch, so the batches cut after it are still published in order.
        job.bytes.clear();
        job.ok = false;
        finish(std::move(job));
    }
    return BatchCompressor::SendResult::Sent;
}

void ShareFeed::runDeflater()
{
    Deflater deflater;
    std::vector<uint8_t> out;
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(jobsMutex);
            jobsWaiting.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
            jobsBytes -= job.bytes.capacity() + BatchRing::kBatchOverhead;
        }
        job.ok = deflater.compress(job.bytes.data(), job.bytes.size(), out);
        // out is left with the uncompressed buffer, whose storage the next compression can reuse.
        job.bytes.swap(out);
        finish(std::move(job));
    }
}

void ShareFeed::finish(Job job)
{
    std::lock_guard<std::mutex> lock(publishMutex);
    finished.emplace(job.order, std::move(job));
    // With 5 next to publish, finished batches 6 and 7 stay in the map; once 5 arrives, all three
    // leave in one pass. A failed batch advances the number too, or those after it would wait
    // forever.
    for (auto it = finished.begin(); it != finished.end() && it->first == nextToPublish; it = finished.erase(it)) {
        ++nextToPublish;
        // Compression fails only for lack of memory; that batch is dropped (an empty payload would be
        // ignored by every reader anyway).
        if (!it->second.ok)
            continue;
        const BatchCompressor::Span& span = it->second.span;
        published_.fetch_add(1); // counted before any client can have it
        batches->publish(span.first, span.end, span.records, Packet{KELM_COMPRESSED_DATA, std::move(it->second.bytes)},
                         BatchRing::Clock::now());
    }
}
