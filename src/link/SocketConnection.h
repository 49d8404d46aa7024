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
// Frames to the car are queued with sendFresh on a link that keeps its send buffer small: each is written to
// the socket within the fresh-frame age of being queued, or dropped and counted (droppedLateFrames, the
// late-frame callback and a log line). The sender chooses what to write only once the kernel takes more, so
// what it writes is never older than that age, and the small buffer keeps what waits in the kernel short.
// Other frames (pings, and everything on the shares, which must lose nothing while the peer reads) have no
// age limit.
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
        std::chrono::milliseconds freshFrameAge{1000};
    };
    static constexpr size_t kReceiveChunk = 4096;
    static constexpr std::chrono::milliseconds kConnectPollPeriod{200};
    // Far above what the program's producers keep queued (the shares hold back at 256 frames, the record
    // server at 4096) and above a burst of 50,000 records handed over at once, so only a peer that stopped
    // reading meets the bound; at most some 50 MB with the frames' own upkeep.
    static constexpr size_t kMaxQueuedPackets = 262144;
    static constexpr size_t kMaxQueuedBytes = size_t(32) << 20;
    // The send buffer asked for by keepSendBufferSmall (the kernel doubles it for its own upkeep): some hundred
    // CAN frames, a fraction of a second at the rates a car link carries.
    static constexpr int kSmallSendBuffer = 4096;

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
    // Called with the number of fresh frames just dropped (too old, or left queued when the link stopped), on the
    // sender thread or the one that stops the link. Set before the link starts, like the other callbacks.
    void setOnLateFramesDropped(std::function<void(uint64_t)> callback) { onLateFrames = std::move(callback); }
    // For a link that carries frames to the car; takes effect at the connection, so call it before connecting.
    void keepSendBufferSmall() { smallSendBuffer = true; }
    bool isConnected() const { return connected.load(); }

    // Queues a copy while the link is up; otherwise, or when the payload does not fit a frame, drops it.
    void sendPacket(const Packet& packet);
    void sendPacket(Packet&& packet);
    // The same for a frame that is worth sending only while it is recent (see the top of this file).
    void sendFresh(Packet&& packet);
    void triggerDisconnection();
    void stop();
    // Packets waiting in the send queue; lets a producer that can outrun the peer hold back.
    size_t pendingPackets();
    // Frames dropped from the front of a full send queue since the link was made.
    uint64_t droppedPackets() const { return dropped.load(); }
    // Fresh frames dropped because they were not written within the fresh-frame age, or were still queued when
    // the link stopped.
    uint64_t droppedLateFrames() const { return lateDropped.load(); }

private:
    void startThreads();
    void runReceiver();
    void runSender();
    void runHealthCheck();
    struct Queued {
        Packet packet;
        int64_t deadline = 0; // steady clock, nanoseconds; 0 for a frame without an age limit
    };
    void queuePacket(Packet&& packet, int64_t deadline = 0);
    enum class SendResult { Sent, Failed, Stalled };
    static SendResult sendAll(int socket, const uint8_t* data, size_t size, std::chrono::milliseconds stall);
    // Waits until the socket takes more, dropping fresh frames as they age meanwhile.
    SendResult waitWritable();
    // Drops the queued fresh frames whose deadline has passed (all of them with `all`); returns the time of the
    // next deadline, 0 when none is queued. Under queueMutex.
    int64_t dropLateFramesLocked(int64_t now, bool all, uint64_t& droppedNow);
    void reportLateFrames(uint64_t droppedNow);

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
    std::deque<Queued> sendQueue;
    size_t queuedBytes = 0; // payload bytes in sendQueue
    size_t queuedFresh = 0; // fresh frames in sendQueue
    std::atomic<uint64_t> dropped{0};
    std::atomic<uint64_t> lateDropped{0};
    bool smallSendBuffer = false;
    std::string peer; // "address:port" for log lines; set before the threads start
    std::function<void(const Packet&)> onMessage;
    std::function<void()> onDisconnected;
    std::function<void(uint64_t)> onLateFrames;
    std::atomic<int64_t> lastPingTime{0}; // steady clock, nanoseconds since its epoch
    Timing timing;
};
