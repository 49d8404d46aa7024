/*
 * Runs one download at a time on an owned thread and publishes its percentage, result and
 * completion through atomics.
 */
#include "LauncherDownloadTask.h"

LauncherDownloadTask::~LauncherDownloadTask() { join(); }

bool LauncherDownloadTask::start(Download download)
{
    if (!download || active.load())
        return false;
    join(); // the previous download has finished; its thread is reaped here
    progress.store(0);
    succeeded.store(false);
    done.store(false);
    // Set before the thread exists; set later, it could overwrite a quick download's false and
    // block further starts.
    active.store(true);
    thread = std::thread([this, download = std::move(download)] {
        const bool ok = download([this](int percent) { progress.store(percent); });
        succeeded.store(ok);
        done.store(true);
        active.store(false);
    });
    return true;
}

void LauncherDownloadTask::join()
{
    if (thread.joinable())
        thread.join();
}
