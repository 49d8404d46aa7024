#pragma once
// The one in-memory model of decoded data: parsed DBC networks, message records, every signal with
// its buffers, lap times, acquisition offsets, the expression symbol table, the store clock and the
// three recorders.
//
// Locking: `mutex` (the store mutex) is held around each signal update of the live path, around the
// expression operations (once their new text has been compiled), the workspace load and the changes a recording load or unload makes. Readers
// take none; sample reads take the buffers' own locks. The unknown-message table and the lap-time
// table have small locks of their own, since producers and the lap-time fetcher add to them while
// the interface copies them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "BinaryLogger.h"
#include "CSVConverter.h"
#include "CSVLogger.h"
#include "ComplexDataSignal.h"
#include "DataMessage.h"
#include "Expression.h"
#include "LapTime.h"
#include "LightMutex.h"
#include "LoadNotice.h"
#include "NameTable.h"
#include "PacketHeader.h"
#include "SimpleDataSignal.h"

namespace dbc {
class Message;
class Network;
}

// The workspace sections of derived signals, and what a missing name becomes when loaded.
enum WSSignalType : int { WS_SIMPLE = 0, WS_EXPRESSION = 2, WS_DERIVATIVE = 3, WS_INTEGRAL = 4 };

class DataStore {
public:
    using SignalMap = NameTable<SimpleDataSignal*>;
    using ComplexMap = NameTable<ComplexDataSignal*>;
    using MessageMap = std::map<PacketHeader, DataMessage*>;
    // Shared, so a lap the bound takes out of the store stays valid in a copy the interface is drawing.
    using LapMap = std::map<int, std::shared_ptr<const LapTime>, std::greater<int>>;

    DataStore();
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // --- Tables and small lookups ---------------------------------------------------------------
    SignalMap& getSimpleDataSignals() { return simpleDataSignals; }
    std::map<std::string, SimpleDataSignal*> getSimpleDataSignalsSorted() const;
    ComplexMap& getComplexDataSignals() { return complexDataSignals; }
    bool simpleSignalExists(const std::string& name) const { return simpleDataSignals.count(name) != 0; }
    bool isComplexDataSignal(const std::string& name) const { return complexDataSignals.count(name) != 0; }
    ComplexDataSignal* getComplexDataSignal(const std::string& name) const;
    int getComplexPointSize(const std::string& name) const;
    ComplexDataPoint getComplexDataPointAt(const std::string& name, const std::string& acquisition, float time);
    bool isSignalBufferEmpty(const std::string& name, const std::string& acquisition) const;
    // The plain signal of that name, or null (the empty name included).
    SimpleDataSignal* getSignalByName(const std::string& name) const;
    MessageMap getCanMessages() const { return canMessages; }
    MessageMap getUnknownMessages() const;
    void flagAllMessagesAsNeverArrived();

    // --- Clock and acquisition offsets ------------------------------------------------------------
    float getTime() const;
    void setTime(uint32_t ms);
    uint32_t getClockMs() const { return time.load(std::memory_order_relaxed); }
    float getOffset(const std::string& acquisition) const;
    void setOffset(const std::string& acquisition, float seconds);

    // --- Lap times ------------------------------------------------------------------------------------
    void addLapTime(LapTime* lap);
    // Stores the laps of ids not held yet (the first per id), then keeps at most maxLaps: those of the highest
    // ids, whatever order the laps came in. Returns how many laps, held or new, are not kept.
    size_t addLapTimes(std::vector<LapTime> laps, size_t maxLaps);
    LapMap getLapTimes() const;

    // --- Recorders --------------------------------------------------------------------------------------
    void enableCSVLogger() { csvLogger->enable(); }
    void disableCSVLogger() { csvLogger->disable(); }
    bool isCSVLoggerEnabled() const { return csvLogger->isEnabled(); }
    std::string getCSVName() const { return csvLogger->getFileName(); }
    int64_t getCSVLoggedSize() const { return csvLogger->getLoggedSize(); }
    bool isCSVOpen() const { return csvLogger->isCSVOpen(); }
    void closeCSV() { csvLogger->closeAndSaveCurrentFile(); }
    void deleteCSV() { csvLogger->closeAndDeleteCurrentFile(); }
    void stopCSVLogger() { csvLogger->stop(); }
    void binaryLog() { binaryLogger->logData(); }
    void convertCSV(const std::string& acquisition, float periodMs) { csvConverter->convert(acquisition, periodMs); }
    CSVLogger* getCSVLogger() const { return csvLogger.get(); }

    // --- DBC loading and live entry -----------------------------------------------------------------
    // Reads every DBC file of `folder` ("./dbc" in the program).
    void loadDBCs(const std::string& folder = "./dbc");
    // The files the last loadDBCs read but took nothing from, one sentence each (printed on standard error at
    // the load); handed over once, for the window to show.
    std::vector<LoadNotice> takeDbcNotices();
    // One live record: 8-byte header, then at least 8 data bytes (`size` bytes are readable).
    void unpackData(const std::string& acquisition, const uint8_t* record, size_t size);

    // --- Derived signals ------------------------------------------------------------------------------
    void createExpression(std::string name, std::string expression, bool isPopup, float warningMin, float warningMax,
                          float criticalMin, float criticalMax);
    bool deleteExpression(const std::string& name);
    void renameExpression(const std::string& oldName, const std::string& newName);
    void updateExpressionString(const std::string& name, const std::string& expression);
    void reloadSymbolTable();
    void recompileExpressions();
    // Frees the derived signals deleted earlier. Called between frames, once no panel can still hold
    // a pointer to them.
    void releaseRetiredSignals();

    // --- Recordings ---------------------------------------------------------------------------------------
    // Loads the recording as the acquisition `path`. A file that does not load leaves no trace; when the load
    // was refused with a reason (printed on standard error too), that reason is returned, else "".
    std::string loadAcquisition(const std::string& path);
    void unloadAcquisition(const std::string& path);
    std::set<std::string> getLoadedAcquisitions() const;
    // Parses one data line (without its line end) of a CSV recording into slot `lineIndex` of the
    // buffers of `*acquisition`, the columns named by `header` (the first field is the time).
    // Throws std::runtime_error when the header names no signal column (columnLimit below 2).
    void parseCSVLine(std::string* acquisition, const char* first, const char* last,
                      const std::vector<std::string>& header, int columnLimit, int lineIndex);

    // --- Workspace ------------------------------------------------------------------------------------------
    void toJson(void* json);
    void loadFromJson(void* json);
    // What the last loadFromJson kept but could not use as stored, one sentence each; handed over once,
    // for the window to show and print on standard error.
    std::vector<LoadNotice> takeWorkspaceNotices();

    // --- Queries and settings by signal name ----------------------------------------------------------
    // A name that names no plain signal (the empty name and a multi-frame signal's name included)
    // answers with an empty or neutral result, changes nothing and never adds a table entry. An index
    // name that names no plain signal means "placed by time". None of these takes the store mutex.
    using DownsampledMap = SimpleDataSignal::PerAcquisition<DownsampledBuffer>;
    using FragmentedMap = SimpleDataSignal::PerAcquisition<FragmentedBuffer>;
    using PointMap = SimpleDataSignal::PerAcquisition<DataPoint>;
    SimpleDataSignal* getIndexSignal(const std::string& name) const;
    DownsampledMap getDownsampledBuffers(const std::string& signal, float from, float to, int factor, int maxPoints,
                                         const std::string& indexSignal);
    DownsampledMap getDownsampledBuffers(const std::string& signal, float from, int factor, int maxPoints,
                                         const std::string& indexSignal);
    DownsampledMap getScaledDownsampledBuffers(const std::string& signal, float from, float to, int factor,
                                               int maxPoints, const std::string& indexSignal);
    DownsampledMap getScaledDownsampledBuffers(const std::string& signal, float from, int factor, int maxPoints,
                                               const std::string& indexSignal);
    DownsampledBuffer getScaledDownsampledBuffer(const std::string& signal, const std::string& acquisition, float from,
                                                 float to, int factor, int maxPoints, const std::string& indexSignal);
    DownsampledMap getNormalizedBuffers(const std::string& signal, float from, float to, int factor, int maxPoints,
                                        const std::string& indexSignal);
    DownsampledBuffer getNormalizedBuffer(const std::string& signal, const std::string& acquisition, float from,
                                          float to, int factor, int maxPoints, const std::string& indexSignal);
    FragmentedMap getDataBuffers(const std::string& signal, const std::string& indexSignal);
    FragmentedMap getDataBuffers(const std::string& signal, float from, const std::string& indexSignal);
    FragmentedMap getDataBuffers(const std::string& signal, float from, float to, const std::string& indexSignal);
    PointMap getDataPointsAt(const std::string& signal, float time, const std::string& indexSignal);
    DataPoint getDataPointAt(const std::string& signal, const std::string& acquisition, float time,
                             const std::string& indexSignal);
    PointMap getScaledDataPointsAt(const std::string& signal, float time, const std::string& indexSignal);
    DataPoint getScaledDataPointAt(const std::string& signal, const std::string& acquisition, float time,
                                   const std::string& indexSignal);

    Color4 getColor(const std::string& signal, const std::string& acquisition, bool inverted) const;
    void setColor(const std::string& signal, const std::string& acquisition, Color4 color);
    bool isDefaultColor(const std::string& signal) const;
    void setDefaultColorSet(const std::string& signal, bool set);
    SimpleDataSignal::Range getCriticalRange(const std::string& signal) const;
    bool getIsBitmap(const std::string& signal) const;
    void setIsBitmap(const std::string& signal, bool isBitmap);
    const dbc::Signal* getSignal(const std::string& signal) const;
    void setSignal(const std::string& signal, const dbc::Signal* description);
    DataMessage* getMessage(const std::string& signal) const;
    void setMessage(const std::string& signal, DataMessage* message);
    std::string getSignalConvertedString(const std::string& signal, float value, uint64_t raw) const;
    std::string getSignalTransmitterNode(const std::string& signal) const;
    void setSignalScaleFactor(const std::string& signal, float scale);
    float getSignalScaleFactor(const std::string& signal) const;
    std::string getFormattedSignalScale(const std::string& signal) const;
    std::string getFormattedSignalOffset(const std::string& signal) const;
    void setSignalOffset(const std::string& signal, float offset);
    float getSignalOffset(const std::string& signal) const;
    std::pair<float, float> getSignalYRange(const std::string& signal) const;
    void setMinimumValue(const std::string& signal, float value);
    void setMaximumValue(const std::string& signal, float value);
    float getMinimumValue(const std::string& signal) const;
    float getMaximumValue(const std::string& signal) const;
    // The plain signals flagged as shutdown-circuit signals, in name order; built on every call.
    std::map<std::string, SimpleDataSignal*> getSDCNodes() const;

    LightMutex& getMutex() { return mutex; }
    // Forgets every index buffer built against one of `references` (buffers about to be released),
    // in every signal of the store; caller holds the store mutex, so no live append is between its
    // ring update and its index update.
    void dropIndexesOn(const std::vector<const DataBuffer*>& references);

private:
    // The signal whose exprtkValueCopy each variable of the symbol table is bound to.
    std::unordered_map<const float*, SimpleDataSignal*> variableOwners() const;
    // The signals whose values `compiled` reads, as the engine resolved their names, except the one
    // named `own` (an expression reading its own last value computes from no base by that), in the
    // engine's order of names.
    static std::vector<SimpleDataSignal*> expressionBases(const std::string& own, const CompiledExpression& compiled,
                                                          const std::unordered_map<const float*, SimpleDataSignal*>&);
    // Throws std::invalid_argument when expressions could not use `name` as a variable: it breaks the
    // engine's rule for names, or differs only in letter case from a signal other than `renamed`.
    void refuseUnusableName(const std::string& name, const SimpleDataSignal* renamed = nullptr) const;
    // Links every expression of the workspace section `section` that compiled to the signals it reads.
    void relinkLoadedExpressions(void* section);
    // Links `signal` to each of `bases` both ways and returns the largest buffer size among them.
    static int linkBases(ExpressionDataSignal* signal, const std::vector<SimpleDataSignal*>& bases);
    // The first of `candidates` that is `signal` itself or is computed from it through any chain of derived
    // signals; null when none is.
    static const SimpleDataSignal* firstComputedFrom(const SimpleDataSignal* signal,
                                                     const std::vector<SimpleDataSignal*>& candidates);
    // Creates what the section names and the store lacks (appended to *created) and applies the settings.
    void loadJsonSignals(void* section, WSSignalType kind, std::vector<SimpleDataSignal*>* created);
    void loadJsonSignalsDependencyTree(void* section);

    std::unordered_map<std::string, std::unique_ptr<dbc::Network>> networks;
    // Networks replaced by a later DBC load: signals and messages it did not re-point still use them.
    std::vector<std::unique_ptr<dbc::Network>> retiredNetworks;
    SignalMap simpleDataSignals;
    ComplexMap complexDataSignals;
    MessageMap canMessages;
    MessageMap unknownMessages;
    std::set<std::string> loadedAcquisitions;
    LapMap lapTimes;
    std::unordered_map<std::string, float> acquisitionOffsets;
    ExpressionSymbolTable symbolTable;
    std::atomic<uint32_t> time{0};
    std::unique_ptr<CSVLogger> csvLogger;
    std::unique_ptr<BinaryLogger> binaryLogger;
    std::unique_ptr<CSVConverter> csvConverter;
    mutable LightMutex mutex;

    mutable std::mutex unknownMutex; // unknownMessages: inserted by producers, copied by the GUI
    mutable std::mutex lapMutex;     // lapTimes: added by the fetcher, copied by the GUI
    std::vector<std::unique_ptr<SimpleDataSignal>> retiredSignals;
    std::vector<LoadNotice> workspaceNotices;
    std::vector<LoadNotice> dbcNotices;
    std::vector<std::unique_ptr<ComplexDataSignal>> retiredComplexSignals;
    // Signals that recordings brought in (no DBC file names them). Each goes again with the last
    // recording that gives it a buffer, unless a derived signal is based on it.
    std::set<SimpleDataSignal*> recordingPlainSignals;
    std::set<ComplexDataSignal*> recordingComplexSignals;
    // Takes out of the tables (into the retired lists) the recording signals no loaded recording
    // uses any more; caller holds the store mutex.
    void retireUnusedRecordingSignals();

    // What the live path found for one message, kept between its records: the plain signals of the
    // DBC message's signals that the table holds, in the message's order, and the multi-frame signal
    // of the message's name. Valid while the DBC message and both tables are the ones it was built
    // from. Entries are never removed, so a pointer to one stays valid for the store's life.
    struct LiveRoute {
        DataMessage* message = nullptr;
        const dbc::Message* source = nullptr;
        uint64_t plainChanges = UINT64_MAX;
        uint64_t complexChanges = UINT64_MAX;
        std::vector<SimpleDataSignal*> plain;
        // When every signal of `plain` is a plain signal of this very DBC message: the one that stores
        // each signal of the message (by its index in the message, null for none), so a record is
        // decoded once through the message's table and each value handed to its signal. Otherwise
        // (a name that another message's signal took, say) the signals of `plain` decode one by one.
        std::vector<SimpleDataSignal*> bySignal;
        bool grouped = false;
        ComplexDataSignal* complex = nullptr;
    };
    // The current route of the canMessages entry of `header`'s bus and id, or null when there is none
    // (an unknown message); caller holds `mutex`.
    LiveRoute* findLiveRoute(PacketHeader header);
    // Rebuilds `route` from `source`; caller holds `mutex`.
    void rebuildLiveRoute(LiveRoute& route, const dbc::Message* source);
    // Stores the plain signals of a record of a known message from its `held` data bytes: a grouped
    // route decodes the message once, any other its signals one by one. Caller holds `mutex`.
    void enterDecoded(const LiveRoute& route, const std::string& acquisition, const uint8_t* data, size_t held,
                      uint32_t clockMs);
    void enterEach(const LiveRoute& route, const std::string& acquisition, const uint8_t* record, size_t size,
                   size_t held, uint32_t clockMs);
    bool isCurrent(const LiveRoute& route, const dbc::Message* source) const
    {
        return route.source == source && route.plainChanges == simpleDataSignals.changes() &&
               route.complexChanges == complexDataSignals.changes();
    }
    // Counts an unknown message's record for the CAN monitor, entering the message at its first.
    void enterUnknownRecord(PacketHeader header, uint64_t rawData);
    std::unordered_map<const DataMessage*, LiveRoute> liveRoutes;
    // Bus and id of every canMessages entry a record has reached -> its route, open addressing (key 0
    // is a free slot), so a record finds its route with one short probe instead of two tree and hash
    // look-ups. canMessages only grows, so entries are only added; under `mutex`.
    struct LiveSlot {
        uint32_t key = 0;
        LiveRoute* route = nullptr;
    };
    std::vector<LiveSlot> liveSlots;
    size_t liveSlotsUsed = 0;
};
