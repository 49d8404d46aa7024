#pragma once
// Base of every live-data input (USB receivers, TCP client, file replay).
//
// The connection manager drives inputs only through these operations, so each input replaces the ones
// its kind supports and inherits harmless defaults for the rest. An input hands each record to the
// store and then to every attached sink on its own producer thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Kelm_MessageType.h"

class DataManager;
class OutboundConnectionHandler;

class ConnectionHandler {
public:
    explicit ConnectionHandler(DataManager* dataManager);
    virtual ~ConnectionHandler();
    ConnectionHandler(const ConnectionHandler&) = delete;
    ConnectionHandler& operator=(const ConnectionHandler&) = delete;

    virtual void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type);
    virtual void spawnHandler();
    virtual void stop();
    virtual void updateDevices();
    virtual void loadDummyData(std::string path);
    virtual void unloadDummyData();
    virtual bool isOpen();
    virtual bool isEnabled();
    virtual void enable();
    virtual void disable();
    virtual void addOutboundConnectionHandler(OutboundConnectionHandler* sink);
    virtual void removeOutboundConnectionHandler(OutboundConnectionHandler* sink);
    virtual void setRemoteSocketServerIp(std::string address);
    virtual void setDummySpeed(float factor);
    virtual float getDummySpeed();
    virtual void toJson(void* json);
    virtual void loadFromJson(void* json);
    // Frames to the car that this input dropped because its link could not send them in time; an input that
    // cannot lose them keeps 0.
    virtual uint64_t droppedLateFrames() const { return 0; }

    DataManager* getDataManager() const { return dataManager; }
    void setDataManager(DataManager* manager) { dataManager = manager; }
    std::vector<OutboundConnectionHandler*> getOutboundConnectionHandlers() const { return outboundHandlers; }

protected:
    // Hands one received record (8-byte header, then its data bytes) to the store under "RealTime" and
    // then to every sink in attachment order, on the calling producer thread. The store reads a header
    // and 8 data bytes, so a shorter record reaches it padded with zeros on the stack; the sinks get the
    // record as it was received, whatever its length.
    void handOverRecord(std::span<const uint8_t> record) { handOverRecord(dataManager, outboundHandlers, record); }
    // The same for a record held in a vector, which the sinks then get as it is, without a copy.
    void handOverRecord(const std::vector<uint8_t>& record)
    {
        handOverRecord(dataManager, outboundHandlers, record, &record);
    }
    // The hand-over itself, for a producer with a store and a sink list of its own: the USB input's
    // connections, each on its own thread. `asReceived`, when given, holds the same bytes as `record`.
    static void handOverRecord(DataManager* manager, const std::vector<OutboundConnectionHandler*>& sinks,
                               std::span<const uint8_t> record, const std::vector<uint8_t>* asReceived = nullptr);
    friend class USBConnection;

    DataManager* dataManager;
    // Filled by the connection manager before any input is enabled and never changed afterwards,
    // so producer threads read it without a lock.
    std::vector<OutboundConnectionHandler*> outboundHandlers;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> enabled{false};
    std::thread thread;
    std::atomic<bool> open{false};
    // Flag changes that a waiting thread must see are made under this mutex and then notified,
    // so no wake-up is lost between the thread's test and its wait.
    std::mutex mutex;
    std::condition_variable condition;
};
