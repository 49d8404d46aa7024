#include "SocketClient.h"

#include "RecordBatch.h"

SocketClient::SocketClient() : SocketClient(nullptr) {}

SocketClient::SocketClient(DataManager* dataManager) : ConnectionHandler(dataManager) {}

SocketClient::~SocketClient()
{
    stop();
    serverLink.dropLink();
}

void SocketClient::sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type)
{
    Packet packet{type, {}};
    if (data != nullptr)
        packet.payload.assign(data, data + length);
    // A CAN frame that reaches the car late is worse than one that never does; other messages keep their place.
    const bool fresh = type == KELM_CANDATA || type == KELM_CANDATA_NO_ACK;
    serverLink.withLink([&](SocketConnection* link) {
        if (!link || !link->isConnected())
            return;
        if (fresh)
            link->sendFresh(std::move(packet));
        else
            link->sendPacket(std::move(packet));
    });
}

void SocketClient::spawnHandler()
{
    if (thread.joinable() || stopFlag.load())
        return;
    thread = std::thread(&SocketClient::run, this);
}

void SocketClient::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
        enabled.store(false);
        condition.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void SocketClient::enable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(true);
    condition.notify_all();
}

void SocketClient::disable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(false);
    condition.notify_all();
}

void SocketClient::setRemoteSocketServerIp(std::string address)
{
    disable();
    serverLink.changeAddress(std::move(address));
    enable();
}

void SocketClient::loadFromJson(void*) {}

std::string SocketClient::getRemoteIp() const { return serverLink.address(); }

void SocketClient::setPort(const std::string& service) { serverLink.setPort(service); }

void SocketClient::handleDisconnection() { serverLink.handleDisconnection(); }

void SocketClient::run()
{
    serverLink.run([this](SocketConnection& attempt) {
        attempt.setOnMessageReceived([this](const Packet& p) { handleMessage(p); });
        attempt.keepSendBufferSmall();
        attempt.setOnLateFramesDropped([this](uint64_t n) { lateFrames.fetch_add(n); });
    });
}

void SocketClient::handleMessage(const Packet& packet)
{
    // A link that finishes connecting after the client was disabled must not feed the store.
    if (!enabled.load())
        return;
    if (packet.type == KELM_DATA) {
        const auto& p = packet.payload;
        // A record whose size disagrees with its length byte would misalign every later record of the
        // batches the shares build from it.
        if (p.size() < RecordBatch::kHeaderSize || p.size() != RecordBatch::kHeaderSize + p[1]) {
            malformed.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        handOverRecord(p);
    } else if (packet.type == KELM_COMPRESSED_DATA) {
        RecordBatch::forEachRecord(
            packet.payload.data(), packet.payload.size(),
            [this](const uint8_t* record, size_t size) { handOverRecord(std::span<const uint8_t>(record, size)); });
    }
}
