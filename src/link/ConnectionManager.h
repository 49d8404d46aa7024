#pragma once
// Owns every link: the three live-data inputs (exactly one current), the three output sinks every
// input feeds, the CAN bootloader programmer, the lap-time fetcher and the launcher updater. Builds and
// starts them in a fixed order, forwards the controller's link operations, keeps the sink switches in
// the workspace section "connectionManager" and stops everything in a fixed order at the end.
// Only the GUI thread calls it; it has no lock of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "DummyLogger.h"
#include "HandlerType.h"
#include "Kelm_MessageType.h"
#include "LauncherUpdateInfo.h"
#include "ProxyShare.h"
#include "SocketServer.h"

class CANProgrammer;
class ConnectionHandler;
class DataManager;
class LapTimeHandler;
class LauncherUpdater;

class ConnectionManager {
public:
    // What a test may leave out; the program always starts everything with the defaults.
    struct Options {
        bool scanUsbDevices = true; // false: the USB input sees no receivers
        bool fetchLapTimes = true;  // false: no lap-time fetcher
        bool checkLauncherUpdate = true;
        bool useCanAdapter = true; // false: the programmer starts no adapter thread
        std::string shareServerPort = SocketServer::kPort;
        std::string recordFolder = "data";
    };

    explicit ConnectionManager(DataManager* dataManager);
    ConnectionManager(DataManager* dataManager, Options options);
    ~ConnectionManager();
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    void switchToConnectionHandler(HandlerType type);
    HandlerType getCurrentHandlerType() const { return currentType; }
    void enableConnectionHandler();
    void disableConnectionHandler();
    bool isConnectionHandlerOpen();
    bool isConnectionHandlerOpenAndEnabled();
    void updateUSBDevices();
    void loadDummyData(std::string path);
    void unloadDummyData();
    void setRemoteSocketServerIp(std::string address);
    void setProxyShareIp(std::string address);
    void setDummySpeed(float factor);
    float getDummySpeed();
    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type);
    void sendFlashDownloadRequest();
    // Frames to the car that the inputs dropped because their links could not send them in time, in all.
    uint64_t getDroppedLateFrames() const;

    void enableProxyShare() { proxyShare.enable(); }
    void disableProxyShare() { proxyShare.disable(); }
    void enableSocketServer() { socketServer.enable(); }
    void disableSocketServer() { socketServer.disable(); }
    void enableDummyLogger() { dummyLogger.enable(); }
    void disableDummyLogger() { dummyLogger.disable(); }
    bool isProxyShareEnabled() const { return proxyShare.isHandlerEnabled(); }
    bool isSocketServerEnabled() const { return socketServer.isHandlerEnabled(); }
    bool isDummyLoggerEnabled() const { return dummyLogger.isHandlerEnabled(); }

    void sendBootloaderIdRequest();
    void flashImage(uint8_t device, std::string hexPath, bool flag);
    void verifyImage(uint8_t device, std::string hexPath);

    bool isLauncherUpdateAvailable();
    LauncherUpdateInfo getLauncherUpdateInfo();
    bool downloadLauncherUpdate(std::function<void(int)> progress);
    void dismissLauncherUpdate();
    void abortLauncherUpdate();

    void setDataManager(DataManager* manager) { dataManager = manager; }
    void toJson(void* json);
    void loadFromJson(void* json);

    // For tests and the share tools: the live inputs and sinks themselves.
    ConnectionHandler* getConnectionHandler(HandlerType type) const;
    SocketServer& getSocketServer() { return socketServer; }
    ProxyShare& getProxyShare() { return proxyShare; }
    DummyLogger& getDummyLogger() { return dummyLogger; }

private:
    DataManager* dataManager;
    ConnectionHandler* current = nullptr;
    HandlerType currentType = USB;
    std::unique_ptr<CANProgrammer> programmer;
    std::unique_ptr<LauncherUpdater> launcherUpdater;
    std::unique_ptr<LapTimeHandler> lapTimeHandler;
    std::map<HandlerType, std::unique_ptr<ConnectionHandler>> inputs;
    ProxyShare proxyShare;
    SocketServer socketServer;
    DummyLogger dummyLogger;
};
