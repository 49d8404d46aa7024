/*
 * Keeps a table of serial connections in step with what the scanner finds and passes the input's
 * operations on to them. Each scan groups the accepted device nodes by id pair, removes
 * connections whose pair has gone, refreshes the nodes of those that remain and starts connections
 * for new pairs. Scans happen only when updateDevices is called, the first time through
 * spawnHandler.
 */
#include "USBClient.h"

#include <algorithm>
#include <cctype>

#include "USBConnection.h"
#include "UdevSerialScanner.h"

namespace {

std::string upperCase(std::string text)
{
    // The cast to unsigned char is required, since toupper is undefined for negative char values.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// In the initialiser, scanner names the parameter, which hides the member.
USBClient::USBClient(DataManager* dataManager, std::unique_ptr<SerialDeviceScanner> scanner)
    : ConnectionHandler(dataManager), scanner(scanner ? std::move(scanner) : std::make_unique<UdevSerialScanner>())
{
}

USBClient::~USBClient()
{
    // Must come before the lock, because stop takes the same non-recursive mutex.
    stop();
    std::lock_guard<std::mutex> lock(deviceMutex);
    devices.clear();
    vidPidSet.clear();
}

bool USBClient::isInRange(const Ids& ids) const
{
    const std::string vendor = upperCase(ids.first);
    const std::string product = upperCase(ids.second);
    if (vendor != "1925" && vendor != "10C4")
        return false;
    // String order, not numeric, and without a length test: "EA60" and "1" pass, while "0" sorts
    // before "0000" and "FFFFF" after "FFFF", so both fail.
    return !product.empty() && product >= "0000" && product <= "FFFF";
}

void USBClient::sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (auto& [ids, connection] : devices)
        if (connection->isOpen())
            connection->sendData(data, length, type);
}

void USBClient::spawnHandler() { updateDevices(); }

void USBClient::stop()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    for (auto& [ids, connection] : devices)
        connection->stop();
}

void USBClient::updateDevices()
{
    // Scans before taking the mutex, so senders do not wait for it. No result leaves the
    // connections untouched, whereas an empty list removes them all.
    const std::optional<std::vector<SerialDeviceEntry>> entries = scanner->scan();
    if (!entries)
        return;
    std::map<Ids, std::vector<std::string>> found;
    for (const SerialDeviceEntry& entry : *entries) {
        // Upper-casing makes one key of both spellings: two nodes reported as "10c4"/"ea60" and
        // "10C4"/"EA60" end up in one connection's list.
        Ids ids{upperCase(entry.vendorId), upperCase(entry.productId)};
        if (isInRange(ids))
            found[ids].push_back(entry.deviceNode);
    }

    std::lock_guard<std::mutex> lock(deviceMutex);
    for (auto it = vidPidSet.begin(); it != vidPidSet.end();) {
        if (found.count(*it)) {
            ++it;
            continue;
        }
        auto device = devices.find(*it);
        if (device != devices.end()) {
            device->second->stop();
            devices.erase(device); // closes the device if it is still open
        }
        // The erase returns the next element, which is why the loop header has no increment.
        it = vidPidSet.erase(it);
    }
    for (auto& [ids, nodes] : found) {
        auto device = devices.find(ids);
        if (device != devices.end()) {
            // A receiver that was unplugged and plugged back between two scans may have a new node.
            device->second->setDeviceNodes(nodes);
            continue;
        }
        auto connection = std::make_unique<USBConnection>(dataManager, ids, nodes);
        // The sinks are attached before the handler is spawned, so the connection's first data
        // already finds them.
        for (OutboundConnectionHandler* sink : outboundHandlers)
            connection->addOutboundConnectionHandler(sink);
        connection->spawnHandler();
        vidPidSet.insert(ids);
        devices.emplace(ids, std::move(connection));
    }
}

bool USBClient::isOpen()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    return std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.second->isOpen(); });
}

void USBClient::enable()
{
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        for (auto& [ids, connection] : devices)
            connection->enable();
    }
    enabled.store(true);
}

void USBClient::disable()
{
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        for (auto& [ids, connection] : devices)
            connection->disable();
    }
    enabled.store(false);
}

void USBClient::addOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Remembered as well as passed on, so connections made by later scans get the sink too.
    outboundHandlers.push_back(sink);
    for (auto& [ids, connection] : devices)
        connection->addOutboundConnectionHandler(sink);
}

void USBClient::removeOutboundConnectionHandler(OutboundConnectionHandler* sink)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    auto it = std::find(outboundHandlers.begin(), outboundHandlers.end(), sink);
    if (it != outboundHandlers.end())
        outboundHandlers.erase(it);
    for (auto& [ids, connection] : devices)
        connection->removeOutboundConnectionHandler(sink);
}

void USBClient::loadFromJson(void*) {}

std::set<USBClient::Ids> USBClient::getVidPidSet()
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Returns a copy, which the caller can walk without the mutex while a rescan changes the set.
    return vidPidSet;
}

std::vector<std::string> USBClient::getDeviceNodes(const Ids& ids)
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    // Uses find because indexing the map would insert a null connection for an unknown pair.
    auto it = devices.find(ids);
    return it == devices.end() ? std::vector<std::string>{} : it->second->getDeviceNodes();
}
