#include "ConnectionHandler.h"

#include <algorithm>
#include <cstring>

#include "DataManager.h"
#include "OutboundConnectionHandler.h"
#include "SimpleDataSignal.h"

namespace {

// Made once: the store is called with a string for every record.
const std::string kLiveAcquisition = SimpleDataSignal::LIVE;
// The store reads the header and 8 data bytes of every record.
constexpr size_t kStoreRecordSize = 16;

} // namespace

ConnectionHandler::ConnectionHandler(DataManager* dataManager) : dataManager(dataManager) {}

ConnectionHandler::~ConnectionHandler()
{
    // Owners stop an input before deleting it; this only catches one that was not.
    if (thread.joinable())
        thread.join();
}

void ConnectionHandler::sendData(const uint8_t*, uint16_t, Kelm_MessageType) {}
void ConnectionHandler::spawnHandler() {}

void ConnectionHandler::stop()
{
    if (thread.joinable())
        thread.join();
}

void ConnectionHandler::updateDevices() {}
void ConnectionHandler::loadDummyData(std::string) {}
void ConnectionHandler::unloadDummyData() {}
bool ConnectionHandler::isOpen() { return open.load(); }
bool ConnectionHandler::isEnabled() { return enabled.load(); }
void ConnectionHandler::enable() { enabled.store(true); }
void ConnectionHandler::disable() { enabled.store(false); }

void ConnectionHandler::addOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    outboundHandlers.push_back(sink);
}

void ConnectionHandler::removeOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    auto it = std::find(outboundHandlers.begin(), outboundHandlers.end(), sink);
    if (it != outboundHandlers.end())
        outboundHandlers.erase(it);
}

void ConnectionHandler::setRemoteSocketServerIp(std::string) {}
void ConnectionHandler::setDummySpeed(float) {}
float ConnectionHandler::getDummySpeed() { return 0.0f; }
void ConnectionHandler::toJson(void*) {}
void ConnectionHandler::loadFromJson(void*) {}

void ConnectionHandler::handOverRecord(DataManager* manager, const std::vector<OutboundConnectionHandler*>& sinks,
                                       std::span<const uint8_t> record, const std::vector<uint8_t>* asReceived)
{
    if (manager != nullptr) {
        if (record.size() < kStoreRecordSize) {
            uint8_t padded[kStoreRecordSize] = {};
            if (!record.empty())
                std::memcpy(padded, record.data(), record.size());
            manager->unpackData(kLiveAcquisition, std::span<const uint8_t>(padded));
        } else {
            manager->unpackData(kLiveAcquisition, record);
        }
    }
    if (sinks.empty())
        return;
    if (asReceived != nullptr) {
        for (OutboundConnectionHandler* sink : sinks)
            sink->enqueueData(*asReceived);
        return;
    }
    // One copy for all sinks: each copies the record into a queue of its own.
    const std::vector<uint8_t> copy(record.begin(), record.end());
    for (OutboundConnectionHandler* sink : sinks)
        sink->enqueueData(copy);
}
