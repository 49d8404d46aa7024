#pragma once
// For tests of code that must refuse a FIFO without waiting for its writer. A blocking open() of a FIFO for
// reading returns only when a writer comes, so such a test would hang until ctest's time-out when the blocking
// open came back. A FifoUnblocker watches the FIFOs from a thread of its own: once the bound has passed, it
// opens and closes their writer end again and again until it is destroyed, so every open still waiting
// returns (its reader then sees an empty pipe) and the test runs on to its end. The FIFOs it had to let go are
// released(), which the test expects to be empty.
//
// A writer end opens without blocking only while a reader holds the FIFO, so a FIFO is released only when the
// code under test held it open at the bound: a refusal that opens without blocking, looks and closes again at
// once never is. Paths that are not FIFOs (a folder, a device) are passed over.
#include "TimeBound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FifoUnblocker {
public:
    // An open that does not wait takes microseconds; this leaves room for a loaded two-core machine and a
    // sanitizer build, and still fails a waiting open within a few seconds.
    static constexpr std::chrono::seconds kBound{2 * TimeBound::kSlowBuild};

    explicit FifoUnblocker(std::vector<std::string> paths, std::chrono::milliseconds bound = kBound)
        : paths(std::move(paths))
    {
        watcher = std::thread([this, bound] {
            std::unique_lock lock(mutex);
            if (cv.wait_for(lock, bound, [this] { return done; }))
                return;
            while (!done) {
                for (const std::string& path : this->paths)
                    releaseOnce(path);
                cv.wait_for(lock, std::chrono::milliseconds(10), [this] { return done; });
            }
        });
    }
    explicit FifoUnblocker(const std::string& path, std::chrono::milliseconds bound = kBound)
        : FifoUnblocker(std::vector<std::string>{path}, bound)
    {
    }
    ~FifoUnblocker()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        watcher.join();
    }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

    // The FIFOs that were held open at the bound and were let go by a writer. A waiting open returns while the
    // writer is still being closed: the lock waits for that, so a FIFO is listed as soon as its open returned.
    std::set<std::string> released() const
    {
        std::lock_guard lock(mutex);
        return releasedPaths;
    }

private:
    // Called with the lock held.
    void releaseOnce(const std::string& path)
    {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode))
            return;
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            return; // no reader holds it
        releasedPaths.insert(path);
        ::close(writer);
    }

    const std::vector<std::string> paths;
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::set<std::string> releasedPaths;
    std::thread watcher;
};
