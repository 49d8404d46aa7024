#pragma once
// A line on standard error when a share loses records, so that a loss never goes unseen; the status strip
// shows the total (SocketServer::droppedRecords). While records keep being lost the line comes at most
// every kInterval, with what was lost since the last line, so a client that stays behind does not flood
// the log.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class DropReport {
public:
    static constexpr std::chrono::seconds kInterval{10};
    using Clock = std::chrono::steady_clock;

    explicit DropReport(std::string what) : what(std::move(what)) {}

    // Counts `records` lost at `now`; writes the line when the last one is kInterval old (or there was none).
    void add(uint64_t records, Clock::time_point now = Clock::now());
    // Lines written so far; for tests.
    uint64_t lines() const;

private:
    const std::string what;
    mutable std::mutex mutex;
    uint64_t total = 0;
    uint64_t unreported = 0;
    uint64_t written = 0;
    Clock::time_point lastLine{};
};
