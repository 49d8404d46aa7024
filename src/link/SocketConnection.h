#pragma once
// One TCP connection of the record protocol, made by connecting or around an accepted socket.
//
// Three threads run while the link is up: the receiver cuts frames and hands every non-ping frame to
// the message callback, the sender writes the send queue in order, and the health check queues a ping
// every ping period and takes the link down when the peer has not pinged for longer than the ping
// time-out. The first failure on any thread takes the link down once and calls the disconnect callback
// on that thread; the callback must neither stop nor destroy the link (it runs on one of the threads
// that stop joins), and an owner must not hold a lock that its callbacks take while it stops the link.
//
// A peer that keeps pinging but stops reading must not hold frames back without end: once the kernel's
// buffers are full, the sender takes the link down when a write makes no progress for the send time-out
// (the link then shows as down and its owner reconnects), and until then the send queue keeps at most
// kMaxQueuedPackets frames of at most kMaxQueuedBytes payload, dropping the oldest, counted and logged.
// A frame that reaches the car seconds late is worse than one that never does.
//
// The socket is only shut down while threads may still use it, and closed after they are joined, so a
// blocked call always wakes and the descriptor number is not reused while the link object lives.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Packet.h"

struct addrinfo;

class SocketConnection {
public:
    struct Timing {
        std::chrono::milliseconds pingPeriod{2000};
        std::chrono::milliseconds pingTimeout{10000};
        std::chrono::milliseconds acceptedReceiveTimeout{500};
        std::chrono::milliseconds sendTimeout{10000};
    };
    static constexpr size_t kReceiveChunk = 4096;
    static constexpr std::chrono::milliseconds kConnectPollPeriod{200};
    // Far above what the program's producers keep queued (the shares hold back at 256 frames, the record
    // server at 4096) and above a burst of 50,000 records handed over at once, so only a peer that stopped
    // reading meets the bound; at most some 50 MB with the frames' own upkeep.
    static constexpr size_t kMaxQueuedPackets = 262144;
    static constexpr size_t kMaxQueuedBytes = size_t(32) << 20;

    // For tests: the timing of links constructed from now on. The program keeps the defaults.
    static void setDefaultTiming(const Timing& timing);
    static Timing defaultTiming();

    SocketConnection();
    // Takes ownership of an accepted socket; the threads start with start().
    explicit SocketConnection(int socket);
    ~SocketConnection();
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    // Connects (trying every resolved address in turn) and starts the link. False when no connection
    // was made, abort returned true before one of the connect polls, or the link went down again
    // before this returned. An owner that marks the link as up after a true result should test
    // isConnected() under the same mutex its disconnect callback takes, so a drop is never missed.
    bool connectAndStart(const std::string& host, const std::string& service, const std::function<bool()>& abort);
    // Connects to the first address of the list that accepts; returns a blocking socket or -1.
    static int connectToAny(const addrinfo* addresses, const std::function<bool()>& abort);

    void start();
    void setOnMessageReceived(std::function<void(const Packet&)> callback) { onMessage = std::move(callback); }
    void setOnDisconnected(std::function<void()> callback) { onDisconnected = std::move(callback); }
    bool isConnected() const { return connected.load(); }

    // Queues a copy while the link is up; otherwise, or when the payload does not fit a frame, drops it.
    void sendPacket(const Packet& packet);
    void sendPacket(Packet&& packet);
    void triggerDisconnection();
    void stop();
    // Packets waiting in the send queue; lets a producer that can outrun the peer hold back.
    size_t pendingPackets();
    // Frames dropped from the front of a full send queue since the link was made.
    uint64_t droppedPackets() const { return dropped.load(); }

private:
    void startThreads();
    void runReceiver();
    void runSender();
    void runHealthCheck();
    void queuePacket(Packet&& packet);
    enum class SendResult { Sent, Failed, Stalled };
    static SendResult sendAll(int socket, const uint8_t* data, size_t size, std::chrono::milliseconds stall);

    int socket = -1; // fixed while the threads run; closed and reset only after they are joined
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::mutex socketMutex;
    std::condition_variable socketCondition;
    std::thread senderThread;
    std::thread receiverThread;
    std::thread healthCheckThread;
    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<Packet> sendQueue;
    size_t queuedBytes = 0; // payload bytes in sendQueue
    std::atomic<uint64_t> dropped{0};
    std::string peer; // "address:port" for log lines; set before the threads start
    std::function<void(const Packet&)> onMessage;
    std::function<void()> onDisconnected;
    std::atomic<int64_t> lastPingTime{0}; // steady clock, nanoseconds since its epoch
    Timing timing;
};
