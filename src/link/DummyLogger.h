#pragma once
// Output sink that writes the raw live stream to a record log: records back to back, each its 8-byte
// header and as many data bytes as its length byte says, nothing else in the file. One file is written
// per enabled period, "<folder>/dummy_data_<local time>.bin"; the writer thread owns the open file.
//
// Every record is tagged with the enabled period it was offered in, so a record always lands in the
// file of its own period: records still queued when the logger is disabled are written before that
// file closes, even when the logger is enabled again before the writer has caught up.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BlockingQueue.h"
#include "OutboundConnectionHandler.h"

class DummyLogger : public OutboundConnectionHandler {
public:
    // `folder` is created by the writer thread when it starts, when it does not exist.
    explicit DummyLogger(std::string folder = "data");
    ~DummyLogger() override;

    void enable() override;
    void disable() override;
    void spawnOutboundHandler() override;
    void enqueueData(const std::vector<unsigned char>& record) override;

    // Body of the writer thread.
    void run();

    // Path of the last record log that was closed, "" before the first.
    std::string getLastFileName();
    // Waits until `count` record logs have been closed since construction (the writer closes a file
    // once every record of its enabled period is on disk); false when the time-out passed first. Lets
    // the shut-down, and tests, know that a disabled logger's file is complete.
    bool waitForClosedFiles(uint64_t count, std::chrono::milliseconds timeout);
    // Records that were shorter than their header says (or than a header) and were therefore not logged.
    uint64_t getDroppedRecords() const { return droppedRecords.load(); }

private:
    struct QueuedRecord {
        uint64_t period;
        std::vector<unsigned char> bytes;
    };

    // "<folder>/dummy_data_<local time>" without the suffix; the time is taken now.
    std::string baseNameNow() const;
    // Writes every record of `period` and returns when that period is over and its records are all
    // written; a record of a later period met on the way is left in `carry`.
    void writePeriod(uint64_t period, const std::string& baseName, std::vector<QueuedRecord>& carry);
    bool periodOver(uint64_t period);

    std::string folder;
    BlockingQueue<QueuedRecord> queue;
    // Number of the current (or last) enabled period, 0 before the first; changed under the mutex.
    uint64_t period = 0;
    std::mutex closedMutex;
    std::condition_variable closedCondition;
    uint64_t closedFiles = 0;
    std::string lastFile;
    std::atomic<uint64_t> droppedRecords{0};
};
