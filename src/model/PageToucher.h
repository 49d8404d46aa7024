#pragma once
// Backs and touches the pages of ring storage on a thread of its own, ahead of the appends that
// will write there.
//
// On the virtual machines this runs on, the program's first access to a page costs several
// microseconds even after the kernel has backed it (the host maps the page for the guest then),
// and a fault on a page not backed yet costs twice that. A producer appending to hundreds of rings
// in turn meets a fresh page every 341 points of each, so on a store's first pass through its rings
// these first accesses took a third of the live path or more. Any thread of the process can pay
// them: this one does, while the producer carries on with the pages already touched.
//
// Each owner (a ring) has one Stretch: the producer raises its target, the worker moves `touched`
// up to it. Owners are served a couple of pages at a time in turn rather than one whole stretch
// after the other: a producer appending to many rings in turn needs the next page of each at about
// the same time, so a worker that falls behind is then behind by a page everywhere rather than by
// whole stretches on the rings it has not reached yet.
//
// Lifetime: the owner calls forget() before it unmaps or remaps the memory or destroys the Stretch.
// forget() takes the Stretch out of the queue and waits while the worker serves it, so the worker
// never reads memory that is gone. The worker takes no lock but its own, so forget() may be called
// with the owner's lock held.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

class PageToucher {
public:
    struct Stretch {
        char* base = nullptr;
        // Byte offsets from `base`. The owner sets `touched` to where the worker should start before
        // its first request, then only raises `target`; the worker then alone moves `touched`.
        std::atomic<size_t> touched{0};
        std::atomic<size_t> target{0};
        bool queued = false; // guarded by the toucher's mutex
    };

    PageToucher();
    ~PageToucher();
    PageToucher(const PageToucher&) = delete;
    PageToucher& operator=(const PageToucher&) = delete;

    // The process's toucher, started on first use; null in the race-detector build, where its reads
    // of pages an owner may already be writing would be reported (the owners then back their pages
    // themselves).
    static PageToucher* shared();

    // Queues `s` (once) to have [touched, target) backed and one byte of each page read. The worker
    // may read a page the owner is writing: the read changes nothing the owner stores.
    void request(Stretch* s);
    // After this returns, the worker no longer reads s's memory nor writes `s`, until the next request.
    void forget(Stretch* s);
    // Owners queued or being served (for tests).
    size_t pending();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;   // the worker waits for requests here
    std::condition_variable served; // forget() waits here for the Stretch being served
    std::deque<Stretch*> queue;
    Stretch* serving = nullptr;
    bool servingForgotten = false; // its owner called forget() while it was served
    bool idle = false;
    bool stopping = false;
    std::thread worker; // last: started once the members it uses exist
};
