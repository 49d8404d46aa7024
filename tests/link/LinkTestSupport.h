#pragma once
// Sockets on 127.0.0.1 for the link tests: a listener on an ephemeral port, raw peers, and a recorder of
// what a link hands to its callbacks. Every wait has a deadline, so a fault fails a test instead of
// hanging it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Packet.h"
#include "SocketConnection.h"

namespace linktest {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
constexpr auto kDeadline = 10s; // only reached when something is broken

struct Listener {
    int fd = -1;
    uint16_t port = 0;
    explicit Listener(int backlog = 16)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, backlog);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string service() const { return std::to_string(port); }
    // An accepted socket, or -1 when none arrived before the deadline.
    int accept(std::chrono::milliseconds within = kDeadline) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(within.count())) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// A listener on 127.0.0.1 whose accept queue is full, so that further connection requests go unanswered.
struct FullAcceptQueue {
    Listener listener{0};
    std::vector<int> fillers;
    FullAcceptQueue()
    {
        for (int i = 0; i < 4; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(listener.port);
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
        }
    }
    ~FullAcceptQueue()
    {
        for (int fd : fillers)
            close(fd);
    }
};

inline int rawConnect(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool writeAll(int fd, const Bytes& b)
{
    size_t done = 0;
    while (done < b.size()) {
        ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until `want` bytes arrived, the peer closed, or the deadline passed.
inline Bytes readBytes(int fd, size_t want, std::chrono::milliseconds within = kDeadline)
{
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + within;
    uint8_t buf[4096];
    while (out.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        ssize_t n = recv(fd, buf, std::min(sizeof buf, want - out.size()), 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// Whether the peer closed the connection (a read returns 0 or fails) before the deadline.
inline bool peerClosed(int fd, std::chrono::milliseconds within = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + within;
    uint8_t buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
}

// Collects what a link delivers and lets the test wait for it.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Packet> packets;
    int disconnects = 0;

    void attach(SocketConnection& link)
    {
        link.setOnMessageReceived([this](const Packet& p) {
            std::lock_guard<std::mutex> lock(mutex);
            packets.push_back(p);
            changed.notify_all();
        });
        link.setOnDisconnected([this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++disconnects;
            changed.notify_all();
        });
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds within = kDeadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, within, done);
    }
    bool waitForPackets(size_t n)
    {
        return waitFor([&] { return packets.size() >= n; });
    }
    bool waitForDisconnect(std::chrono::milliseconds within = kDeadline)
    {
        return waitFor([&] { return disconnects > 0; }, within);
    }
    int disconnectCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnects;
    }
};

inline Bytes frame(uint8_t type, const Bytes& payload)
{
    Bytes f{type, static_cast<uint8_t>(payload.size() & 0xFF), static_cast<uint8_t>(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Short ping timings for the tests that exercise the health check; restored afterwards.
struct ScopedTiming {
    SocketConnection::Timing saved = SocketConnection::defaultTiming();
    ScopedTiming(std::chrono::milliseconds period, std::chrono::milliseconds timeout)
    {
        SocketConnection::Timing t = saved;
        t.pingPeriod = period;
        t.pingTimeout = timeout;
        t.acceptedReceiveTimeout = 50ms;
        SocketConnection::setDefaultTiming(t);
    }
    ~ScopedTiming() { SocketConnection::setDefaultTiming(saved); }
};

// Pings far apart, so only the send time-out or the age bound of frames for the car drops anything; restored
// afterwards.
struct ScopedSendTiming {
    SocketConnection::Timing saved = SocketConnection::defaultTiming();
    explicit ScopedSendTiming(std::chrono::milliseconds sendTimeout, std::chrono::milliseconds freshFrameAge = 1s)
    {
        SocketConnection::Timing t = saved;
        t.pingPeriod = 60s;
        t.pingTimeout = 60s;
        t.sendTimeout = sendTimeout;
        t.freshFrameAge = freshFrameAge;
        SocketConnection::setDefaultTiming(t);
    }
    ~ScopedSendTiming() { SocketConnection::setDefaultTiming(saved); }
};

// A raw peer that reads nothing, with a receive buffer too small for the kernel to soak up a burst.
inline void stopReading(int peer)
{
    int small = 16384;
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

// Cuts the frames of the record protocol out of what a raw peer reads.
struct FrameReader {
    int fd;
    Bytes stream;
    size_t at = 0;
    // The next frame, or false when the peer closed or nothing came before the deadline.
    bool next(Packet& packet, std::chrono::milliseconds within = kDeadline)
    {
        for (;;) {
            const size_t left = stream.size() - at;
            if (left >= 3) {
                const size_t length = stream[at + 1] | stream[at + 2] << 8;
                if (left >= 3 + length) {
                    packet.type = static_cast<Kelm_MessageType>(stream[at]);
                    packet.payload.assign(stream.begin() + static_cast<ptrdiff_t>(at + 3),
                                          stream.begin() + static_cast<ptrdiff_t>(at + 3 + length));
                    at += 3 + length;
                    return true;
                }
            }
            stream.erase(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(at));
            at = 0;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(within.count())) != 1)
                return false;
            uint8_t chunk[65536];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            stream.insert(stream.end(), chunk, chunk + n);
        }
    }
};

} // namespace linktest
