#include "SocketClientHandler.h"

SocketClientHandler::SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link,
                                         std::shared_ptr<BatchRing> batches, std::shared_ptr<RecordRing> records)
    : server(server),
      link(std::move(link)),
      forwarder([this](Packet& p) { return sendBatch(p); }, std::move(batches), std::move(records)) {
    this->link->setOnMessageReceived([this](const Packet& p) { handleMessage(p); });
}

SocketClientHandler::~SocketClientHandler() {
    stop();
}

void SocketClientHandler::start() {
    forwarder.start();
}

void SocketClientHandler::stop() {
    forwarder.stop();
    link->stop();
}

void SocketClientHandler::sendPacketNow(const Packet& packet) {
    if (link->isConnected()) link->sendPacket(packet);
}

void SocketClientHandler::handleMessage(const Packet&) {}

BatchCompressor::SendResult SocketClientHandler::sendBatch(Packet& packet) {
    if (!link->isConnected()) return BatchCompressor::SendResult::NoLink;
    if (link->pendingPackets() >= kMaxPendingPackets) return BatchCompressor::SendResult::Busy;
    link->sendPacket(std::move(packet));
    return BatchCompressor::SendResult::Sent;
}
