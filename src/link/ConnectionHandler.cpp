#include "ConnectionHandler.h"

#include <algorithm>

ConnectionHandler::ConnectionHandler(DataManager* dataManager) : dataManager(dataManager) {}

ConnectionHandler::~ConnectionHandler() {
    // Owners stop an input before deleting it; this only catches one that was not.
    if (thread.joinable()) thread.join();
}

void ConnectionHandler::sendData(const uint8_t*, uint16_t, Kelm_MessageType) {}
void ConnectionHandler::spawnHandler() {}

void ConnectionHandler::stop() {
    if (thread.joinable()) thread.join();
}

void ConnectionHandler::updateDevices() {}
void ConnectionHandler::loadDummyData(std::string) {}
void ConnectionHandler::unloadDummyData() {}
bool ConnectionHandler::isOpen() { return open.load(); }
bool ConnectionHandler::isEnabled() { return enabled.load(); }
void ConnectionHandler::enable() { enabled.store(true); }
void ConnectionHandler::disable() { enabled.store(false); }

void ConnectionHandler::addOutboundConnectionHandler(OutboundConnectionHandler* sink) {
    outboundHandlers.push_back(sink);
}

void ConnectionHandler::removeOutboundConnectionHandler(OutboundConnectionHandler* sink) {
    auto it = std::find(outboundHandlers.begin(), outboundHandlers.end(), sink);
    if (it != outboundHandlers.end()) outboundHandlers.erase(it);
}

void ConnectionHandler::setRemoteSocketServerIp(std::string) {}
void ConnectionHandler::setDummySpeed(float) {}
float ConnectionHandler::getDummySpeed() { return 0.0f; }
void ConnectionHandler::toJson(void*) {}
void ConnectionHandler::loadFromJson(void*) {}
