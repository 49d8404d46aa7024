/*
 * Runs a TCP server that hands one shared feed of records to its connected clients. An accepted
 * socket becomes a link owned by a handler, and the handler enters the client table once its
 * threads run. When a link ends, its id goes onto the clean-up queue, and the clean-up thread
 * takes the handler out of the table and retires it; disabling or stopping empties the whole table
 * instead. Starting works once, since a stopped server does not start again.
 */
#include "SocketServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

SocketServer::SocketServer() : SocketServer(kPort) {}

SocketServer::SocketServer(std::string service, size_t maxClients) : service(std::move(service)), maxClients(maxClients)
{
}

SocketServer::~SocketServer() { stop(); }

void SocketServer::enable()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that the accept thread cannot test the flag, miss this wake-up and
    // then sleep on.
    enabled.store(true);
    condition.notify_all();
}

void SocketServer::disable()
{
    // Declared outside the locked block so that the handlers are stopped after both mutexes are
    // released.
    ClientTable gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        enabled.store(false);
        {
            std::lock_guard<std::mutex> clientsLock(clientsMutex);
            gone.swap(clients);
            servedClients.store(0);
        }
        condition.notify_all();
    }
    for (auto& [id, handler] : gone)
        retire(std::move(handler));
}

void SocketServer::spawnOutboundHandler()
{
    // The thread stays joinable until stop joins it, so a second call changes nothing.
    if (stopped || thread.joinable())
        return;
    feed.start();
    thread = std::thread(&SocketServer::run, this);
    cleanupThread = std::thread(&SocketServer::runCleanup, this);
}

void SocketServer::enqueueData(const std::vector<unsigned char>& record)
{
    // A relaxed read is enough because the count guards no other data; a stale value only shifts
    // which records around a client's arrival or departure reach the feed.
    if (!enabled.load() || servedClients.load(std::memory_order_relaxed) == 0)
        return;
    feed.push(record.data(), record.size());
}

void SocketServer::stop()
{
    if (stopped)
        return;
    // The order below matters: with the accept thread joined no client can enter the table, with
    // the clean-up thread joined nobody else takes handlers out, and the feed stops last because
    // the handlers draw on it.
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
        condition.notify_all();
    }
    // The accept thread closes the listening socket itself, so the descriptor is never closed under a
    // poll that still uses it.
    if (thread.joinable())
        thread.join();
    {
        std::lock_guard<std::mutex> lock(cleanupMutex);
        // The empty entry is the end mark. It queues behind the ids already reported, so those
        // clients are removed first; handlers whose ids arrive later are still in the table and
        // are retired below.
        cleanupQueue.push_back(std::nullopt);
    }
    cleanupCondition.notify_all();
    if (cleanupThread.joinable())
        cleanupThread.join();
    ClientTable gone;
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        gone.swap(clients);
        servedClients.store(0);
    }
    for (auto& [id, handler] : gone)
        retire(std::move(handler));
    feed.stop();
}

int SocketServer::openListeningSocket()
{
    // A null host with AI_PASSIVE yields the wildcard address, so the server listens on all IPv4
    // interfaces.
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(nullptr, service.c_str(), &hints, &addresses) != 0)
        return -1;
    // Non-blocking, because a connection can vanish between poll and accept4; a blocking accept
    // would then hold the thread and keep it from seeing the flags.
    int fd =
        ::socket(addresses->ai_family, addresses->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, addresses->ai_protocol);
    if (fd >= 0) {
        // Connections this server closed itself linger in TIME_WAIT on its port; without this option the
        // server could not listen again for a minute after being disabled with clients connected. A port
        // that another socket listens on stays refused.
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, addresses->ai_addr, addresses->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    return fd;
}

void SocketServer::run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return enabled.load() || stopFlag.load(); });
            if (stopFlag.load())
                return;
        }
        listeningSocket = openListeningSocket();
        if (listeningSocket < 0) {
            listenFailures.fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex);
            // Disabling or stopping ends the pause early; otherwise the next attempt follows after
            // 500 ms.
            condition.wait_for(lock, kRetryPause, [this] { return !enabled.load() || stopFlag.load(); });
            continue;
        }
        // Asks the socket for its real port, which differs from the service text when that is "0".
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            boundPort.store(ntohs(address.sin_port));

        while (enabled.load() && !stopFlag.load()) {
            pollfd p{listeningSocket, POLLIN, 0};
            // The time-out bounds how long a cleared flag goes unnoticed, here 100 ms. Any result
            // other than one ready socket leads back to the loop's test.
            if (poll(&p, 1, static_cast<int>(kAcceptPoll.count())) != 1)
                continue;
            if (!enabled.load() || stopFlag.load())
                break;
            // On Linux the accepted socket does not inherit the listener's non-blocking mode, so
            // the link gets a blocking one.
            const int socket = accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket >= 0)
                acceptClient(socket);
        }
        boundPort.store(0);
        close(listeningSocket);
        listeningSocket = -1;
    }
}

void SocketServer::acceptClient(int socket)
{
    const uint64_t id = nextClientId++;
    auto link = std::make_unique<SocketConnection>(socket);
    SocketConnection* raw = link.get();
    // Runs on one of the link's own threads, so it only queues the id. It avoids clientsMutex,
    // which this thread holds while it starts the link.
    link->setOnDisconnected([this, id] {
        {
            std::lock_guard<std::mutex> lock(cleanupMutex);
            cleanupQueue.push_back(id);
        }
        cleanupCondition.notify_one();
    });
    auto handler = std::make_unique<SocketClientHandler>(this, std::move(link), feed);
    bool refused = false;
    size_t connected = 0;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        // disable() clears the flag before it empties the table, so a client accepted while it runs is
        // either seen here as unwanted or removed by it.
        if (enabled.load() && !stopFlag.load()) {
            // Tested before the insertion: with a limit of 512, the client that finds 512 entries
            // is refused.
            if (clients.size() >= maxClients) {
                refused = true;
                connected = clients.size();
            } else {
                // Started while in the table: a drop reported from now on finds its entry. A thread that
                // cannot be made ends this client only; the threads it did start are joined by retire.
                try {
                    startClient(*raw, *handler);
                    // The mutex has been held since before the start, so a clean-up for an early
                    // drop waits until this entry exists.
                    clients.emplace(id, std::move(handler));
                    servedClients.store(clients.size());
                    return;
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
        }
    }
    if (refused)
        std::fprintf(stderr, "Error: share server: a client was refused, %zu clients are connected already\n",
                     connected);
    if (!error.empty())
        std::fprintf(stderr, "Error: share server: a client was dropped, its threads could not start: %s\n",
                     error.c_str());
    // Reached by a refused client, a failed start, or a server disabled meanwhile; the handler is
    // still owned here, as the successful path returns above.
    retire(std::move(handler));
}

void SocketServer::startClient(SocketConnection& link, SocketClientHandler& handler)
{
    // The link goes first because it drops packets handed to it while it is not up.
    link.start();
    handler.start();
}

void SocketServer::runCleanup()
{
    for (;;) {
        std::optional<uint64_t> entry;
        {
            std::unique_lock<std::mutex> lock(cleanupMutex);
            cleanupCondition.wait(lock, [this] { return !cleanupQueue.empty(); });
            entry = cleanupQueue.front();
            cleanupQueue.pop_front();
        }
        if (!entry)
            return;
        // Called with cleanupMutex released, so other links can report their end while this
        // handler's threads are being joined.
        removeClient(*entry);
    }
}

void SocketServer::removeClient(uint64_t id)
{
    std::unique_ptr<SocketClientHandler> handler;
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        auto it = clients.find(id);
        // Not an error: disable or stop may have taken the handler after its link queued the id.
        if (it == clients.end())
            return;
        handler = std::move(it->second);
        clients.erase(it);
        servedClients.store(clients.size());
    }
    retire(std::move(handler));
}

void SocketServer::retire(std::unique_ptr<SocketClientHandler> handler)
{
    if (!handler)
        return;
    handler->stop();
    // The counts move into the server's totals before the handler is destroyed on return, so a
    // departed client's numbers stay in the sums.
    retiredDrops.fetch_add(handler->droppedRecords());
    retiredOwnBatches.fetch_add(handler->ownBatches());
}

size_t SocketServer::clientCount()
{
    std::lock_guard<std::mutex> lock(clientsMutex);
    return clients.size();
}

uint64_t SocketServer::droppedRecords()
{
    // Sums departed clients, the feed and the clients in the table: 30 retired, 2 from the feed
    // and live counts of 5 and 0 give 37.
    uint64_t total = retiredDrops.load() + feed.droppedRecords();
    std::lock_guard<std::mutex> lock(clientsMutex);
    for (auto& [id, handler] : clients)
        total += handler->droppedRecords();
    return total;
}

uint64_t SocketServer::compressedBatches()
{
    uint64_t total = retiredOwnBatches.load() + feed.compressedBatches();
    std::lock_guard<std::mutex> lock(clientsMutex);
    for (auto& [id, handler] : clients)
        total += handler->ownBatches();
    return total;
}
