#include "PageToucher.h"

#include <algorithm>

#include "MappedMemory.h"

namespace {

// Pages served per turn of an owner.
constexpr size_t PAGES_PER_TURN = 2;

} // namespace

PageToucher::PageToucher() : worker([this] { run(); }) {}

PageToucher::~PageToucher()
{
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (Stretch* s : queue)
            s->queued = false;
        queue.clear();
    }
    wake.notify_one();
    worker.join();
}

PageToucher* PageToucher::shared()
{
#if defined(__SANITIZE_THREAD__)
    return nullptr;
#else
    // Never destroyed: rings held by objects of static lifetime may still forget their stretches
    // while the program exits. The worker then waits on its empty queue until the process ends.
    static PageToucher* const toucher = new PageToucher();
    return toucher;
#endif
}

void PageToucher::request(Stretch* s)
{
    bool wasIdle = false;
    {
        std::lock_guard lock(mutex);
        if (s->queued || stopping)
            return;
        s->queued = true;
        queue.push_back(s);
        wasIdle = idle;
    }
    if (wasIdle)
        wake.notify_one();
}

void PageToucher::forget(Stretch* s)
{
    std::unique_lock lock(mutex);
    if (s->queued) {
        queue.erase(std::find(queue.begin(), queue.end(), s));
        s->queued = false;
    }
    if (serving == s)
        servingForgotten = true;
    served.wait(lock, [&] { return serving != s; });
}

size_t PageToucher::pending()
{
    std::lock_guard lock(mutex);
    return queue.size() + (serving ? 1 : 0);
}

void PageToucher::run()
{
    const size_t page = systemPageSize();
    std::unique_lock lock(mutex);
    for (;;) {
        idle = true;
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        idle = false;
        if (stopping)
            return;
        Stretch* s = queue.front();
        queue.pop_front();
        s->queued = false;
        serving = s;
        // Served unlocked: the producers queue their requests meanwhile, and only a forget() of this
        // stretch waits for it.
        lock.unlock();
        const size_t from = s->touched.load(std::memory_order_relaxed);
        const size_t to =
            std::min(s->target.load(std::memory_order_acquire), from / page * page + PAGES_PER_TURN * page);
        if (from < to) {
            prefault(s->base + from, to - from);
            for (size_t p = from; p < to; p = p / page * page + page)
                (void)*reinterpret_cast<const volatile char*>(s->base + p);
            s->touched.store(to, std::memory_order_release);
        }
        lock.lock();
        // Back in turn while its target lies further, unless its owner forgot it meanwhile.
        if (!servingForgotten && !stopping && !s->queued &&
            s->target.load(std::memory_order_relaxed) > s->touched.load(std::memory_order_relaxed)) {
            s->queued = true;
            queue.push_back(s);
        }
        servingForgotten = false;
        serving = nullptr;
        served.notify_all();
    }
}
