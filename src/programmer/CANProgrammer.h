#pragma once
// The CAN bootloader programmer: lists the control units on the car's bus, flashes them from Intel
// HEX files and verifies them, through a PCAN adapter, reporting everything into the data manager.
//
// This is the part the connection manager drives: construction starts the reader thread that polls
// the adapter, the three operations start the bootloader exchanges, and stop() joins every thread so
// nothing reports into the data manager afterwards. Without an adapter every exchange ends with the
// status "Connect Error".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class DataManager;

class CANProgrammer {
public:
    // `startReader` false builds a programmer without its adapter thread (tests).
    explicit CANProgrammer(DataManager* dataManager, bool startReader = true);
    ~CANProgrammer();
    CANProgrammer(const CANProgrammer&) = delete;
    CANProgrammer& operator=(const CANProgrammer&) = delete;

    void onFlash(uint16_t device, std::string hexPath, bool flag);
    void onGetBootloaderID();
    void onVerify(uint16_t device, std::string hexPath);
    void stop();
    bool isBusy() const { return busy.load(); }

private:
    void readerLoop();
    // Runs one exchange on the worker thread unless another one is running.
    template <typename Work>
    void startWorker(Work work);

    DataManager* dataManager;
    std::atomic<bool> busy{false};
    std::atomic<bool> stopFlag{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::thread reader;
    std::thread worker;  // joined before the next exchange and at stop, never detached
};
