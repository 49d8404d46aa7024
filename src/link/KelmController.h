/*
 * Gives callers one flat set of calls, nearly all answered inline by the manager that does the
 * work, so blocking, locking and failure are settled there. Link control, sending and the launcher
 * update go to the connection side; recording, acquisitions, signals and expressions go to the
 * data side. Programmer jobs touch both: they start on the connection side, and their status,
 * error and address are read back from the data side. Results returned by value belong to the
 * caller, while pointers and references lead into objects that end with the managers at the
 * latest.
 */
#pragma once
// The one object through which the interface reaches data and links. It owns the data side
// (DataManager) and the connection side (ConnectionManager) and forwards every operation to one of
// them, unchanged; only renameCSVFile has logic of its own. No state, no cache, no lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConnectionManager.h"
#include "DataManager.h"

// Both managers exist from the end of construction until the destructor runs, so the forwards
// dereference them without a null check.
class KelmController {
public:
    // What a test may change; the program uses the defaults.
    struct Options {
        // A relative path, so the folder it names depends on the process's working directory.
        std::string dbcFolder = "./dbc";
        ConnectionManager::Options connections;
    };

    KelmController();
    explicit KelmController(Options options);
    ~KelmController();
    // With copying deleted no move is generated either, so a controller stays at one address for
    // its whole life.
    KelmController(const KelmController&) = delete;
    KelmController& operator=(const KelmController&) = delete;

    // Lent, not handed over: the caller must not delete it or use it after the controller is gone.
    // The const covers the controller alone; the manager behind the pointer can still be changed.
    DataManager* getDataManager() const { return dataManager.get(); }
    ConnectionManager* getConnectionManager() const { return connectionManager.get(); }

    // --- Workspace -------------------------------------------------------------------------------------------
    void toJson(void* json);
    // The untyped pointer reaches both managers, so the compiler cannot check it. It must point to
    // the same JSON type that toJson is given.
    void loadFromJson(void* json);

    // --- Links -------------------------------------------------------------------------------------------------
    void switchToConnectionHandler(HandlerType type) { connectionManager->switchToConnectionHandler(type); }
    // This call and the three after it name no handler; which one they act on is settled inside
    // the connection manager.
    void enableConnectionHandler() { connectionManager->enableConnectionHandler(); }
    void disableConnectionHandler() { connectionManager->disableConnectionHandler(); }
    bool isConnectionHandlerOpen() { return connectionManager->isConnectionHandlerOpen(); }
    bool isConnectionHandlerOpenAndEnabled() { return connectionManager->isConnectionHandlerOpenAndEnabled(); }
    void updateUSBDevices() { connectionManager->updateUSBDevices(); }
    void setRemoteSocketServerIp(std::string address) { connectionManager->setRemoteSocketServerIp(address); }
    void setProxyShareIp(std::string address) { connectionManager->setProxyShareIp(address); }
    // Forwards to loadDummyData, so search for that name to follow it. The path goes to the
    // connection side, whereas loadAcquisition below gives its path to the data side.
    void loadDummyAcquisition(std::string path) { connectionManager->loadDummyData(path); }
    void unloadDummyAcquisition() { connectionManager->unloadDummyData(); }
    void setDummySpeed(float factor) { connectionManager->setDummySpeed(factor); }
    float getDummySpeed() { return connectionManager->getDummySpeed(); }
    // Proxy share, socket server and dummy logger each have their own enable, disable and query,
    // apart from the pair for the connection handler above.
    void enableProxyShare() { connectionManager->enableProxyShare(); }
    void disableProxyShare() { connectionManager->disableProxyShare(); }
    void enableSocketServer() { connectionManager->enableSocketServer(); }
    void disableSocketServer() { connectionManager->disableSocketServer(); }
    void enableDummyLogger() { connectionManager->enableDummyLogger(); }
    void disableDummyLogger() { connectionManager->disableDummyLogger(); }
    bool isProxyShareEnabled() { return connectionManager->isProxyShareEnabled(); }
    bool isSocketServerEnabled() { return connectionManager->isSocketServerEnabled(); }
    // Records the share server lost so far (see SocketServer::droppedRecords), shown in the status strip.
    uint64_t getSocketServerDroppedRecords() { return connectionManager->getSocketServer().droppedRecords(); }
    bool isDummyLoggerEnabled() { return connectionManager->isDummyLoggerEnabled(); }
    // The length has 16 bits, so one call carries at most 65535 bytes. A larger size is reduced
    // modulo 65536 on the way in: 65540 would arrive as 4.
    void sendData(const uint8_t* data, uint16_t length, Kelm_MessageType type)
    {
        connectionManager->sendData(data, length, type);
    }
    void sendFlashDownloadRequest() { connectionManager->sendFlashDownloadRequest(); }
    // CAN frames for the car dropped because the link could not send them within a second, shown by the
    // transmit panel and the status strip.
    uint64_t getDroppedLateFrames() { return connectionManager->getDroppedLateFrames(); }

    // --- Launcher updater ------------------------------------------------------------------------------------
    bool isLauncherUpdateAvailable() { return connectionManager->isLauncherUpdateAvailable(); }
    // A copy taken at the time of the call. In LauncherUpdater a dismissal clears the availability
    // flag but leaves `valid` set, so this value does not tell whether the offer is still to be
    // shown.
    LauncherUpdateInfo getLauncherUpdateInfo() { return connectionManager->getLauncherUpdateInfo(); }
    // LauncherUpdater runs the transfer on the calling thread and holds its mutex until the file
    // is installed or refused, so reading or dismissing the offer meanwhile waits. Progress is a
    // whole percentage, received * 100 / total: 3 MB of 12 MB gives 25. It is not reported while
    // the total is unknown. True means that the digest matched and the new launcher is in place.
    bool downloadLauncherUpdate(std::function<void(int)> progress)
    {
        return connectionManager->downloadLauncherUpdate(std::move(progress));
    }
    void dismissLauncherUpdate() { connectionManager->dismissLauncherUpdate(); }
    // Aborts a launcher download in progress (at shut-down, before the thread that runs it is joined).
    void abortLauncherUpdate() { connectionManager->abortLauncherUpdate(); }

    // --- CAN bootloader programmer ---------------------------------------------------------------------------
    void sendBootloaderIdRequest() { connectionManager->sendBootloaderIdRequest(); }
    // Returns no result. The outcome has to be read through getProgrammerStatus,
    // getBootloaderError and getCurrentChunkAddress, which ask the data manager.
    void flashImage(uint8_t device, std::string hexPath, bool flag)
    {
        connectionManager->flashImage(device, hexPath, flag);
    }
    void verifyImage(uint8_t device, std::string hexPath) { connectionManager->verifyImage(device, hexPath); }
    std::string getProgrammerStatus() { return dataManager->getProgrammerStatus(); }
    // The device the status word and the address concern (-1 before any job).
    int getProgrammerJobDevice() { return dataManager->getProgrammerJobDevice(); }
    std::string getBootloaderError() { return dataManager->getBootloaderError(); }
    // The first argument is fixed at 0, so callers of this class choose the text alone.
    void setBootloaderError(std::string text) { dataManager->setBootloaderError(0, text); }
    uint32_t getCurrentChunkAddress() { return dataManager->getCurrentChunkAddress(); }
    // The caller gets its own set, so walking it is not disturbed when entries are later added to
    // the store's.
    std::set<DeviceEntry_t> getDeviceEntries() { return dataManager->getDeviceEntries(); }
    void mapDeviceIDHex(uint8_t device, std::string hexPath) { dataManager->mapDeviceIDHex(device, hexPath); }

    // --- Live CSV recording and files ------------------------------------------------------------------------
    void enableCSVLogger() { dataManager->enableCSVLogger(); }
    void disableCSVLogger() { dataManager->disableCSVLogger(); }
    // Disable, stop, close and delete are separate requests that this class does not chain;
    // renameCSVFile is the one method here that closes the recording by itself.
    void stopCSVLogger() { dataManager->stopCSVLogger(); }
    void closeCSV() { dataManager->closeCSV(); }
    void deleteCSV() { dataManager->deleteCSV(); }
    bool isCSVOpen() { return dataManager->isCSVOpen(); }
    // The name is a copy, and renameCSVFile takes its arguments by value, so it stays usable after
    // that method has closed the recording.
    std::string getCSVName() { return dataManager->getCSVName(); }
    int64_t getCSVLoggedSize() { return dataManager->getCSVLoggedSize(); }
    void binaryLog() { dataManager->binaryLog(); }
    // The period is in milliseconds and may have a fraction, such as 2.5.
    void convertCSV(std::string acquisition, float periodMs) { dataManager->convertCSV(acquisition, periodMs); }
    // Gives the finished live recording its final name. Returns false, with the reason in `error`
    // when given, if the rename did not happen; an existing other file is never overwritten.
    bool renameCSVFile(std::string from, std::string to, std::string* error = nullptr);

    // --- Acquisitions and time --------------------------------------------------------------------------------
    // The reason a refused load gives, or "" (see DataStore::loadAcquisition).
    std::string loadAcquisition(std::string path) { return dataManager->loadAcquisition(path); }
    void unloadAcquisition(std::string path) { dataManager->unloadAcquisition(path); }
    // A copy in name order without duplicates, so a caller can unload acquisitions while walking
    // it.
    std::set<std::string> getLoadedAcquisitions() { return dataManager->getLoadedAcquisitions(); }
    void setOffset(std::string acquisition, float seconds) { dataManager->setOffset(acquisition, seconds); }
    float getOffset(std::string acquisition) { return dataManager->getOffset(acquisition); }
    // A float has 24 significant bits: from 16384 up to 32768 neighbouring values lie 1/512, about
    // 0.002, apart. Differences finer than that are lost.
    float getTime() { return dataManager->getTime(); }
    // Whole milliseconds, whereas setOffset takes seconds: one and a half seconds is 1500 here and
    // 1.5 there. The 32-bit count ends at 4294967295, about 49.7 days.
    void setTime(uint32_t ms) { dataManager->setTime(ms); }

    // --- Buffer reads ------------------------------------------------------------------------------------------
    bool isSignalBufferEmpty(std::string signal, std::string acquisition)
    {
        return dataManager->isSignalBufferEmpty(signal, acquisition);
    }
    // The second string here is the index, while in isSignalBufferEmpty it is the acquisition.
    // Both are plain strings, so a mix-up compiles.
    DataStore::FragmentedMap getDataBuffers(std::string signal, std::string index)
    {
        return dataManager->getDataBuffers(signal, index);
    }
    DataStore::FragmentedMap getDataBuffers(std::string signal, float from, std::string index)
    {
        return dataManager->getDataBuffers(signal, from, index);
    }
    DataStore::FragmentedMap getDataBuffers(std::string signal, float from, float to, std::string index)
    {
        return dataManager->getDataBuffers(signal, from, to, index);
    }
    // The overloads differ in the number of arguments, and integers convert silently to float.
    // Leaving out the factor in (signal, 10, 20, 4, 500, index) therefore still compiles, but
    // picks the form without `to` and reads 20 as the factor.
    DataStore::DownsampledMap getDownsampledBuffers(std::string signal, float from, float to, int factor, int maxPoints,
                                                    std::string index)
    {
        return dataManager->getDownsampledBuffers(signal, from, to, factor, maxPoints, index);
    }
    DataStore::DownsampledMap getDownsampledBuffers(std::string signal, float from, int factor, int maxPoints,
                                                    std::string index)
    {
        return dataManager->getDownsampledBuffers(signal, from, factor, maxPoints, index);
    }
    DataStore::DownsampledMap getScaledDownsampledBuffers(std::string signal, float from, float to, int factor,
                                                          int maxPoints, std::string index)
    {
        return dataManager->getScaledDownsampledBuffers(signal, from, to, factor, maxPoints, index);
    }
    DataStore::DownsampledMap getScaledDownsampledBuffers(std::string signal, float from, int factor, int maxPoints,
                                                          std::string index)
    {
        return dataManager->getScaledDownsampledBuffers(signal, from, factor, maxPoints, index);
    }
    // Unlike the downsampled and scaled families above, this one has no form without `to`, so the
    // caller must supply both ends.
    DataStore::DownsampledMap getNormalizedBuffers(std::string signal, float from, float to, int factor, int maxPoints,
                                                   std::string index)
    {
        return dataManager->getNormalizedBuffers(signal, from, to, factor, maxPoints, index);
    }
    // The singular forms name one acquisition and return its buffer directly; the plural forms
    // name none and return a map.
    DownsampledBuffer getScaledDownsampledBuffer(std::string signal, std::string acquisition, float from, float to,
                                                 int factor, int maxPoints, std::string index)
    {
        return dataManager->getScaledDownsampledBuffer(signal, acquisition, from, to, factor, maxPoints, index);
    }
    DownsampledBuffer getNormalizedBuffer(std::string signal, std::string acquisition, float from, float to, int factor,
                                          int maxPoints, std::string index)
    {
        return dataManager->getNormalizedBuffer(signal, acquisition, from, to, factor, maxPoints, index);
    }
    DataStore::PointMap getDataPointsAt(std::string signal, float time, std::string index)
    {
        return dataManager->getDataPointsAt(signal, time, index);
    }
    DataStore::PointMap getScaledDataPointsAt(std::string signal, float time, std::string index)
    {
        return dataManager->getScaledDataPointsAt(signal, time, index);
    }
    DataPoint getDataPointAt(std::string signal, std::string acquisition, float time, std::string index)
    {
        return dataManager->getDataPointAt(signal, acquisition, time, index);
    }
    DataPoint getScaledDataPointAt(std::string signal, std::string acquisition, float time, std::string index)
    {
        return dataManager->getScaledDataPointAt(signal, acquisition, time, index);
    }
    // Takes no index, unlike the other point reads.
    ComplexDataPoint getComplexDataPointAt(std::string signal, std::string acquisition, float time)
    {
        return dataManager->getComplexDataPointAt(signal, acquisition, time);
    }

    // --- Signals and messages ------------------------------------------------------------------------------------
    DataStore::SignalMap& getSimpleDataSignals() { return dataManager->getSimpleDataSignals(); }
    // The map is the caller's, but the signals it points to are not. releaseRetiredSignals frees
    // deleted derived signals between frames, so fetch the pointers again rather than keep them
    // from one frame to the next.
    std::map<std::string, SimpleDataSignal*> getSimpleDataSignalsSorted()
    {
        return dataManager->getSimpleDataSignalsSorted();
    }
    // A reference, not a copy: what a caller changes through it changes the container itself.
    DataStore::ComplexMap& getComplexDataSignals() { return dataManager->getComplexDataSignals(); }
    ComplexDataSignal* getComplexDataSignal(std::string name) { return dataManager->getComplexDataSignal(name); }
    bool isComplexDataSignal(std::string name) { return dataManager->isComplexDataSignal(name); }
    bool simpleSignalExists(std::string name) { return dataManager->simpleSignalExists(name); }
    int getComplexPointSize(std::string name) { return dataManager->getComplexPointSize(name); }
    // Returned by value, unlike the signal maps above, so adding or removing entries in the result
    // leaves the manager's map alone.
    DataStore::MessageMap getCanMessages() { return dataManager->getCanMessages(); }
    DataStore::MessageMap getUnknownMessages() { return dataManager->getUnknownMessages(); }
    void flagAllMessagesAsNeverArrived() { dataManager->flagAllMessagesAsNeverArrived(); }
    std::map<std::string, SimpleDataSignal*> getSDCNodes() { return dataManager->getSDCNodes(); }
    const dbc::Signal* getSignal(std::string name) { return dataManager->getSignal(name); }
    void setSignal(std::string name, const dbc::Signal* description) { dataManager->setSignal(name, description); }
    std::string getSignalTransmitterNode(std::string name) { return dataManager->getSignalTransmitterNode(name); }
    // Takes the number twice because a float cannot hold 64 bits: 16777217 becomes 16777216 in
    // `value`, while `raw` keeps it exactly.
    std::string getSignalConvertedString(std::string name, float value, uint64_t raw)
    {
        return dataManager->getSignalConvertedString(name, value, raw);
    }
    // LapTimeHandler supplies these through DataManager::addLapTimes, one lap per id and at most
    // 10000, those with the highest ids.
    DataStore::LapMap getLapTimes() { return dataManager->getLapTimes(); }

    // --- Display settings of a signal ----------------------------------------------------------------------------
    Color4 getColor(std::string signal, std::string acquisition, bool inverted)
    {
        return dataManager->getColor(signal, acquisition, inverted);
    }
    void setColor(std::string signal, std::string acquisition, Color4 color)
    {
        dataManager->setColor(signal, acquisition, color);
    }
    // The default mark belongs to the signal as a whole, whereas getColor and setColor work on a
    // signal within one acquisition.
    bool isDefaultColor(std::string signal) { return dataManager->isDefaultColor(signal); }
    void setDefaultColorSet(std::string signal, bool set) { dataManager->setDefaultColorSet(signal, set); }
    std::pair<float, float> getCriticalRange(std::string signal) { return dataManager->getCriticalRange(signal); }
    bool getIsBitmap(std::string signal) { return dataManager->getIsBitmap(signal); }
    void setIsBitmap(std::string signal, bool value) { dataManager->setIsBitmap(signal, value); }
    float getSignalScaleFactor(std::string signal) { return dataManager->getSignalScaleFactor(signal); }
    void setSignalScaleFactor(std::string signal, float v) { dataManager->setSignalScaleFactor(signal, v); }
    std::string getFormattedSignalScale(std::string signal) { return dataManager->getFormattedSignalScale(signal); }
    std::string getFormattedSignalOffset(std::string signal) { return dataManager->getFormattedSignalOffset(signal); }
    float getSignalOffset(std::string signal) { return dataManager->getSignalOffset(signal); }
    void setSignalOffset(std::string signal, float v) { dataManager->setSignalOffset(signal, v); }
    float getMinimumValue(std::string signal) { return dataManager->getMinimumValue(signal); }
    float getMaximumValue(std::string signal) { return dataManager->getMaximumValue(signal); }
    // The limits are set one at a time and not compared here. Moving from 0..10 to 20..30 asks for
    // 20..10 in between if the minimum goes first, but for 0..30 if the maximum does.
    void setMinimumValue(std::string signal, float v) { dataManager->setMinimumValue(signal, v); }
    void setMaximumValue(std::string signal, float v) { dataManager->setMaximumValue(signal, v); }
    std::pair<float, float> getSignalYRange(std::string signal) { return dataManager->getSignalYRange(signal); }

    // --- Expressions -------------------------------------------------------------------------------------------
    void createExpression(std::string name, std::string expression, bool isPopup, float warningMin, float warningMax,
                          float criticalMin, float criticalMax)
    {
        // Four neighbouring floats that the compiler cannot tell apart: the warning pair comes
        // first, then the critical pair, each with its minimum before its maximum.
        dataManager->createExpression(name, expression, isPopup, warningMin, warningMax, criticalMin, criticalMax);
    }
    // The deleted signal is not freed at once but in a later releaseRetiredSignals, so pointers
    // fetched earlier in the same frame still hold.
    bool deleteExpression(std::string name) { return dataManager->deleteExpression(name); }
    // Returns nothing, as do creating and updating, so a caller learns of a refusal only by asking
    // for the signal afterwards.
    void renameExpression(const std::string& oldName, const std::string& newName)
    {
        dataManager->renameExpression(oldName, newName);
    }
    void updateExpressionString(const std::string& name, const std::string& expression)
    {
        dataManager->updateExpressionString(name, expression);
    }
    // What the last workspace load kept but could not use as stored, for the window to show.
    std::vector<LoadNotice> takeWorkspaceNotices() { return dataManager->getDataStore()->takeWorkspaceNotices(); }
    // The DBC files the start-up read but took nothing from, for the window to show once.
    std::vector<LoadNotice> takeDbcNotices() { return dataManager->getDataStore()->takeDbcNotices(); }
    // Frees derived signals deleted in an earlier frame; the shell calls it between frames.
    void releaseRetiredSignals() { dataManager->getDataStore()->releaseRetiredSignals(); }

private:
    // Must stay declared before connectionManager. Members are initialised in declaration order,
    // and the constructor passes dataManager.get() to the connection side; with the two swapped it
    // would read a pointer not yet constructed.
    std::unique_ptr<DataManager> dataManager;
    std::unique_ptr<ConnectionManager> connectionManager;
};
