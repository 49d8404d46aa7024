#pragma once
// The input that receives live records over TCP. While enabled it keeps one connection open to the
// server chosen by the operator (port 5445), reconnecting 300 ms after every failed attempt or dropped
// link. Each received record goes to the store and then to every attached sink, on the link's receiver
// thread. While it is the current input it also carries messages to the car (sendData): CAN frames go out only
// while they are recent, on a link that keeps its send buffer small, and those dropped are counted.
//
// The run thread (ReconnectingLink) makes, replaces and destroys the link; the GUI thread sends on it
// through ReconnectingLink::withLink, so a send never reaches a link being destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ConnectionHandler.h"
#include "Packet.h"
#include "ReconnectingLink.h"

class SocketClient : public ConnectionHandler {
public:
    static constexpr const char* kPort = "5445";
    static constexpr std::chrono::milliseconds kReconnectPause = ReconnectingLink::kReconnectPause;

    // Without a data manager the client feeds only its sinks.
    SocketClient();
    explicit SocketClient(DataManager* dataManager);
    ~SocketClient() override;

    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type) override;
    void spawnHandler() override;
    void stop() override;
    void enable() override;
    void disable() override;
    // Drops the current link and connects to the new address; always leaves the client enabled.
    void setRemoteSocketServerIp(std::string address) override;
    // The address lives in the workspace's menu section, which the menu passes on.
    void loadFromJson(void* json) override;

    void run();
    void handleMessage(const Packet& packet);
    void handleDisconnection();
    std::string getRemoteIp() const;

    // Another service than "5445", taken at the next attempt. For tests and tools.
    void setPort(const std::string& service);
    // Data messages whose size disagrees with their length byte; they are dropped.
    uint64_t malformedRecords() const { return malformed.load(); }
    uint64_t connectAttempts() const { return serverLink.attempts(); }
    // CAN frames for the car dropped by any of its links since it was made (see SocketConnection::sendFresh).
    uint64_t droppedLateFrames() const override { return lateFrames.load(); }

private:
    ReconnectingLink serverLink{{mutex, condition, enabled, stopFlag, open}, kPort};
    std::atomic<uint64_t> malformed{0};
    std::atomic<uint64_t> lateFrames{0};
};
