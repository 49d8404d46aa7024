#pragma once
// One workstation connected to the share server: its accepted link and the forwarder that hands the
// share's compressed batches to that link.
#include <cstdint>
#include <memory>
#include <vector>

#include "ShareFeed.h"
#include "SocketConnection.h"

class SocketServer;

class SocketClientHandler {
public:
    // Packets a client's link may hold unsent before its forwarder holds back.
    static constexpr size_t kMaxPendingPackets = 64;

    // Takes the link over; a share client has nothing to say beyond its pings, so its messages are
    // ignored. Once started, the forwarder sends the feed's batches that cover records pushed from then
    // on.
    SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link, const ShareFeed& feed);
    ~SocketClientHandler();
    SocketClientHandler(const SocketClientHandler&) = delete;
    SocketClientHandler& operator=(const SocketClientHandler&) = delete;

    // Starts the forwarder; the accept thread starts the link itself.
    void start();
    // Ends the forwarder first, so nothing sends on the link while it is stopped.
    void stop();
    void sendPacketNow(const Packet& packet);
    void handleMessage(const Packet& packet);

    SocketConnection& getLink() { return *link; }
    uint64_t droppedRecords() const { return forwarder->droppedRecords(); }
    uint64_t ownBatches() const { return forwarder->ownBatches(); }

private:
    BatchCompressor::SendResult sendBatch(Packet& packet);

    SocketServer* server;
    std::unique_ptr<SocketConnection> link;
    std::unique_ptr<BatchForwarder> forwarder;
};
