#pragma once
#include <atomic>
#include <cstdint>
#include <string>

class DataStore;

// Live CSV recorder: a row of every recorded signal's latest live value at most every 10 ms of
// store time, written by its own thread into a gzip CSV file.
class CSVLogger {
public:
    explicit CSVLogger(DataStore* store);
    ~CSVLogger();
    CSVLogger(const CSVLogger&) = delete;
    CSVLogger& operator=(const CSVLogger&) = delete;

    void spawnLogger();
    void stop();
    void enable();
    void disable();
    bool isEnabled() const;
    void loadDBCSignals();
    void setDBCsLoaded(bool loaded);
    void logPoints(float seconds);
    std::string getFileName() const;
    int64_t getLoggedSize() const;
    bool isCSVOpen() const;
    void closeAndSaveCurrentFile();
    void closeAndDeleteCurrentFile();

private:
    DataStore* store;
    std::atomic<bool> enabled{true};
    std::atomic<bool> dbcsLoaded{false};
};
