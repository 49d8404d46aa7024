#pragma once
// A bound on how long one step of a test may run, for the few tests whose fault is slowness itself: a parse
// that turned quadratic again gives the right answer, minutes later. Without a bound such a test fails only
// through ctest's time-out of the whole program, after 300 s. The step is watched from a thread of its own; when
// it is still running at the bound, the program ends at once with a failure that names the step.
//
// The bound must stay generous (a loaded two-core machine, a sanitizer build): the slowness it is there to catch
// is many times longer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class TimeBound {
public:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int kSlowBuild = 4;
#else
    static constexpr int kSlowBuild = 1;
#endif
    // For parsing a document of a few hundred thousand values: under a second at a load of 50 on eight cores,
    // where the quadratic parse of 200,000 values takes a minute and more, and of 500,000 values ten.
    static constexpr std::chrono::seconds kParseBound{20 * kSlowBuild};

    TimeBound(std::string step, std::chrono::seconds bound) : step(std::move(step))
    {
        watcher = std::thread([this, bound] {
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, bound, [this] { return done; }))
                return;
            // On standard output too: the step may be writing into a capture of standard error.
            for (FILE* to : {stdout, stderr}) {
                std::fprintf(to, "Failure: %s is still running after %lld s\n", this->step.c_str(),
                             static_cast<long long>(bound.count()));
                std::fflush(to);
            }
            std::_Exit(1);
        });
    }
    ~TimeBound()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        watcher.join();
    }
    TimeBound(const TimeBound&) = delete;
    TimeBound& operator=(const TimeBound&) = delete;

private:
    std::string step;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread watcher;
};
