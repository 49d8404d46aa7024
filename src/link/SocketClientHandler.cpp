#include "SocketClientHandler.h"

SocketClientHandler::SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link,
                                         std::shared_ptr<RecordRing> ring)
    : server(server), link(std::move(link)), compressor([this](Packet& p) { return sendBatch(p); }, std::move(ring)) {
    this->link->setOnMessageReceived([this](const Packet& p) { handleMessage(p); });
}

SocketClientHandler::~SocketClientHandler() {
    stop();
}

void SocketClientHandler::start() {
    compressor.start();
}

void SocketClientHandler::stop() {
    compressor.stop();
    link->stop();
}

void SocketClientHandler::sendPacketNow(const Packet& packet) {
    if (link->isConnected()) link->sendPacket(packet);
}

void SocketClientHandler::handleMessage(const Packet&) {}

BatchCompressor::SendResult SocketClientHandler::sendBatch(Packet& packet) {
    if (!link->isConnected()) return BatchCompressor::SendResult::NoLink;
    if (link->pendingPackets() >= BatchCompressor::kMaxPendingPackets) return BatchCompressor::SendResult::Busy;
    link->sendPacket(std::move(packet));
    return BatchCompressor::SendResult::Sent;
}
