#pragma once
// The launcher download that the update notice starts: one thread of the shell's own, which runs the download
// and reports its percentage, its result and that it has finished. The result is stored before the done
// flag, so whoever has seen isDone() reads the final result.
//
// The thread is owned: join() (and the destructor) wait for it. Whoever owns what the download uses (the
// controller) aborts the transfer first and joins before releasing it.
#include <atomic>
#include <functional>
#include <thread>

class LauncherDownloadTask {
public:
    // Runs the download with a progress callable (percent) and returns whether it succeeded.
    using Download = std::function<bool(std::function<void(int)>)>;

    LauncherDownloadTask() = default;
    ~LauncherDownloadTask();
    LauncherDownloadTask(const LauncherDownloadTask&) = delete;
    LauncherDownloadTask& operator=(const LauncherDownloadTask&) = delete;

    // Starts a download unless one is running: progress 0, done and succeeded false. Returns whether it started.
    bool start(Download download);
    bool isRunning() const { return active.load(); }
    int getProgress() const { return progress.load(); }
    bool isDone() const { return done.load(); }
    // Meaningful once isDone() was true.
    bool hasSucceeded() const { return succeeded.load(); }
    // The result was taken: the done flag clears (the thread has ended, or ends without touching anything).
    void clearDone() { done.store(false); }
    void join();

private:
    std::thread thread;
    std::atomic<bool> active{false};
    std::atomic<int> progress{0};
    std::atomic<bool> done{false};
    std::atomic<bool> succeeded{false};
};
