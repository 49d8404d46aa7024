#pragma once
// One accepted USB receiver type (vendor id, product id): the tty nodes that carry it and a thread that
// opens the first node that opens, reads records (8-byte header, at most 8 data bytes, no framing of
// its own), hands each to the store and to the attached sinks, and reopens the device after a failure.
//
// Only the connection's thread closes the descriptor while the thread runs: a failed write from
// sendData marks the device closed and leaves the close to the thread, and writes and closes take the
// same mutex, so a write never reaches a descriptor that was closed (and perhaps reused meanwhile).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Kelm_MessageType.h"

class DataManager;
class OutboundConnectionHandler;

class USBConnection {
public:
    USBConnection(DataManager* dataManager, std::pair<std::string, std::string> ids,
                  std::vector<std::string> deviceNodes);
    ~USBConnection();
    USBConnection(const USBConnection&) = delete;
    USBConnection& operator=(const USBConnection&) = delete;

    void spawnHandler();
    // Opens the first node of the list that opens and sets the line up (115200 8N1, raw); true when a
    // node is open.
    bool connect();
    // One record; empty when the stop flag ended the read. Throws USBNotOpenException when nothing is
    // open and USBReadErrorException after a read error or a length byte over 8 (the device is closed).
    std::vector<uint8_t> receive();
    void run();
    // Writes the type's low byte and the payload in one write to the open device.
    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type);
    // Closes the device; false only when close failed. For the connection's own thread, or once the
    // thread has been stopped.
    bool disconnect();
    void stop();
    void enable() { enabled.store(true); }
    void disable() { enabled.store(false); }
    bool isEnabled() const { return enabled.load(); }
    bool isOpen() const { return open.load(); }

    void addOutboundConnectionHandler(OutboundConnectionHandler* sink);
    void removeOutboundConnectionHandler(OutboundConnectionHandler* sink);
    void setDataManager(DataManager* manager);

    const std::string& getVendorId() const { return vendorId; }
    const std::string& getProductId() const { return productId; }
    // The node list is replaced on every scan that finds the pair again, so a receiver that came back
    // under a new node is opened there.
    void setDeviceNodes(std::vector<std::string> nodes);
    std::vector<std::string> getDeviceNodes();
    // Successful opens since construction.
    uint64_t getOpenCount() const { return openCount.load(); }

private:
    // Reads exactly `n` bytes into `buffer`; false when the stop flag ended the read.
    bool readFully(uint8_t* buffer, size_t n);
    [[noreturn]] void readError();
    void closeDevice();
    // Waits until `until` or until stop() is called.
    void pauseUntil(std::chrono::steady_clock::time_point until);

    std::string vendorId;
    std::string productId;
    int fd = -1;
    std::vector<std::string> deviceNodes;
    std::atomic<bool> open{false};
    std::atomic<bool> enabled{false};
    std::atomic<bool> stopFlag{false};
    std::thread thread;
    std::atomic<DataManager*> dataManager;
    std::vector<OutboundConnectionHandler*> sinks;

    std::mutex fdMutex;    // closing and writing
    std::mutex nodesMutex; // the node list
    std::mutex sinksMutex; // the sink list
    std::mutex pauseMutex; // with pauseCondition: stop() cuts a pause short
    std::condition_variable pauseCondition;
    std::atomic<uint64_t> openCount{0};
};
