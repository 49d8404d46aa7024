#pragma once
// Keeps the store's lap times up to date from the lap-time server: its thread asks for the laps at
// once and then again one period (10 s) after each answer has been handled, and hands every lap of an
// answer to the data manager, which keeps one lap per id. An answer that cannot be read is reported on
// standard error; whatever goes wrong, the next turn simply asks again.
//
// Threads: its own fetch thread; enable, disable, isEnabled and stop from any thread. The mutex is held
// only around the two waits and the flag changes, never during a request, so stop waits for the
// thread alone. Each request has connect and total time-outs and is aborted by stop, so neither a dead
// server nor the program's exit can hang on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class DataManager;

class LapTimeHandler {
public:
    static constexpr const char* kDefaultHost = "https://laps.morvela.example";
    static constexpr const char* kPath = "/morvela/broadcast/php/downloadLap.php";
    // Bounds on one answer, far above a season's laps (about 100 bytes each): a longer body is refused whole
    // (the transfer ends when it passes the bound), and the store keeps at most kMaxLaps laps, those of the
    // highest ids, so today's laps stay whichever order the server lists them in.
    static constexpr size_t kMaxAnswerBytes = 2 * 1024 * 1024;
    static constexpr size_t kMaxLaps = 10000;

    // Only tests change these: their local server, its certificate, a short period and time-outs.
    struct TestSettings {
        std::string url = std::string(kDefaultHost) + kPath;
        std::string caFile;
        std::chrono::milliseconds period{10000};
        long connectTimeoutMs = 10000;
        long timeoutMs = 30000;
    };

    // Starts the fetch thread; the first request goes out at once. The data manager is not owned.
    explicit LapTimeHandler(DataManager* dataManager);
    LapTimeHandler(DataManager* dataManager, TestSettings settings);
    // The owner calls stop() first; a handler destroyed without it stops itself.
    ~LapTimeHandler();

    LapTimeHandler(const LapTimeHandler&) = delete;
    LapTimeHandler& operator=(const LapTimeHandler&) = delete;

    void enable();
    void disable();
    bool isEnabled() const { return enabled; }
    void stop();

    // Hands every lap of one status-200 answer body to the data manager, within the bounds above; a body it
    // cannot read or refuses is reported on standard error. *leftOut carries the number of laps the bound
    // left out from one answer to the next: a line on standard error says so when that number grows or
    // shrinks to another loss, so a server that lists the same old laps at every turn is reported once.
    // Static so that the parsing is tested without a thread or a server.
    static void addLapsFromAnswer(DataManager* dataManager, const std::string& body, size_t* leftOut);

private:
    void run();

    std::string URL;
    TestSettings settings;
    std::mutex mutex;
    std::atomic<bool> enabled{true};
    std::atomic<bool> stopFlag{false};
    std::condition_variable cv;
    std::thread thread;
    DataManager* dataManager;
    size_t lapsLeftOut = 0; // the fetch thread's only
};
