#include "DummyLogger.h"
#include "FileTimeStamp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr long kPopTimeoutMs = 50;

// Opens "<base>.bin" for writing without replacing an existing file: a log started in the same second
// as an earlier one gets "_1", "_2", ... before the suffix. Returns null (and errno set) on failure.
std::FILE* openUnique(const std::string& base, std::string& path)
{
    for (int n = 0; n < 1000; ++n) {
        path = n == 0 ? base + ".bin" : base + "_" + std::to_string(n) + ".bin";
        if (std::FILE* f = std::fopen(path.c_str(), "wbx"))
            return f;
        if (errno != EEXIST)
            return nullptr;
    }
    errno = EEXIST;
    return nullptr;
}

} // namespace

DummyLogger::DummyLogger(std::string folder) : folder(std::move(folder)) {}

DummyLogger::~DummyLogger()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
    }
    condition.notify_all();
    if (thread.joinable())
        thread.join();
}

void DummyLogger::enable()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!enabled.load()) {
            enabled.store(true);
            ++period;
        }
    }
    condition.notify_all();
}

void DummyLogger::disable()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        enabled.store(false);
    }
    condition.notify_all();
}

void DummyLogger::spawnOutboundHandler()
{
    if (!thread.joinable())
        thread = std::thread(&DummyLogger::run, this);
}

void DummyLogger::enqueueData(const std::vector<unsigned char>& record)
{
    if (!enabled.load())
        return;
    // The test and the push are made under the mutex that disable() takes, so once the writer sees a
    // period ended, every record of that period is already in the queue.
    std::lock_guard<std::mutex> lock(mutex);
    if (enabled.load())
        queue.push(QueuedRecord{period, record});
}

std::string DummyLogger::getLastFileName()
{
    std::lock_guard<std::mutex> lock(closedMutex);
    return lastFile;
}

bool DummyLogger::waitForClosedFiles(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(closedMutex);
    return closedCondition.wait_for(lock, timeout, [&] { return closedFiles >= count; });
}

std::string DummyLogger::baseNameNow() const { return (fs::path(folder) / ("dummy_data_" + fileTimeStamp())).string(); }

bool DummyLogger::periodOver(uint64_t p)
{
    std::lock_guard<std::mutex> lock(mutex);
    return stopFlag.load() || !enabled.load() || period > p;
}

void DummyLogger::run()
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        std::error_code again;
        if (ec || !fs::is_directory(folder, again))
            std::fprintf(stderr, "%s: cannot create the record log folder: %s\n", folder.c_str(),
                         ec ? ec.message().c_str() : "not a folder");
    }
    uint64_t written = 0;
    std::vector<QueuedRecord> carry;
    for (;;) {
        // The name carries the time at which the writer began to wait for this period.
        const std::string base = baseNameNow();
        uint64_t next = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [&] { return stopFlag.load() || period > written; });
            // A period that began before the stop is still written out.
            if (period == written)
                return;
            next = written + 1;
        }
        writePeriod(next, base, carry);
        written = next;
    }
}

void DummyLogger::writePeriod(uint64_t p, const std::string& base, std::vector<QueuedRecord>& carry)
{
    std::string path;
    std::FILE* file = openUnique(base, path);
    if (!file)
        std::fprintf(stderr, "%s: cannot open the record log: %s\n", path.c_str(), std::strerror(errno));
    bool writeFailed = false;
    uint64_t dropped = 0;

    auto write = [&](const std::vector<unsigned char>& r) {
        // A record is its header and as many data bytes as its length byte says; one that holds fewer
        // would break the framing of every record after it, so it is left out.
        if (r.size() < 8 || r.size() < 8u + r[1]) {
            ++dropped;
            return;
        }
        if (!file || writeFailed)
            return;
        const size_t n = 8u + r[1];
        if (std::fwrite(r.data(), 1, n, file) != n) {
            std::fprintf(stderr, "%s: cannot write the record log: %s\n", path.c_str(), std::strerror(errno));
            writeFailed = true;
        }
    };

    bool done = false;
    if (!carry.empty()) {
        if (carry.front().period == p)
            write(carry.front().bytes);
        else
            done = true; // a later period already began, so this one had no records
        if (!done)
            carry.clear();
    }
    while (!done) {
        const bool over = periodOver(p);
        QueuedRecord r;
        try {
            // Once the period is over only what is already queued is taken.
            r = queue.pop(over ? 0 : kPopTimeoutMs);
        } catch (const QueueTimeoutException&) {
            if (over)
                break;
            continue;
        }
        if (r.period > p) {
            carry.push_back(std::move(r));
            break;
        }
        write(r.bytes);
    }

    if (file && std::fclose(file) != 0 && !writeFailed)
        std::fprintf(stderr, "%s: cannot write the record log: %s\n", path.c_str(), std::strerror(errno));
    if (dropped > 0) {
        droppedRecords.fetch_add(dropped);
        std::fprintf(stderr, "%s: %llu records shorter than their length byte says were left out\n", path.c_str(),
                     static_cast<unsigned long long>(dropped));
    }
    {
        std::lock_guard<std::mutex> lock(closedMutex);
        ++closedFiles;
        lastFile = file ? path : "";
    }
    closedCondition.notify_all();
}
