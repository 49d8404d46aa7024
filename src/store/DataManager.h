#pragma once
// The one entry to the data model and to the bootloader programmer's results. It owns the store and
// the programmer's results and forwards every call to exactly one operation of one of them; it keeps
// no data and takes no lock of its own, so each call runs with the locking of what it reaches.
//
// Callers: the GUI thread through the controller; the input links' producer threads (`unpackData`);
// the bootloader programmer's threads (the programmer results); the lap-time fetcher (`addLapTime`).
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "DataStore.h"
#include "ProgrammerData.h"

class DataManager {
public:
    // Builds the store, then the programmer's results, then reads the DBC files of `dbcFolder`.
    explicit DataManager(std::string dbcFolder = "./dbc");
    ~DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // --- Construction and store access -------------------------------------------------------------
    void loadDBCs();
    DataStore* getDataStore() { return dataStore.get(); }

    // --- Live entry ------------------------------------------------------------------------------------
    // One record: 8-byte header, then its data bytes. The store reads 8 data bytes whatever the length
    // byte says, so a shorter record is extended with zeros to 16 bytes first.
    void unpackData(std::string acquisition, std::vector<uint8_t> record);
    // The same without a copy of the record: the inputs' per-record entry.
    void unpackData(const std::string& acquisition, std::span<const uint8_t> record);

    // --- Buffer and point queries (an unknown signal gives an empty result) ------------------------
    DataStore::DownsampledMap getDownsampledBuffers(std::string signal, float from, float to, int factor, int maxPoints,
                                                    std::string indexSignal);
    DataStore::DownsampledMap getDownsampledBuffers(std::string signal, float from, int factor, int maxPoints,
                                                    std::string indexSignal);
    DataStore::DownsampledMap getScaledDownsampledBuffers(std::string signal, float from, float to, int factor,
                                                          int maxPoints, std::string indexSignal);
    DataStore::DownsampledMap getScaledDownsampledBuffers(std::string signal, float from, int factor, int maxPoints,
                                                          std::string indexSignal);
    DownsampledBuffer getScaledDownsampledBuffer(std::string signal, std::string acquisition, float from, float to,
                                                 int factor, int maxPoints, std::string indexSignal);
    DataStore::DownsampledMap getNormalizedBuffers(std::string signal, float from, float to, int factor, int maxPoints,
                                                   std::string indexSignal);
    DownsampledBuffer getNormalizedBuffer(std::string signal, std::string acquisition, float from, float to, int factor,
                                          int maxPoints, std::string indexSignal);
    DataStore::FragmentedMap getDataBuffers(std::string signal, std::string indexSignal);
    DataStore::FragmentedMap getDataBuffers(std::string signal, float from, std::string indexSignal);
    DataStore::FragmentedMap getDataBuffers(std::string signal, float from, float to, std::string indexSignal);
    DataStore::PointMap getDataPointsAt(std::string signal, float time, std::string indexSignal);
    DataPoint getDataPointAt(std::string signal, std::string acquisition, float time, std::string indexSignal);
    DataStore::PointMap getScaledDataPointsAt(std::string signal, float time, std::string indexSignal);
    DataPoint getScaledDataPointAt(std::string signal, std::string acquisition, float time, std::string indexSignal);
    bool isSignalBufferEmpty(std::string signal, std::string acquisition);
    ComplexDataPoint getComplexDataPointAt(std::string signal, std::string acquisition, float time);

    // --- Signal settings --------------------------------------------------------------------------------
    Color4 getColor(std::string signal, std::string acquisition, bool inverted);
    void setColor(std::string signal, std::string acquisition, Color4 color);
    bool isDefaultColor(std::string signal);
    void setDefaultColorSet(std::string signal, bool set);
    std::pair<float, float> getCriticalRange(std::string signal);
    bool getIsBitmap(std::string signal);
    void setIsBitmap(std::string signal, bool isBitmap);
    const dbc::Signal* getSignal(std::string signal);
    void setSignal(std::string signal, const dbc::Signal* description);
    std::string getSignalConvertedString(std::string signal, float value, uint64_t raw);
    std::string getSignalTransmitterNode(std::string signal);
    void setSignalScaleFactor(std::string signal, float scale);
    float getSignalScaleFactor(std::string signal);
    std::string getFormattedSignalScale(std::string signal);
    std::string getFormattedSignalOffset(std::string signal);
    void setSignalOffset(std::string signal, float offset);
    float getSignalOffset(std::string signal);
    std::pair<float, float> getSignalYRange(std::string signal);
    void setMinimumValue(std::string signal, float value);
    void setMaximumValue(std::string signal, float value);
    float getMinimumValue(std::string signal);
    float getMaximumValue(std::string signal);

    // --- Signal tables (the two unordered tables are the store's own, unlocked) ----------------------
    DataStore::SignalMap& getSimpleDataSignals();
    DataStore::ComplexMap& getComplexDataSignals();
    std::map<std::string, SimpleDataSignal*> getSimpleDataSignalsSorted();
    std::map<std::string, SimpleDataSignal*> getSDCNodes();
    bool simpleSignalExists(std::string name);
    bool isComplexDataSignal(std::string name);
    ComplexDataSignal* getComplexDataSignal(std::string name);
    int getComplexPointSize(std::string name);

    // --- Messages ------------------------------------------------------------------------------------------
    DataStore::MessageMap getCanMessages();
    DataStore::MessageMap getUnknownMessages();
    void flagAllMessagesAsNeverArrived();

    // --- Acquisitions and time -------------------------------------------------------------------------
    std::string loadAcquisition(std::string path);
    void unloadAcquisition(std::string path);
    std::set<std::string> getLoadedAcquisitions();
    void setOffset(std::string acquisition, float seconds);
    float getOffset(std::string acquisition);
    float getTime();
    void setTime(uint32_t time);

    // --- Derived signals ---------------------------------------------------------------------------------
    void createExpression(std::string name, std::string expression, bool isPopup, float warningMin, float warningMax,
                          float criticalMin, float criticalMax);
    bool deleteExpression(std::string name);
    void renameExpression(const std::string& oldName, const std::string& newName);
    void updateExpressionString(const std::string& name, const std::string& expression);

    // --- Recorders ---------------------------------------------------------------------------------------
    void enableCSVLogger();
    void disableCSVLogger();
    bool isCSVLoggerEnabled();
    int64_t getCSVLoggedSize();
    std::string getCSVName();
    bool isCSVOpen();
    void closeCSV();
    void deleteCSV();
    void stopCSVLogger();
    void binaryLog();
    void convertCSV(std::string acquisition, float periodMs);

    // --- Lap times -------------------------------------------------------------------------------------------
    void addLapTime(LapTime* lap);
    size_t addLapTimes(std::vector<LapTime> laps, size_t maxLaps);
    DataStore::LapMap getLapTimes();

    // --- Workspace (an nlohmann::json object) --------------------------------------------------------
    void toJson(void* json);
    void loadFromJson(void* json);

    // --- Programmer results ------------------------------------------------------------------------------
    std::string getProgrammerStatus() const;
    void setProgrammerStatus(std::string status);
    void beginProgrammerJob(uint16_t device);
    int getProgrammerJobDevice() const;
    std::string getBootloaderError() const;
    void setBootloaderError(uint16_t device, std::string text);
    void setReadError(std::string text);
    void setReadCompleted(uint16_t device, std::string hexPath);
    void setCurrentChunkAddress(uint32_t address);
    uint32_t getCurrentChunkAddress() const;
    void clearBootloaderIDEntries();
    // `name` is the four name bytes of a device's id reply: read up to its first zero byte, at most 4
    // bytes, so it need not be zero-terminated. The id keeps its low 8 bits.
    void addBootloaderIDEntry(int id, const char* name);
    void mapDeviceIDHex(uint8_t id, std::string hexPath);
    // One row per known device in ascending id order, with the HEX file chosen for its id ("" when none).
    std::set<DeviceEntry_t> getDeviceEntries();
    // The programmer's results themselves, for what no forwarder reaches (the verification's outcome).
    ProgrammerData* getProgrammerData() { return programmerData.get(); }

private:
    std::unique_ptr<DataStore> dataStore;
    // Declared after the store so that it goes first.
    std::unique_ptr<ProgrammerData> programmerData;
    std::string dbcFolder;
};
