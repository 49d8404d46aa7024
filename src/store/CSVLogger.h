#pragma once
// Live CSV recorder: at most once every 10 ms of store time a row of every recorded signal's latest
// live value is queued by the producer that entered the record; a thread of its own appends the rows
// to a gzip CSV file "data/data_<local time>.csv.gz".
//
// Locking. `mutex` guards the flags, the queue, the recorded signal list and the file name; producers
// take it only when a row is due (a relaxed pre-check keeps the common call lock-free), and they read
// the signals' samples under the store mutex first (store mutex -> `mutex`), since the interface may
// add buffers to those signals meanwhile. `fileMutex` guards the gzip stream: the writer takes the
// queued rows under `mutex`, then formats and compresses them under `fileMutex` alone, so producers
// never wait for the disk. Order: `fileMutex` -> `mutex`; nobody takes the store mutex while holding
// either.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataPoint.h"

class DataStore;
class SimpleDataSignal;

class CSVLogger {
public:
    explicit CSVLogger(DataStore* store);
    ~CSVLogger();
    CSVLogger(const CSVLogger&) = delete;
    CSVLogger& operator=(const CSVLogger&) = delete;

    void spawnLogger();
    // Ends the writer thread: rows still queued are written, then the file is closed.
    void stop();
    void enable();
    void disable();
    bool isEnabled() const;
    void loadDBCSignals();
    void setDBCsLoaded(bool loaded);
    // Offers the store clock in seconds; queues a row when 10 ms have passed since the last one.
    void logPoints(float seconds);
    std::string getFileName() const;
    int64_t getLoggedSize() const;
    bool isCSVOpen() const;
    void closeAndSaveCurrentFile();
    void closeAndDeleteCurrentFile();

    // The text of one CSV row time and one value, as the file holds them.
    static void appendTime(std::string& out, float seconds);
    static void appendValue(std::string& out, const DataPoint& p, bool bitmap, bool sixDigits);

private:
    struct Column {
        std::string name;
        SimpleDataSignal* signal;
        bool sixDigits; // "Lat" and "Lon" carry positions: 6 significant digits instead of 3
    };
    using Columns = std::shared_ptr<const std::vector<Column>>;
    struct Batch {
        Columns columns;
        std::vector<float> times;
        std::vector<std::vector<DataPoint>> points; // per column, one per row
    };

    void run();
    void resetLogger();
    void closeCurrentFile(bool remove);
    // Under fileMutex: opens a new file; false (reported) when it cannot be created.
    bool openFile(const std::vector<Column>& columns);
    // Under fileMutex: formats and writes the rows into the open file.
    void writeBatch(const std::vector<Column>& columns, const Batch& batch);
    // Under fileMutex.
    void closeFile();
    void takeBatch(Batch& out);

    DataStore* store;

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> enabled{true};
    std::atomic<bool> dbcsLoaded{false};
    bool stopRequested = false;
    std::atomic<bool> writerAlive{false};                            // false before spawn and once the writer has ended
    Columns columns = std::make_shared<const std::vector<Column>>(); // ascending byte order of the names
    Batch pending;
    float lastLoggedTime;
    std::atomic<float> lastLoggedHint; // copy of lastLoggedTime for the lock-free pre-check
    std::string fileName;
    uint64_t generation = 0; // bumped by every close: rows taken before it belong to the closed file

    mutable std::mutex fileMutex;
    void* file = nullptr; // gzFile
    bool headerWritten = false;
    Columns headerColumns;    // the list the open file's header names
    bool writeFailed = false; // a failed write is reported once per file
    std::atomic<bool> open{false};
    std::atomic<int64_t> bytesWritten{0}; // uncompressed position of the open file
    int64_t loggedSize = 0;               // final size of the file closed by the writer's end

    std::thread writer;
    std::once_flag stopOnce;
};
