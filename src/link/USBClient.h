#pragma once
// Input of the USB serial receivers. A scan lists the tty nodes of USB devices, accepts those of the
// receivers' vendor ids, and keeps one USBConnection (with a thread of its own) for every accepted pair
// of vendor and product id; every operation of the input is passed on to the connections.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "ConnectionHandler.h"
#include "SerialDeviceScanner.h"

class USBConnection;

class USBClient : public ConnectionHandler {
public:
    using Ids = std::pair<std::string, std::string>; // vendor id, product id (upper case)

    // Without a scanner the system's udev scan is used.
    explicit USBClient(DataManager* dataManager, std::unique_ptr<SerialDeviceScanner> scanner = nullptr);
    ~USBClient() override;

    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type) override;
    void spawnHandler() override;
    void stop() override;
    void updateDevices() override;
    bool isOpen() override;
    void enable() override;
    void disable() override;
    void addOutboundConnectionHandler(OutboundConnectionHandler* sink) override;
    void removeOutboundConnectionHandler(OutboundConnectionHandler* sink) override;
    void loadFromJson(void* json) override;

    // Vendor id "1925" or "10C4" (exactly), product id a non-empty text between "0000" and "FFFF" in
    // string order; both compared after upper-casing.
    bool isInRange(const Ids& ids) const;
    std::set<Ids> getVidPidSet();
    // Node list of an accepted pair's connection; empty for a pair that is not accepted.
    std::vector<std::string> getDeviceNodes(const Ids& ids);

private:
    std::unique_ptr<SerialDeviceScanner> scanner;
    // Guards the two collections; also held by every walk over the connections, since a rescan may
    // come from a hot-plug callback while another call walks them.
    std::mutex deviceMutex;
    std::set<Ids> vidPidSet;
    std::map<Ids, std::unique_ptr<USBConnection>> devices;
};
