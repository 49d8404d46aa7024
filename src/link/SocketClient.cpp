#include "SocketClient.h"

#include "DataManager.h"
#include "OutboundConnectionHandler.h"
#include "RecordBatch.h"

namespace {

const std::string kRealTime = "RealTime";
// The store reads a header and 8 data bytes of every record.
constexpr size_t kStoreRecordSize = 16;

}  // namespace

SocketClient::SocketClient() : SocketClient(nullptr) {}

SocketClient::SocketClient(DataManager* dataManager) : ConnectionHandler(dataManager) {}

SocketClient::~SocketClient() {
    stop();
    dropLink();
}

void SocketClient::sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type) {
    Packet packet{type, {}};
    if (data != nullptr) packet.payload.assign(data, data + length);
    std::lock_guard<std::mutex> lock(linkMutex);
    if (link && link->isConnected()) link->sendPacket(std::move(packet));
}

void SocketClient::spawnHandler() {
    if (thread.joinable() || stopFlag.load()) return;
    thread = std::thread(&SocketClient::run, this);
}

void SocketClient::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
        enabled.store(false);
        condition.notify_all();
    }
    if (thread.joinable()) thread.join();
}

void SocketClient::enable() {
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(true);
    condition.notify_all();
}

void SocketClient::disable() {
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(false);
    condition.notify_all();
}

void SocketClient::setRemoteSocketServerIp(std::string address) {
    disable();
    {
        std::lock_guard<std::mutex> addressLock(addressMutex);
        remoteAddress = std::move(address);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        open.store(false);
        condition.notify_all();
    }
    enable();
}

void SocketClient::loadFromJson(void*) {}

std::string SocketClient::getRemoteIp() const {
    std::lock_guard<std::mutex> lock(addressMutex);
    return remoteAddress;
}

void SocketClient::setPort(const std::string& service) {
    std::lock_guard<std::mutex> lock(addressMutex);
    port = service;
}

void SocketClient::handleDisconnection() {
    std::lock_guard<std::mutex> lock(mutex);
    open.store(false);
    condition.notify_all();
}

void SocketClient::dropLink() {
    std::unique_ptr<SocketConnection> old;
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        old.swap(link);
    }
    old.reset();
}

void SocketClient::run() {
    auto stopping = [this] { return stopFlag.load(); };
    while (!stopFlag.load()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            condition.wait(lock, [this] { return enabled.load() || stopFlag.load(); });
            if (stopFlag.load()) break;
        }
        while (enabled.load() && !stopFlag.load()) {
            std::string host, service;
            {
                std::lock_guard<std::mutex> lock(addressMutex);
                host = remoteAddress;
                service = port;
            }
            // The previous link, if any, was stopped and destroyed at the end of its attempt.
            auto attempt = std::make_unique<SocketConnection>();
            SocketConnection* raw = attempt.get();
            attempt->setOnMessageReceived([this](const Packet& p) { handleMessage(p); });
            attempt->setOnDisconnected([this] { handleDisconnection(); });
            {
                std::lock_guard<std::mutex> lock(linkMutex);
                link = std::move(attempt);
            }
            attempts.fetch_add(1);
            if (raw->connectAndStart(host, service, stopping)) {
                std::unique_lock<std::mutex> lock(mutex);
                // Tested under the mutex the disconnect callback takes, so a drop in between is not missed.
                if (raw->isConnected()) open.store(true);
                condition.wait(lock, [this] { return !open.load() || !enabled.load() || stopFlag.load(); });
            }
            dropLink();
            open.store(false);
            if (enabled.load() && !stopFlag.load()) {
                std::unique_lock<std::mutex> lock(mutex);
                condition.wait_for(lock, kReconnectPause, [this] { return !enabled.load() || stopFlag.load(); });
            }
        }
    }
    dropLink();
    open.store(false);
}

void SocketClient::handleMessage(const Packet& packet) {
    // A link that finishes connecting after the client was disabled must not feed the store.
    if (!enabled.load()) return;
    if (packet.type == KELM_DATA) {
        const auto& p = packet.payload;
        // A record whose size disagrees with its length byte would misalign every later record of the
        // batches the shares build from it.
        if (p.size() < RecordBatch::kHeaderSize || p.size() != RecordBatch::kHeaderSize + p[1]) {
            malformed.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        deliver(p.data(), p.size(), &p);
    } else if (packet.type == KELM_COMPRESSED_DATA) {
        RecordBatch::forEachRecord(packet.payload.data(), packet.payload.size(),
                                   [this](const uint8_t* record, size_t size) { deliver(record, size, nullptr); });
    }
}

void SocketClient::deliver(const uint8_t* record, size_t size, const std::vector<uint8_t>* whole) {
    if (dataManager != nullptr) {
        std::vector<uint8_t> padded(std::max(size, kStoreRecordSize), 0);
        std::copy(record, record + size, padded.begin());
        dataManager->unpackData(kRealTime, std::move(padded));
    }
    if (outboundHandlers.empty()) return;
    if (whole != nullptr) {
        for (OutboundConnectionHandler* sink : outboundHandlers) sink->enqueueData(*whole);
    } else {
        const std::vector<uint8_t> copy(record, record + size);
        for (OutboundConnectionHandler* sink : outboundHandlers) sink->enqueueData(copy);
    }
}
