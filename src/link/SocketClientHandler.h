#pragma once
// One workstation connected to the share server: its accepted link and the compressor that packs the
// records of the server's ring into compressed batches for that link.
#include <cstdint>
#include <memory>
#include <vector>

#include "BatchCompressor.h"
#include "SocketConnection.h"

class SocketServer;

class SocketClientHandler {
public:
    // Takes the link over; a share client has nothing to say beyond its pings, so its messages are
    // ignored. The compressor reads the records that the server pushes into ring once started.
    SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link,
                        std::shared_ptr<RecordRing> ring);
    ~SocketClientHandler();
    SocketClientHandler(const SocketClientHandler&) = delete;
    SocketClientHandler& operator=(const SocketClientHandler&) = delete;

    // Starts the compressor; the accept thread starts the link itself.
    void start();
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
