#pragma once
// Input that replays a record log as if the car were sending. The whole file is held in memory; while
// the client is enabled its replay thread hands the records one by one to the store and the sinks,
// spaced by the differences of their time stamps divided by the speed factor, and starts again from the
// first record after the last one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectionHandler.h"

class DummyClient : public ConnectionHandler {
public:
    explicit DummyClient(DataManager* dataManager);
    ~DummyClient() override;

    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type) override;
    void spawnHandler() override;
    void stop() override;
    void loadDummyData(std::string path) override;
    void unloadDummyData() override;
    void enable() override;
    void disable() override;
    void setDummySpeed(float factor) override;
    float getDummySpeed() override;
    void toJson(void* json) override;
    void loadFromJson(void* json) override;

    // Body of the replay thread.
    void run();

    bool isLoaded() const { return loaded.load(); }
    // Bytes that make up whole records; a tail cut short in its last record is not replayed.
    int64_t getLoadedSize();
    // Records handed on since construction; lets a caller see the replay advance.
    uint64_t getReplayedRecords() const { return replayed.load(); }

    // The wait in microseconds between two records whose time stamps differ by `gapMs` at the speed
    // `factor`: (1000 / factor) * gap in single precision, truncated. 0 (no wait) for a gap of 0 or less,
    // for a factor that is 0, negative or NaN, and for a wait that does not fit a signed 32-bit count.
    static int32_t waitMicros(int64_t gapMs, float factor);

private:
    // Ends the replay in progress: a load or an unload bumps it (under the mutex), and the replay
    // thread starts over.
    std::atomic<uint64_t> generation{0};
    // Private copy of the record log and the number of its bytes that form whole records.
    std::unique_ptr<uint8_t[]> data;
    int64_t size = 0;
    std::condition_variable replayCondition;
    std::mutex replayMutex;
    std::atomic<bool> loaded{false};
    std::atomic<float> speedFactor{1.0f};
    std::atomic<uint64_t> replayed{0};
};
