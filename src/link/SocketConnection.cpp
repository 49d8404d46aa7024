#include "SocketConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "FrameCodec.h"

namespace {

std::mutex timingMutex;
SocketConnection::Timing sharedTiming;

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The sender already gathers everything queued into one write, so waiting for acknowledgements
// would only add latency to the live stream.
void disableNagle(int socket)
{
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One write covers at most this much of the queue, so a long queue does not pile up in one buffer.
constexpr size_t kMaxWriteBytes = 256 * 1024;
// On a link that keeps its send buffer small, a write the kernel takes only in part holds back at most this much,
// which must go out whole however old it gets.
constexpr size_t kSmallLinkWriteBytes = 1024;

// "address:port" of the socket's peer, for the log lines that name the link.
std::string peerName(int socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (socket < 0 || getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "(peer unknown)";
    return std::string(host) + ":" + service;
}

} // namespace

void SocketConnection::setDefaultTiming(const Timing& timing)
{
    std::lock_guard<std::mutex> lock(timingMutex);
    sharedTiming = timing;
}

SocketConnection::Timing SocketConnection::defaultTiming()
{
    std::lock_guard<std::mutex> lock(timingMutex);
    return sharedTiming;
}

SocketConnection::SocketConnection() : timing(defaultTiming()) {}

SocketConnection::SocketConnection(int socket) : socket(socket), timing(defaultTiming())
{
    if (socket < 0)
        return;
    // A receiver that wakes regularly notices a cleared running flag even without a shutdown.
    timeval timeout{};
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timing.acceptedReceiveTimeout).count();
    timeout.tv_sec = static_cast<time_t>(us / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(us % 1000000);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    disableNagle(socket);
}

SocketConnection::~SocketConnection() { stop(); }

int SocketConnection::connectToAny(const addrinfo* addresses, const std::function<bool()>& abort)
{
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        if (abort && abort())
            return -1;
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            close(fd);
            continue;
        }
        bool aborted = false, reached = false;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS || errno == EINTR) {
            // A non-blocking connect completes in the background; poll for it so abort is asked regularly.
            for (;;) {
                if (abort && abort()) {
                    aborted = true;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int r = poll(&p, 1, static_cast<int>(kConnectPollPeriod.count()));
                if (r == 0)
                    continue;
                if (r < 0 && errno == EINTR)
                    continue;
                if (r > 0) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    reached = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
                }
                break;
            }
        }
        if (reached && fcntl(fd, F_SETFL, flags) == 0)
            return fd;
        close(fd);
        if (aborted)
            return -1;
    }
    return -1;
}

bool SocketConnection::connectAndStart(const std::string& host, const std::string& service,
                                       const std::function<bool()>& abort)
{
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        if (socket >= 0 || running.load())
            return false; // a link serves one connection only
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses) != 0)
        return false;
    const int fd = connectToAny(addresses, abort);
    freeaddrinfo(addresses);
    if (fd < 0)
        return false;
    disableNagle(fd);
    if (smallSendBuffer) {
        int size = kSmallSendBuffer;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        socket = fd;
    }
    startThreads();
    return connected.load();
}

void SocketConnection::start()
{
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        if (running.load() || socket < 0 || receiverThread.joinable())
            return;
    }
    startThreads();
}

void SocketConnection::startThreads()
{
    lastPingTime.store(nowNanoseconds());
    peer = peerName(socket); // before the link shows as up, so every thread that may log reads it settled
    connected.store(true);
    running.store(true);
    receiverThread = std::thread(&SocketConnection::runReceiver, this);
    senderThread = std::thread(&SocketConnection::runSender, this);
    healthCheckThread = std::thread(&SocketConnection::runHealthCheck, this);
}

void SocketConnection::sendPacket(const Packet& packet)
{
    if (!connected.load() || packet.payload.size() > FrameCodec::kMaxPayload)
        return;
    queuePacket(Packet(packet));
}

void SocketConnection::sendPacket(Packet&& packet)
{
    if (!connected.load() || packet.payload.size() > FrameCodec::kMaxPayload)
        return;
    queuePacket(std::move(packet));
}

void SocketConnection::sendFresh(Packet&& packet)
{
    if (!connected.load() || packet.payload.size() > FrameCodec::kMaxPayload)
        return;
    queuePacket(std::move(packet),
                nowNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(timing.freshFrameAge).count());
}

void SocketConnection::queuePacket(Packet&& packet, int64_t deadline)
{
    uint64_t droppedNow = 0, droppedSoFar = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queuedBytes += packet.payload.size();
        queuedFresh += deadline != 0;
        sendQueue.push_back(Queued{std::move(packet), deadline});
        while (sendQueue.size() > kMaxQueuedPackets || (queuedBytes > kMaxQueuedBytes && sendQueue.size() > 1)) {
            queuedBytes -= sendQueue.front().packet.payload.size();
            queuedFresh -= sendQueue.front().deadline != 0;
            sendQueue.pop_front();
            ++droppedNow;
        }
        if (droppedNow > 0)
            droppedSoFar = dropped.fetch_add(droppedNow) + droppedNow;
    }
    queueCondition.notify_one();
    // One line at the first drop and whenever the count passes a power of two: seen at once, never a flood.
    if (droppedNow > 0 && std::bit_floor(droppedSoFar) > droppedSoFar - droppedNow)
        std::fprintf(stderr, "link %s: the peer reads too slowly; %llu queued frames dropped, oldest first\n",
                     peer.c_str(), static_cast<unsigned long long>(droppedSoFar));
}

void SocketConnection::triggerDisconnection()
{
    if (!connected.exchange(false))
        return;
    if (running.exchange(false)) {
        std::lock_guard<std::mutex> lock(socketMutex);
        if (socket >= 0)
            shutdown(socket, SHUT_RDWR);
        socketCondition.notify_all();
    }
    {
        // Taking the mutex orders the cleared flag before the sender's next test of it.
        std::lock_guard<std::mutex> lock(queueMutex);
    }
    queueCondition.notify_all();
    if (onDisconnected)
        onDisconnected();
}

void SocketConnection::stop()
{
    {
        std::lock_guard<std::mutex> lock(socketMutex);
        running.store(false);
        connected.store(false);
        if (socket >= 0)
            shutdown(socket, SHUT_RDWR);
        socketCondition.notify_all();
    }
    uint64_t late = 0;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        dropLateFramesLocked(0, true, late);
        sendQueue.clear();
        queuedBytes = 0;
    }
    queueCondition.notify_all();
    reportLateFrames(late);
    // A thread cannot join itself; the callbacks must not call stop, but a misuse should not abort.
    const auto self = std::this_thread::get_id();
    for (std::thread* t : {&senderThread, &receiverThread, &healthCheckThread})
        if (t->joinable() && t->get_id() != self)
            t->join();
    std::lock_guard<std::mutex> lock(socketMutex);
    if (socket >= 0) {
        close(socket);
        socket = -1;
    }
}

int64_t SocketConnection::dropLateFramesLocked(int64_t now, bool all, uint64_t& droppedNow)
{
    // Fresh frames are queued in the order of their deadlines, so the first one still in time ends the search.
    for (auto it = sendQueue.begin(); queuedFresh > 0 && it != sendQueue.end();) {
        if (it->deadline == 0) {
            ++it;
            continue;
        }
        if (!all && it->deadline >= now)
            return it->deadline;
        queuedBytes -= it->packet.payload.size();
        --queuedFresh;
        ++droppedNow;
        it = sendQueue.erase(it);
    }
    return 0;
}

void SocketConnection::reportLateFrames(uint64_t droppedNow)
{
    if (droppedNow == 0)
        return;
    const uint64_t droppedSoFar = lateDropped.fetch_add(droppedNow) + droppedNow;
    // One line at the first drop and whenever the count passes a power of two, as for a full queue.
    if (std::bit_floor(droppedSoFar) > droppedSoFar - droppedNow)
        std::fprintf(stderr, "link %s: %llu frames dropped that were not sent within %lld ms\n", peer.c_str(),
                     static_cast<unsigned long long>(droppedSoFar),
                     static_cast<long long>(timing.freshFrameAge.count()));
    if (onLateFrames)
        onLateFrames(droppedNow);
}

size_t SocketConnection::pendingPackets()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return sendQueue.size();
}

SocketConnection::SendResult SocketConnection::sendAll(int socket, const uint8_t* data, size_t size,
                                                       std::chrono::milliseconds stall)
{
    auto deadline = std::chrono::steady_clock::now() + stall;
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            deadline = std::chrono::steady_clock::now() + stall; // the peer reads: it is slow, not gone
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return SendResult::Failed;
        // A shutdown by stop() or a disconnection ends this wait too: the socket then polls as writable
        // and the next send fails.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return SendResult::Stalled;
        pollfd p{socket, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000))) < 0 && errno != EINTR)
            return SendResult::Failed;
    }
    return SendResult::Sent;
}

SocketConnection::SendResult SocketConnection::waitWritable()
{
    const auto stallDeadline = std::chrono::steady_clock::now() + timing.sendTimeout;
    for (;;) {
        uint64_t late = 0;
        int64_t next;
        const int64_t now = nowNanoseconds();
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            next = dropLateFramesLocked(now, false, late);
        }
        reportLateFrames(late);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(stallDeadline - std::chrono::steady_clock::now());
        if (wait.count() <= 0)
            return SendResult::Stalled;
        // Wakes for the next deadline too, so the count shows the loss while the peer takes nothing.
        if (next != 0)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(next - now)));
        pollfd p{socket, POLLOUT, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<int64_t>(wait.count(), 1000)));
        // Writable, or failed or shut down: the next send tells which.
        if (r > 0)
            return SendResult::Sent;
        if (r < 0 && errno != EINTR)
            return SendResult::Failed;
    }
}

void SocketConnection::runSender()
{
    std::vector<uint8_t> frames;
    while (running.load()) {
        frames.clear();
        SendResult result = SendResult::Sent;
        if (smallSendBuffer) {
            // What to write is chosen only once the kernel takes more: meanwhile the frames age in the queue,
            // where a late one can still be dropped, not in a write of ours that must go out whole.
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                queueCondition.wait(lock, [this] { return !sendQueue.empty() || !running.load(); });
            }
            if (!running.load())
                return;
            result = waitWritable();
        }
        uint64_t late = 0;
        if (result == SendResult::Sent) {
            std::unique_lock<std::mutex> lock(queueMutex);
            queueCondition.wait(lock, [this] { return !sendQueue.empty() || !running.load(); });
            if (!running.load())
                return;
            const int64_t now = queuedFresh > 0 ? nowNanoseconds() : 0;
            const size_t limit = smallSendBuffer ? kSmallLinkWriteBytes : kMaxWriteBytes;
            // Everything queued goes out in one write: the bytes on the wire are the same frames in the
            // same order, with far fewer system calls when records travel one per frame.
            while (!sendQueue.empty() && frames.size() < limit) {
                const Queued& next = sendQueue.front();
                queuedBytes -= next.packet.payload.size();
                if (next.deadline != 0) {
                    --queuedFresh;
                    if (next.deadline < now)
                        ++late;
                }
                if (next.deadline == 0 || next.deadline >= now)
                    FrameCodec::encode(frames, next.packet);
                sendQueue.pop_front();
            }
        }
        reportLateFrames(late);
        if (result == SendResult::Sent && !frames.empty())
            result = sendAll(socket, frames.data(), frames.size(), timing.sendTimeout);
        if (result == SendResult::Stalled)
            std::fprintf(stderr, "link %s: the peer has read nothing for %lld ms; the link is taken down\n",
                         peer.c_str(), static_cast<long long>(timing.sendTimeout.count()));
        if (result != SendResult::Sent) {
            triggerDisconnection();
            return;
        }
    }
}

void SocketConnection::runReceiver()
{
    FrameCodec codec;
    Packet packet;
    std::vector<uint8_t> chunk(kReceiveChunk);
    while (running.load()) {
        const ssize_t received = recv(socket, chunk.data(), chunk.size(), 0);
        if (received == 0) {
            triggerDisconnection();
            return;
        }
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            triggerDisconnection();
            return;
        }
        codec.append(chunk.data(), static_cast<size_t>(received));
        while (running.load() && codec.next(packet)) {
            if (packet.type == KELM_PING)
                lastPingTime.store(nowNanoseconds());
            else if (onMessage)
                onMessage(packet);
        }
    }
}

void SocketConnection::runHealthCheck()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(socketMutex);
            socketCondition.wait_for(lock, timing.pingPeriod, [this] { return !running.load(); });
        }
        if (!running.load())
            return;
        const auto silent = std::chrono::nanoseconds(nowNanoseconds() - lastPingTime.load());
        if (silent > timing.pingTimeout) {
            triggerDisconnection();
            return;
        }
        if (connected.load())
            queuePacket(Packet{KELM_PING, {}});
    }
}
