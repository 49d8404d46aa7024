#pragma once
// Sends the live stream out to a relay on port 5446: while enabled it keeps one connection open to the
// relay's address, reconnecting 300 ms after a failed attempt or a dropped link, and sends it every
// record in the same compressed batches the share server sends its clients. Batches formed while no link
// is up are dropped.
//
// The run thread (ReconnectingLink) replaces and destroys the link; the compressor sends on it through
// ReconnectingLink::withLink, so it never sends on a link being destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BatchCompressor.h"
#include "OutboundConnectionHandler.h"
#include "ReconnectingLink.h"

class ProxyShare : public OutboundConnectionHandler {
public:
    static constexpr const char* kPort = "5446";
    static constexpr std::chrono::milliseconds kReconnectPause = ReconnectingLink::kReconnectPause;

    ProxyShare();
    ~ProxyShare() override;

    void enable() override;
    void disable() override;
    // Starts the compressor and the run thread.
    void spawnOutboundHandler() override;
    void enqueueData(const std::vector<unsigned char>& record) override;

    void run();
    void handleDisconnection();
    // Connects to the new address from now on; always leaves the share enabled.
    void setRemoteIp(const std::string& address);
    std::string getRemoteIp() const;
    void stop();

    bool isConnected() const { return connected.load(); }
    // Another service than "5446", taken at the next attempt. For tests and tools.
    void setPort(const std::string& service);
    uint64_t droppedRecords() const { return compressor.droppedRecords(); }
    uint64_t sentBatches() const { return compressor.sentBatches(); }
    uint64_t connectAttempts() const { return relayLink.attempts(); }

private:
    BatchCompressor::SendResult sendBatch(Packet& packet);

    std::atomic<bool> connected{false};
    ReconnectingLink relayLink{{mutex, condition, enabled, stopFlag, connected}, kPort};
    BatchCompressor compressor;
    bool stopped = false; // owner's thread only
};
