#include "CANProgrammer.h"

#include "DataManager.h"

namespace {
constexpr const char* kNoAdapter = "Connect Error";
}

CANProgrammer::CANProgrammer(DataManager* manager, bool startReader) : dataManager(manager) {
    if (startReader) reader = std::thread([this] { readerLoop(); });
}

CANProgrammer::~CANProgrammer() { stop(); }

void CANProgrammer::readerLoop() {
    // No adapter library is available to poll yet: the thread only waits for the end.
    std::unique_lock lock(mutex);
    condition.wait(lock, [this] { return stopFlag.load(); });
}

template <typename Work>
void CANProgrammer::startWorker(Work work) {
    if (busy.exchange(true)) return;  // one exchange at a time
    if (worker.joinable()) worker.join();
    worker = std::thread([this, work] {
        work();
        busy = false;
    });
}

void CANProgrammer::onFlash(uint16_t, std::string, bool) {
    startWorker([this] { dataManager->setProgrammerStatus(kNoAdapter); });
}

void CANProgrammer::onGetBootloaderID() {
    dataManager->clearBootloaderIDEntries();
    dataManager->setProgrammerStatus(kNoAdapter);
}

void CANProgrammer::onVerify(uint16_t, std::string) {
    startWorker([this] { dataManager->setProgrammerStatus(kNoAdapter); });
}

void CANProgrammer::stop() {
    {
        std::lock_guard lock(mutex);
        stopFlag = true;
    }
    condition.notify_all();
    if (reader.joinable()) reader.join();
    if (worker.joinable()) worker.join();
}
