#pragma once
// One workstation connected to the share server: its accepted link and the compressor that packs the
// records the server hands it into compressed batches for that link.
#include <cstdint>
#include <memory>
#include <vector>

#include "BatchCompressor.h"
#include "SocketConnection.h"

class SocketServer;

class SocketClientHandler {
public:
    // Takes the link over; a share client has nothing to say beyond its pings, so its messages are
    // ignored.
    SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link);
    ~SocketClientHandler();
    SocketClientHandler(const SocketClientHandler&) = delete;
    SocketClientHandler& operator=(const SocketClientHandler&) = delete;

    // Starts the compressor; the accept thread starts the link itself.
    void start();
    void enqueueData(const std::vector<unsigned char>& record) { compressor.enqueueData(record); }
    // Ends the compressor first, so nothing sends on the link while it is stopped.
    void stop();
    void sendPacketNow(const Packet& packet);
    void handleMessage(const Packet& packet);

    SocketConnection& getLink() { return *link; }
    uint64_t droppedRecords() const { return compressor.droppedRecords(); }

private:
    BatchCompressor::SendResult sendBatch(Packet& packet);

    SocketServer* server;
    std::unique_ptr<SocketConnection> link;
    BatchCompressor compressor;
};
