/*
 * Builds the inputs, sinks and helpers, wires every input to the same three sinks, and then mostly
 * passes calls on. Link operations go through current, a borrowed pointer into the inputs map,
 * while the replay speed, the socket address and the drop count reach their inputs whichever one
 * is selected. Records do not pass through here: the inputs hand them to the sinks on their own
 * threads. The order of construction and destruction therefore matters, because those threads use
 * raw pointers to the sinks.
 */
#include "ConnectionManager.h"

#include <nlohmann/json.hpp>

#include "CANProgrammer.h"
#include "ConnectionHandler.h"
#include "DummyClient.h"
#include "LapTimeHandler.h"
#include "LauncherUpdater.h"
#include "SocketClient.h"
#include "USBClient.h"

namespace {
// A scan that finds nothing, for a manager built without USB receivers.
class NoSerialDevices : public SerialDeviceScanner {
public:
    std::optional<std::vector<SerialDeviceEntry>> scan() override { return std::vector<SerialDeviceEntry>{}; }
};
} // namespace

ConnectionManager::ConnectionManager(DataManager* manager) : ConnectionManager(manager, Options{}) {}

ConnectionManager::ConnectionManager(DataManager* manager, Options options)
    : dataManager(manager), socketServer(options.shareServerPort), dummyLogger(options.recordFolder)
{
    std::unique_ptr<SerialDeviceScanner> scanner;
    if (!options.scanUsbDevices)
        scanner = std::make_unique<NoSerialDevices>();
    inputs[USB] = std::make_unique<USBClient>(manager, std::move(scanner));
    inputs[SOCKET] = std::make_unique<SocketClient>(manager);
    inputs[DUMMY] = std::make_unique<DummyClient>(manager);
    current = inputs[USB].get();
    currentType = USB;

    programmer = std::make_unique<CANProgrammer>(manager, options.useCanAdapter);
    if (options.fetchLapTimes)
        lapTimeHandler = std::make_unique<LapTimeHandler>(manager);
    if (options.checkLauncherUpdate)
        launcherUpdater = std::make_unique<LauncherUpdater>();

    // Each sink list is complete before current->enable() below, since producer threads read it
    // without a lock. The order of these calls is the order in which a record reaches the sinks.
    for (auto& [type, input] : inputs) {
        input->spawnHandler();
        input->addOutboundConnectionHandler(&proxyShare);
        input->addOutboundConnectionHandler(&socketServer);
        input->addOutboundConnectionHandler(&dummyLogger);
    }
    proxyShare.spawnOutboundHandler();
    socketServer.spawnOutboundHandler();
    dummyLogger.spawnOutboundHandler();
    // Comes after the sinks are spawned, so they are set up before the first input is enabled.
    current->enable();
    if (launcherUpdater)
        launcherUpdater->checkOnce();
}

ConnectionManager::~ConnectionManager()
{
    // Every thread that writes into the data manager ends here, before the data side goes.
    for (auto& [type, input] : inputs) {
        // Inputs go before the sinks because their threads call the sinks through raw pointers.
        // After the reset the map still holds its keys with null pointers and current dangles, so
        // nothing below may use either.
        input->stop();
        input.reset();
    }
    proxyShare.disable();
    socketServer.disable();
    dummyLogger.disable();
    if (lapTimeHandler)
        lapTimeHandler->stop();
    launcherUpdater.reset();
    if (programmer)
        programmer->stop(); // also waits for a flash or verify worker
    // The sinks stop and join their workers as members, in reverse order.
}

ConnectionHandler* ConnectionManager::getConnectionHandler(HandlerType type) const
{
    // An unknown type gives null; operator[] would instead insert a null entry that the loops over
    // inputs would dereference.
    auto it = inputs.find(type);
    return it == inputs.end() ? nullptr : it->second.get();
}

void ConnectionManager::switchToConnectionHandler(HandlerType type)
{
    ConnectionHandler* next = getConnectionHandler(type);
    if (!next)
        return;
    // The old input is disabled before the new one is enabled, so the two are not switched on
    // together. Choosing the current type again disables and re-enables the same input.
    current->disable();
    current = next;
    currentType = type;
    current->enable();
}

void ConnectionManager::enableConnectionHandler() { current->enable(); }
void ConnectionManager::disableConnectionHandler() { current->disable(); }
bool ConnectionManager::isConnectionHandlerOpen() { return current->isOpen(); }
bool ConnectionManager::isConnectionHandlerOpenAndEnabled() { return current->isOpen() && current->isEnabled(); }
void ConnectionManager::updateUSBDevices() { current->updateDevices(); }
void ConnectionManager::loadDummyData(std::string path) { current->loadDummyData(path); }
void ConnectionManager::unloadDummyData() { current->unloadDummyData(); }

void ConnectionManager::setRemoteSocketServerIp(std::string address)
{
    ConnectionHandler* socket = getConnectionHandler(SOCKET);
    socket->setRemoteSocketServerIp(address);
    // The client enables itself on a new address; one that is not the current input must stay quiet,
    // or two inputs would feed the store at once.
    if (socket != current)
        socket->disable();
}

void ConnectionManager::setProxyShareIp(std::string address) { proxyShare.setRemoteIp(address); }

void ConnectionManager::setDummySpeed(float factor)
{
    if (ConnectionHandler* dummy = getConnectionHandler(DUMMY))
        dummy->setDummySpeed(factor);
}

float ConnectionManager::getDummySpeed()
{
    ConnectionHandler* dummy = getConnectionHandler(DUMMY);
    return dummy ? dummy->getDummySpeed() : 1.0f;
}

void ConnectionManager::sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type)
{
    // Only the current input gets the data. The base class version does nothing, so an input that
    // does not override it drops the data silently.
    current->sendData(data, length, type);
}

void ConnectionManager::sendFlashDownloadRequest()
{
    static const uint8_t request[2] = {'-', '-'};
    current->sendData(request, 2, KELM_FLASH_DOWNLOAD);
}

uint64_t ConnectionManager::getDroppedLateFrames() const
{
    // Sums over all inputs, not just the current one, so switching inputs does not lower the
    // total.
    uint64_t total = 0;
    for (const auto& [type, input] : inputs)
        total += input->droppedLateFrames();
    return total;
}

void ConnectionManager::sendBootloaderIdRequest() { programmer->onGetBootloaderID(); }

void ConnectionManager::flashImage(uint8_t device, std::string hexPath, bool flag)
{
    programmer->onFlash(static_cast<uint16_t>(device), hexPath, flag);
}

void ConnectionManager::verifyImage(uint8_t device, std::string hexPath)
{
    programmer->onVerify(static_cast<uint16_t>(device), hexPath);
}

// With checkLauncherUpdate off there is no updater, and the && gives false without a call.
bool ConnectionManager::isLauncherUpdateAvailable() { return launcherUpdater && launcherUpdater->isUpdateAvailable(); }

LauncherUpdateInfo ConnectionManager::getLauncherUpdateInfo()
{
    return launcherUpdater ? launcherUpdater->getUpdateInfo() : LauncherUpdateInfo{};
}

bool ConnectionManager::downloadLauncherUpdate(std::function<void(int)> progress)
{
    return launcherUpdater && launcherUpdater->downloadUpdate(progress);
}

void ConnectionManager::dismissLauncherUpdate()
{
    if (launcherUpdater)
        launcherUpdater->dismissUpdate();
}

void ConnectionManager::abortLauncherUpdate()
{
    if (launcherUpdater)
        launcherUpdater->abortDownloads();
}

void ConnectionManager::toJson(void* jsonPtr)
{
    // The caller must pass a nlohmann::json. The non-const operator[] below creates missing
    // sections and turns a null root into an object, but throws on a root of another kind, such as
    // an array.
    auto& json = *static_cast<nlohmann::json*>(jsonPtr);
    json["connectionManager"]["ProxyShare"] = proxyShare.isHandlerEnabled();
    json["connectionManager"]["SocketServer"] = socketServer.isHandlerEnabled();
    json["connectionManager"]["DummyLogger"] = dummyLogger.isHandlerEnabled();
    for (auto& [type, input] : inputs)
        input->toJson(jsonPtr);
}

void ConnectionManager::loadFromJson(void* jsonPtr)
{
    const auto& json = *static_cast<nlohmann::json*>(jsonPtr);
    // Without the section nothing is loaded, neither the sink switches nor the settings of the
    // inputs.
    if (!json.is_object() || !json.contains("connectionManager"))
        return;
    const nlohmann::json& section = json["connectionManager"];
    auto apply = [&](const char* key, OutboundConnectionHandler& sink) {
        // A missing or non-boolean value leaves the sink as it is: "ProxyShare": 1 changes
        // nothing, false disables it. The const operator[] must not be given a missing key, so
        // contains is tested first.
        if (!section.is_object() || !section.contains(key) || !section[key].is_boolean())
            return;
        if (section[key].get<bool>())
            sink.enable();
        else
            sink.disable();
    };
    apply("ProxyShare", proxyShare);
    apply("SocketServer", socketServer);
    apply("DummyLogger", dummyLogger);
    for (auto& [type, input] : inputs)
        input->loadFromJson(jsonPtr);
}
