/*
 * Loads a record log into memory and plays it back from a thread of its own. Enabling, disabling,
 * loading, unloading and stopping change the shared state under one mutex and then signal a
 * condition variable, on which the thread sleeps until it is enabled and has at least one whole
 * record. It copies a record under the lock, hands the copy on without the lock and spins until
 * the next one is due. A generation counter tells it that the log was replaced in the meantime.
 */
#include "DummyClient.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Builds the little-endian value byte by byte, so neither the host's byte order nor the alignment
// of p matters.
uint32_t timestampAt(const uint8_t* p)
{
    return static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) | (static_cast<uint32_t>(p[6]) << 16) |
           (static_cast<uint32_t>(p[7]) << 24);
}

// Length of the leading part of `bytes` that consists of whole records. A header cut short, or one whose
// length byte reaches past the end, ends the usable part: nothing after it can be framed.
int64_t wholeRecordBytes(const uint8_t* bytes, int64_t size)
{
    int64_t offset = 0;
    while (size - offset >= 8) {
        // With 20 bytes and a first length byte of 5, the next header is at 0 + 8 + 5 = 13; the 7
        // bytes left cannot hold a header, so 13 is returned.
        const int64_t next = offset + 8 + bytes[offset + 1];
        if (next > size)
            break;
        offset = next;
    }
    return offset;
}

} // namespace

DummyClient::DummyClient(DataManager* dataManager) : ConnectionHandler(dataManager) {}

DummyClient::~DummyClient() { stop(); }

void DummyClient::sendData(const uint8_t*, uint16_t, Kelm_MessageType) {}

void DummyClient::spawnHandler()
{
    if (!thread.joinable())
        thread = std::thread(&DummyClient::run, this);
}

void DummyClient::stop()
{
    {
        // Setting the flag under the mutex keeps it from falling between the replay thread's test
        // and its sleep, where the notification would be missed and join() would block.
        std::lock_guard<std::mutex> lock(replayMutex);
        stopFlag.store(true);
    }
    replayCondition.notify_all();
    if (thread.joinable())
        thread.join();
    // The thread has ended by now, so nothing reads the block that is freed here.
    unloadDummyData();
}

void DummyClient::unloadDummyData()
{
    {
        std::lock_guard<std::mutex> lock(replayMutex);
        data.reset();
        size = 0;
        loaded.store(false);
        ++generation;
        open.store(false);
    }
    replayCondition.notify_all();
}

void DummyClient::loadDummyData(std::string path)
{
    // Must come before the lock below: it takes the same mutex, which is not recursive.
    unloadDummyData();
    std::unique_lock<std::mutex> lock(replayMutex);
    auto finish = [&](bool openFlag) {
        open.store(openFlag);
        // Unlocked before notifying, so that the woken replay thread can take the mutex at once.
        lock.unlock();
        replayCondition.notify_all();
    };

    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return finish(false);
    if (path.size() < 3 || path.compare(path.size() - 3, 3, "bin") != 0)
        return finish(false);

    // From here on the file counts as open, whether or not its bytes can be read.
    const std::streamoff fileSize = in.tellg();
    if (fileSize < 0)
        return finish(true);
    in.seekg(0);
    std::unique_ptr<uint8_t[]> block;
    try {
        block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(fileSize) + 1);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory to load %lld bytes\n", path.c_str(),
                     static_cast<long long>(fileSize));
        return finish(true);
    }
    if (fileSize > 0 && !in.read(reinterpret_cast<char*>(block.get()), fileSize)) {
        std::fprintf(stderr, "%s: cannot read the record log\n", path.c_str());
        return finish(true);
    }
    const int64_t usable = wholeRecordBytes(block.get(), fileSize);
    if (usable != fileSize)
        std::fprintf(stderr, "%s: the last %lld bytes do not form a whole record and are not replayed\n", path.c_str(),
                     static_cast<long long>(fileSize - usable));
    data = std::move(block);
    // A log without a whole record still counts as loaded, but its size of 0 keeps run() asleep.
    size = usable;
    loaded.store(true);
    ++generation;
    finish(true);
}

int64_t DummyClient::getLoadedSize()
{
    std::lock_guard<std::mutex> lock(replayMutex);
    return size;
}

void DummyClient::enable()
{
    {
        std::lock_guard<std::mutex> lock(replayMutex);
        enabled.store(true);
    }
    replayCondition.notify_all();
}

void DummyClient::disable()
{
    {
        std::lock_guard<std::mutex> lock(replayMutex);
        enabled.store(false);
    }
    replayCondition.notify_all();
}

void DummyClient::setDummySpeed(float factor) { speedFactor.store(factor); }
float DummyClient::getDummySpeed() { return speedFactor.load(); }

void DummyClient::toJson(void* json)
{
    if (!json)
        return;
    auto& document = *static_cast<nlohmann::json*>(json);
    document["dummyClient"]["dummySpeed"] = speedFactor.load();
}

void DummyClient::loadFromJson(void* json)
{
    if (!json)
        return;
    const auto& document = *static_cast<const nlohmann::json*>(json);
    if (!document.is_object())
        return;
    const auto section = document.find("dummyClient");
    if (section == document.end() || !section->is_object())
        return;
    const auto speed = section->find("dummySpeed");
    if (speed == section->end())
        return;
    // The JSON library does not count a boolean as a number, so true and false are mapped to 1 and
    // 0 here.
    if (speed->is_boolean())
        speedFactor.store(speed->get<bool>() ? 1.0f : 0.0f);
    else if (speed->is_number())
        speedFactor.store(speed->get<float>());
    else
        std::fprintf(stderr, "workspace: dummyClient.dummySpeed is %s, not a number; the replay speed stays %g\n",
                     speed->type_name(), static_cast<double>(speedFactor.load()));
}

int32_t DummyClient::waitMicros(int64_t gapMs, float factor)
{
    // Written so that NaN fails every test and no out-of-range float reaches the integer conversion.
    if (gapMs <= 0 || !(factor > 0.0f))
        return 0;
    // A gap of 20 ms at factor 2 gives 1000 / 2 * 20 = 10000 microseconds, half the recorded time.
    const float wait = (1000.0f / factor) * static_cast<float>(gapMs);
    // The bound is 2^31: at factor 1 a gap of 2147484 ms lies just above it and gives no wait.
    if (!(wait < 2147483648.0f))
        return 0;
    return static_cast<int32_t>(wait);
}

void DummyClient::run()
{
    std::vector<uint8_t> record;
    record.reserve(8 + 255);
    for (;;) {
        uint64_t replayGeneration = 0;
        {
            std::unique_lock<std::mutex> lock(replayMutex);
            replayCondition.wait(lock,
                                 [&] { return stopFlag.load() || (enabled.load() && loaded.load() && size > 0); });
            if (stopFlag.load()) {
                open.store(false);
                return;
            }
            // Noted under the same lock as the test above, so it belongs to the log this replay
            // starts with.
            replayGeneration = generation;
            open.store(true);
        }
        // Each replay begins with the first record: after every enable and every load.
        int64_t offset = 0;
        bool replacedFile = false;
        while (enabled.load() && !stopFlag.load()) {
            uint32_t nextStamp = 0;
            {
                std::lock_guard<std::mutex> lock(replayMutex);
                if (generation != replayGeneration || !loaded.load() || size == 0) {
                    // The load or unload that replaced the file has set the open flag already.
                    replacedFile = true;
                    break;
                }
                const uint8_t* at = data.get() + offset;
                // The copy lets the lock go before the record is handed on, so an unload may free
                // the log meanwhile. The read stays inside the block because offset is at a record
                // start and size covers whole records only.
                record.assign(at, at + 8 + at[1]);
                offset += static_cast<int64_t>(record.size());
                // After the last record nextStamp comes from the first one. Its stamp is normally
                // the smaller, so the gap is negative and the next round starts without a wait.
                if (offset >= size)
                    offset = 0;
                nextStamp = timestampAt(data.get() + offset);
            }

            handOverRecord(record);
            replayed.fetch_add(1, std::memory_order_relaxed);

            // The radio link quality pseudo-record carries the quality in its time field.
            const uint16_t id = static_cast<uint16_t>(record[2] | (record[3] << 8));
            if (record[0] == 0 && id == 0xFFFF)
                continue;
            // Widened to signed 64 bits so that a stamp running backwards gives a negative gap:
            // 100 after 5000 is -4900 and means no wait, where unsigned arithmetic would wrap to a
            // huge one.
            const int64_t gap = static_cast<int64_t>(nextStamp) - static_cast<int64_t>(timestampAt(record.data()));
            const int32_t wait = waitMicros(gap, speedFactor.load());
            if (wait <= 0)
                continue;
            // A busy wait keeps records close to their recorded spacing even at gaps under a millisecond.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(wait);
            while (std::chrono::steady_clock::now() < deadline) {
                // Tested on every turn so that a stop, a disable or a new log ends even a long
                // wait early.
                if (stopFlag.load() || !enabled.load() || generation.load() != replayGeneration)
                    break;
                sched_yield();
            }
        }
        // Reached after a disable or a stop. The generation is compared again under the lock,
        // because a load may have come since the loop ended, and the open flag it set must stay.
        if (!replacedFile) {
            std::lock_guard<std::mutex> lock(replayMutex);
            if (generation == replayGeneration)
                open.store(false);
        }
    }
}
