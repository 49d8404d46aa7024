#pragma once
// The outgoing TCP link that the TCP input and the proxy share keep open: while the owner is enabled its
// run thread connects to the chosen address, waits while the link is up, and reconnects 300 ms after
// every failed attempt or dropped link.
//
// The owner lends its wake-up state (the mutex and condition its enable, disable and stop use, the
// enabled and stop flags, and the flag that says the link is up), so that one wait serves its own
// changes and the link's. The run thread makes, replaces and destroys the link; other threads reach it
// only through withLink. The link pointer is only read or changed under linkMutex, and a link is taken
// out of it before it is stopped, so no thread ever uses a link being destroyed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "SocketConnection.h"

class ReconnectingLink {
public:
    static constexpr std::chrono::milliseconds kReconnectPause{300};

    // The owner's state; it must outlive this object. Changes to the flags that the run thread waits
    // for are made under mutex and notified on condition.
    struct Owner {
        std::mutex& mutex;
        std::condition_variable& condition;
        const std::atomic<bool>& enabled;
        const std::atomic<bool>& stopFlag;
        std::atomic<bool>& up; // true while the current link is connected
    };

    ReconnectingLink(Owner owner, std::string port);
    ReconnectingLink(const ReconnectingLink&) = delete;
    ReconnectingLink& operator=(const ReconnectingLink&) = delete;

    // The owner's run thread. configure is given every new link before it connects; the disconnect
    // callback is installed here.
    void run(const std::function<void(SocketConnection&)>& configure);
    void handleDisconnection();
    // Sets the address for the next attempt and takes the current link down, also one still connecting
    // to the old address. Owners disable themselves around this, which cuts short a pause under way.
    void changeAddress(std::string address);
    std::string address() const;
    void setPort(const std::string& service);
    uint64_t attempts() const { return attemptCount.load(); }

    // Calls use with the current link (null when there is none) under linkMutex.
    template <class Use>
    decltype(auto) withLink(Use&& use)
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        return use(link.get());
    }
    // Takes the link out and stops it. Must not be called under the owner's mutex: stopping joins the
    // thread that runs the disconnect callback, which takes it.
    void dropLink();

private:
    Owner owner;
    std::unique_ptr<SocketConnection> link;
    std::mutex linkMutex;
    mutable std::mutex addressMutex; // guards the address and the port
    std::string remoteAddress;
    std::string port;
    // Counts address changes; changed under addressMutex with the address.
    std::atomic<uint64_t> addressChanges{0};
    std::atomic<uint64_t> attemptCount{0};
};
