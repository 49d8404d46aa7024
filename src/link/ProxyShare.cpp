#include "ProxyShare.h"

ProxyShare::ProxyShare() : compressor([this](Packet& p) { return sendBatch(p); }) {}

ProxyShare::~ProxyShare() {
    stop();
}

void ProxyShare::enable() {
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(true);
    condition.notify_all();
}

void ProxyShare::disable() {
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(false);
    condition.notify_all();
}

void ProxyShare::spawnOutboundHandler() {
    if (stopped || thread.joinable()) return;
    // Started here rather than by the run thread, so that stop() cannot race with a late start.
    compressor.start();
    thread = std::thread(&ProxyShare::run, this);
}

void ProxyShare::enqueueData(const std::vector<unsigned char>& record) {
    if (enabled.load()) compressor.enqueueData(record);
}

void ProxyShare::setPort(const std::string& service) {
    std::lock_guard<std::mutex> lock(addressMutex);
    port = service;
}

void ProxyShare::setRemoteIp(const std::string& address) {
    disable();
    {
        std::lock_guard<std::mutex> addressLock(addressMutex);
        remoteAddress = address;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected.store(false);
        condition.notify_all();
    }
    enable();
}

std::string ProxyShare::getRemoteIp() const {
    std::lock_guard<std::mutex> lock(addressMutex);
    return remoteAddress;
}

void ProxyShare::handleDisconnection() {
    std::lock_guard<std::mutex> lock(mutex);
    connected.store(false);
    condition.notify_all();
}

void ProxyShare::stop() {
    if (stopped) return;
    stopped = true;
    disable();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
        condition.notify_all();
    }
    compressor.stop();
    if (thread.joinable()) thread.join();
    dropLink();
}

BatchCompressor::SendResult ProxyShare::sendBatch(Packet& packet) {
    std::lock_guard<std::mutex> lock(linkMutex);
    if (!link || !link->isConnected()) return BatchCompressor::SendResult::NoLink;
    if (link->pendingPackets() >= BatchCompressor::kMaxPendingPackets) return BatchCompressor::SendResult::Busy;
    link->sendPacket(std::move(packet));
    return BatchCompressor::SendResult::Sent;
}

void ProxyShare::dropLink() {
    std::unique_ptr<SocketConnection> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        old.swap(link);
    }
    // Stopped outside linkMutex: the compressor can no longer reach it, and is not held up meanwhile.
    old.reset();
}

void ProxyShare::run() {
    auto stopping = [this] { return stopFlag.load(); };
    while (!stopFlag.load()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return enabled.load() || stopFlag.load(); });
            if (stopFlag.load()) break;
            connected.store(false);
        }
        while (enabled.load() && !stopFlag.load()) {
            std::string host, service;
            {
                std::lock_guard<std::mutex> lock(addressMutex);
                host = remoteAddress;
                service = port;
            }
            auto attempt = std::make_unique<SocketConnection>();
            SocketConnection* raw = attempt.get();
            attempt->setOnDisconnected([this] { handleDisconnection(); });
            {
                std::lock_guard<std::mutex> lock(linkMutex);
                link = std::move(attempt);
            }
            attempts.fetch_add(1);
            if (raw->connectAndStart(host, service, stopping)) {
                std::unique_lock<std::mutex> lock(mutex);
                // Tested under the mutex the disconnect callback takes, so a drop in between is not missed.
                if (raw->isConnected()) connected.store(true);
                condition.wait(lock, [this] { return !connected.load() || !enabled.load() || stopFlag.load(); });
            }
            dropLink();
            connected.store(false);
            if (enabled.load() && !stopFlag.load()) {
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait_for(lock, kReconnectPause, [this] { return !enabled.load() || stopFlag.load(); });
            }
        }
    }
    dropLink();
}
