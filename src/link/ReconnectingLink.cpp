#include "ReconnectingLink.h"

ReconnectingLink::ReconnectingLink(Owner owner, std::string port) : owner(owner), port(std::move(port)) {}

void ReconnectingLink::changeAddress(std::string address)
{
    {
        std::lock_guard<std::mutex> addressLock(addressMutex);
        remoteAddress = std::move(address);
        addressChanges.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.up.store(false);
    owner.condition.notify_all();
}

std::string ReconnectingLink::address() const
{
    std::lock_guard<std::mutex> lock(addressMutex);
    return remoteAddress;
}

void ReconnectingLink::setPort(const std::string& service)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    port = service;
}

void ReconnectingLink::handleDisconnection()
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.up.store(false);
    owner.condition.notify_all();
}

void ReconnectingLink::dropLink()
{
    std::unique_ptr<SocketConnection> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        old.swap(link);
    }
    // Stopped outside linkMutex: no other thread can reach it any more, and none is held up meanwhile.
    old.reset();
}

void ReconnectingLink::run(const std::function<void(SocketConnection&)>& configure)
{
    auto enabledAndRunning = [this] { return owner.enabled.load() && !owner.stopFlag.load(); };
    while (!owner.stopFlag.load()) {
        {
            std::unique_lock<std::mutex> lock(owner.mutex);
            owner.condition.wait(lock, [this] { return owner.enabled.load() || owner.stopFlag.load(); });
            if (owner.stopFlag.load())
                break;
            owner.up.store(false);
        }
        while (enabledAndRunning()) {
            std::string host, service;
            uint64_t addressSeen;
            {
                std::lock_guard<std::mutex> lock(addressMutex);
                host = remoteAddress;
                service = port;
                addressSeen = addressChanges.load();
            }
            // The previous link, if any, was stopped and destroyed at the end of its attempt.
            auto attempt = std::make_unique<SocketConnection>();
            SocketConnection* raw = attempt.get();
            configure(*attempt);
            attempt->setOnDisconnected([this] { handleDisconnection(); });
            {
                std::lock_guard<std::mutex> lock(linkMutex);
                link = std::move(attempt);
            }
            attemptCount.fetch_add(1);
            // A new address also ends the attempt: a connect to an address that does not answer would
            // otherwise hold it up until the system gives up on the connect, minutes later.
            auto abandoned = [this, addressSeen] {
                return owner.stopFlag.load() || addressChanges.load() != addressSeen;
            };
            if (raw->connectAndStart(host, service, abandoned)) {
                std::unique_lock<std::mutex> lock(owner.mutex);
                // Tested under the mutex the disconnect callback takes, so a drop in between is not missed.
                // Likewise an address change whose clearing of the flag came after the connect: the link
                // goes to the old address, so it is not marked as up and is dropped at once.
                if (raw->isConnected() && addressChanges.load() == addressSeen)
                    owner.up.store(true);
                owner.condition.wait(
                    lock, [this] { return !owner.up.load() || !owner.enabled.load() || owner.stopFlag.load(); });
            }
            dropLink();
            owner.up.store(false);
            if (enabledAndRunning()) {
                std::unique_lock<std::mutex> lock(owner.mutex);
                owner.condition.wait_for(lock, kReconnectPause,
                                         [this] { return !owner.enabled.load() || owner.stopFlag.load(); });
            }
        }
    }
    dropLink();
    owner.up.store(false);
}
