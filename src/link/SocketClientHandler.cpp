/*
 * Passes the feed's batches to one client's link, answering the forwarder with NoLink, Busy or
 * Sent according to the link's state.
 */
#include "SocketClientHandler.h"

SocketClientHandler::SocketClientHandler(SocketServer* server, std::unique_ptr<SocketConnection> link,
                                         const ShareFeed& feed)
    : server(server), link(std::move(link)), forwarder(feed.makeForwarder([this](Packet& p) { return sendBatch(p); }))
{
    // The parameter of the same name was moved from and is null here, hence this->.
    this->link->setOnMessageReceived([this](const Packet& p) { handleMessage(p); });
}

SocketClientHandler::~SocketClientHandler() { stop(); }

void SocketClientHandler::start() { forwarder->start(); }

void SocketClientHandler::stop()
{
    forwarder->stop();
    link->stop();
}

void SocketClientHandler::sendPacketNow(const Packet& packet)
{
    if (link->isConnected())
        link->sendPacket(packet);
}

void SocketClientHandler::handleMessage(const Packet&) {}

BatchCompressor::SendResult SocketClientHandler::sendBatch(Packet& packet)
{
    if (!link->isConnected())
        return BatchCompressor::SendResult::NoLink;
    // With 63 packets pending one more is taken, with 64 none. The packet is moved only after both
    // checks, so a refused one stays intact for the caller.
    if (link->pendingPackets() >= kMaxPendingPackets)
        return BatchCompressor::SendResult::Busy;
    link->sendPacket(std::move(packet));
    return BatchCompressor::SendResult::Sent;
}
