#pragma once
// The share server: while enabled, other workstations connect to port 5445 and receive every record the
// current input produces, in compressed batches.
//
// Several kinds of thread meet here: the accept thread (the base's thread) listens and makes a handler per
// connection; the producer thread of the current input copies each record once into the share's feed
// (ShareFeed), whose threads cut the records into batches and deflate each batch once for every client;
// each handler's forwarder hands those batches to its link at its own pace, so a client that stalls costs
// neither the input nor the other clients anything; the clean-up thread destroys the handlers of links
// that went down, since a link reports its end on one of its own threads, which cannot join themselves.
// While no client is connected the input's records go nowhere.
//
// Clients are keyed by an id that is never reused, not by descriptor: a descriptor freed by a dropped
// client can belong to a new client before the clean-up thread gets to the old entry. Handlers are taken
// out of the table under the clients mutex and destroyed after it is released, so the live path does not
// wait for their threads to be joined; each handler is destroyed exactly once by whoever took it out.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "OutboundConnectionHandler.h"
#include "ShareFeed.h"
#include "SocketClientHandler.h"

class SocketServer : public OutboundConnectionHandler {
public:
    static constexpr const char* kPort = "5445";
    static constexpr int kBacklog = 4096;
    static constexpr std::chrono::milliseconds kAcceptPoll{100};
    // Pause before setting up the listening socket again after a failure (typically the port is taken).
    static constexpr std::chrono::milliseconds kRetryPause{500};

    // Clients served at once. Each costs four threads and a send queue; further connections are closed at
    // once with a line on standard error, so a flood of connections cannot exhaust the process.
    static constexpr size_t kMaxClients = 512;

    SocketServer();
    // Listens on another port; "0" lets the system choose (see listeningPort). For tests and tools.
    explicit SocketServer(std::string service, size_t maxClients = kMaxClients);
    ~SocketServer() override;

    void enable() override;
    void disable() override;
    void spawnOutboundHandler() override;
    // Copies the record into the ring that the share's compressor reads; never waits for a client.
    void enqueueData(const std::vector<unsigned char>& record) override;

    void run();
    void runCleanup();
    void removeClient(uint64_t id);
    void stop();

    // The port being listened on, 0 while not listening.
    uint16_t listeningPort() const { return boundPort.load(); }
    size_t clientCount();
    // Records dropped so far: records that cannot travel in a batch, and those of the batches a client
    // lost by falling behind (counted once per client).
    uint64_t droppedRecords();
    // Batches compressed so far: the share's own, and those clients made of the rest of a batch they
    // joined during. The number does not grow with the number of clients.
    uint64_t compressedBatches();

    uint64_t failedListenAttempts() const { return listenFailures.load(); }

protected:
    // Starts a new client's link and compressor threads (called under the clients mutex). Throws what
    // std::thread throws when the system has no thread left for them; the client is then dropped.
    virtual void startClient(SocketConnection& link, SocketClientHandler& handler);

private:
    using ClientTable = std::unordered_map<uint64_t, std::unique_ptr<SocketClientHandler>>;

    int openListeningSocket();
    void acceptClient(int socket);
    void retire(std::unique_ptr<SocketClientHandler> handler);

    int listeningSocket = -1; // used by the accept thread only
    ClientTable clients;
    // The newest records, cut and compressed once into batches that every client takes at its own pace;
    // a client that lags by more than the batches kept loses the oldest.
    ShareFeed feed;
    std::atomic<size_t> servedClients{0}; // the table's size, read by the producer without the mutex
    std::mutex clientsMutex;
    std::mutex cleanupMutex;
    std::condition_variable cleanupCondition;
    std::deque<std::optional<uint64_t>> cleanupQueue;
    std::thread cleanupThread;

    const std::string service;
    const size_t maxClients;
    uint64_t nextClientId = 1; // accept thread only
    bool stopped = false;      // GUI thread only
    std::atomic<uint16_t> boundPort{0};
    std::atomic<uint64_t> listenFailures{0};
    std::atomic<uint64_t> retiredDrops{0};
    std::atomic<uint64_t> retiredOwnBatches{0};
};
