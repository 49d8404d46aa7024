/*
 * Feeds records through a compressor to a reconnecting link. The compressor hands its packets to
 * sendBatch, which sends on the link current at that moment, while the run thread keeps that link
 * up. Enabling, disabling and stopping change flags under the inherited mutex and notify, because
 * the run thread sleeps on them. Once stopped, the share cannot be started again.
 */
#include "ProxyShare.h"

ProxyShare::ProxyShare() : compressor([this](Packet& p) { return sendBatch(p); }) {}

ProxyShare::~ProxyShare() { stop(); }

void ProxyShare::enable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(true);
    condition.notify_all();
}

void ProxyShare::disable()
{
    std::lock_guard<std::mutex> lock(mutex);
    enabled.store(false);
    condition.notify_all();
}

void ProxyShare::spawnOutboundHandler()
{
    if (stopped || thread.joinable())
        return;
    // Started here rather than by the run thread, so that stop() cannot race with a late start.
    compressor.start();
    thread = std::thread(&ProxyShare::run, this);
}

void ProxyShare::enqueueData(const std::vector<unsigned char>& record)
{
    if (enabled.load())
        compressor.enqueueData(record);
}

void ProxyShare::setPort(const std::string& service) { relayLink.setPort(service); }

void ProxyShare::setRemoteIp(const std::string& address)
{
    disable();
    relayLink.changeAddress(address);
    enable();
}

std::string ProxyShare::getRemoteIp() const { return relayLink.address(); }

void ProxyShare::handleDisconnection() { relayLink.handleDisconnection(); }

void ProxyShare::stop()
{
    if (stopped)
        return;
    stopped = true;
    disable();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag.store(true);
        condition.notify_all();
    }
    compressor.stop();
    if (thread.joinable())
        thread.join();
    // Finds no link when run has already dropped its own on the way out; dropping none does
    // nothing.
    relayLink.dropLink();
}

BatchCompressor::SendResult ProxyShare::sendBatch(Packet& packet)
{
    return relayLink.withLink([&](SocketConnection* link) {
        // The run thread publishes a link before connecting it, so a non-null link may still be
        // unconnected.
        if (!link || !link->isConnected())
            return BatchCompressor::SendResult::NoLink;
        if (link->pendingPackets() >= BatchCompressor::kMaxPendingPackets)
            return BatchCompressor::SendResult::Busy;
        // Moved from only here, so NoLink and Busy leave the packet whole for the caller.
        link->sendPacket(std::move(packet));
        return BatchCompressor::SendResult::Sent;
    });
}

void ProxyShare::run()
{
    // The relay sends nothing the share needs: only the disconnect callback is installed.
    relayLink.run([](SocketConnection&) {});
}
