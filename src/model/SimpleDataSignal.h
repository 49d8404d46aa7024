#pragma once
// One named engineering signal with a time series per acquisition ("RealTime" is the live stream,
// a loaded recording is named by its path). In its plain form it decodes one DBC signal from live
// records; the derived kinds (expression, integral, derivative) and the radio link quality derive
// from it and differ through the virtual operations below.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DataBuffer.h"
#include "DataMessage.h"

namespace dbc {
class Signal;
struct FrameBytes;
}
class ExpressionDataSignal;
class ExpressionSymbolTable;

class alignas(64) SimpleDataSignal {
public:
    // The acquisition name of the live stream, the one spelling of it in the program: users see it in the
    // acquisition lists and workspaces store it, so it never changes.
    static constexpr const char* LIVE = "RealTime";
    // Whether `acquisition` is LIVE, without a library call: the live path asks for every point.
    static bool isLive(const std::string& acquisition)
    {
        constexpr std::string_view live(LIVE);
        return acquisition.size() == live.size() && std::memcmp(acquisition.data(), live.data(), live.size()) == 0;
    }
    static constexpr int DEFAULT_BUFFER_SIZE = 864000;
    using Range = std::pair<float, float>;

    SimpleDataSignal() = default;
    virtual ~SimpleDataSignal();
    SimpleDataSignal(const SimpleDataSignal&) = delete;
    SimpleDataSignal& operator=(const SimpleDataSignal&) = delete;

    // --- Virtual operations ---------------------------------------------------------------
    // One live record: 8-byte header, then its data bytes; `recordSize` bytes are readable. The
    // decoder reads no more data bytes than the record holds and its length byte announces.
    virtual void unpackData(const std::string& acquisition, const uint8_t* record, size_t recordSize, uint32_t clockMs);
    // The same record with its data bytes already copied into `frame` (as many as the record holds and
    // its length byte announces), which all signals of its message share: each then decodes with one
    // load, wherever it lies in the frame. Stores exactly what unpackData stores.
    virtual void unpackFrame(const std::string& acquisition, const uint8_t* record, size_t recordSize,
                             const dbc::FrameBytes& frame, uint32_t clockMs);
    // A value of this signal's own DBC description that the caller decoded from a record of its
    // message (with the whole message, in one pass): `physical` is the description's rawToPhys of
    // `raw`. Stores exactly what unpackFrame stores for a frame that carries the value; `live` says
    // whether `acquisition` is LIVE. Only for a plain signal (not an override of unpackFrame).
    void appendDecodedValue(const std::string& acquisition, bool live, uint64_t raw, double physical, uint32_t clockMs)
    {
        float t;
        if (!acceptTime(clockMs, &t))
            return;
        const float value = static_cast<float>(physical);
        DataBuffer* b = live ? liveBuffer : getDataBufferReference(acquisition);
        if (b)
            b->addDataPoint(static_cast<uint32_t>(raw), value, t / 1000.0f);
        exprtkValueCopy = value;
        if (!usedBy.empty())
            notifyUsers(acquisition, clockMs);
    }
    virtual void computeExpression(const std::string& acquisition, uint32_t clockMs) {}
    virtual bool deleteExpression() { return false; }
    virtual void setToCompile(bool) {}
    virtual void compileExpression(ExpressionSymbolTable& symbols) {}
    virtual void computeWholeExpressionBuffer(const std::string& acquisition) {}
    // Writes this signal's entry into the workspace JSON object (an nlohmann::json*).
    virtual void toJson(void* json);
    virtual void setExpressionString(const std::string&) {}
    virtual void addBasedOn(SimpleDataSignal*) {}
    virtual bool isExpression() { return false; }
    virtual std::string getExpressionString() { return {}; }
    virtual bool bufferAlreadyComputed(const std::string& acquisition) { return true; }
    virtual void eraseBufferAlreadyComputed(const std::string& acquisition) {}
    virtual void resetExpression() {}
    virtual void clearBasedOn() {}
    virtual void resizeUsedBy(const std::string& acquisition);

    // Answered apart from the table above; the expression kinds answer differently.
    virtual bool isDeleteable() const { return true; }
    virtual bool getToCompile() const { return false; }

    // --- Identity and description ---------------------------------------------------------
    void setName(const std::string& n) { name = n; }
    std::string getName() const { return name; }
    void setSignal(const dbc::Signal* s) { signal = s; }
    const dbc::Signal* getSignal() const { return signal; }
    // The live path updates the signals of a record one after the other, each appending to its own
    // ring whose state has usually left the cache since the message's previous record. It fetches
    // the next signals' state in stages while it updates this one: the signal object (by its
    // address), then its description and live buffer object, then the ring slot the append writes.
    void prefetchLiveBuffer() const
    {
        __builtin_prefetch(signal);
        if (liveBuffer)
            liveBuffer->prefetchObject();
    }
    void prefetchLiveSlot() const
    {
        if (liveBuffer)
            liveBuffer->prefetchNextSlot();
    }
    void setParentMessage(DataMessage* m) { parentMessage = m; }
    DataMessage* getParentMessage() const { return parentMessage; }
    void setDBNO(int n) { DBNO = n; }
    int getDBNO() const { return DBNO; }
    void setMaxBufferSize(int n) { maxBufferSize = n; }
    int getMaxBufferSize() const { return maxBufferSize; }
    void setIsBoolean(bool v) { isBoolean = v; }
    bool getIsBoolean() const { return isBoolean; }
    void setIsBitmap(bool v) { isBitmap = v; }
    bool getIsBitmap() const { return isBitmap; }
    void setIsSDC(bool v) { isSDC = v; }
    bool getIsSDC() const { return isSDC; }
    void setScaleFactor(float v) { scaleFactor = v; }
    float getScaleFactor() const { return scaleFactor; }
    void setSignalOffset(float v) { signalOffset = v; }
    float getSignalOffset() const { return signalOffset; }
    void setMaximumValue(float v) { maximumValue = v; }
    float getMaximumValue() const { return maximumValue; }
    void setMinimumValue(float v) { minimumValue = v; }
    float getMinimumValue() const { return minimumValue; }
    void setExprtkValueCopy(float v) { exprtkValueCopy = v; }
    float getExprtkValueCopy() const { return exprtkValueCopy; }
    // The variable the expression symbol table binds to this signal's name.
    float* getExprtkValueCopyReference() { return &exprtkValueCopy; }
    uint64_t getId() const;
    std::string getUnit() const;

    // --- Alarms -----------------------------------------------------------------------------
    void setWarningRange(Range r) { warningRange = r; }
    Range getWarningRange() const { return warningRange; }
    void setCriticalRange(Range r) { criticalRange = r; }
    Range getCriticalRange() const { return criticalRange; }
    bool exceedsWarningRange(float v) const { return v < warningRange.first || v > warningRange.second; }
    bool exceedsCriticalRange(float v) const { return v < criticalRange.first || v > criticalRange.second; }
    uint8_t isPopupTriggered();
    void setIsPopup(bool v) { popup = v; }
    bool isPopup() const { return popup; }
    void enablePopup() { popupEnabled = true; }
    void disablePopup() { popupEnabled = false; }
    bool isPopupEnabled() const { return popupEnabled; }

    // --- Colours ----------------------------------------------------------------------------
    void setColor(const std::string& acquisition, Color4 c);
    Color4 getColor(const std::string& acquisition, bool inverted) const;
    void setDefaultAcquisitionColor(Color4 c)
    {
        defaultAcquisitionColor = c;
        defaultAcquisitionColorSet = true;
    }
    Color4 getDefaultAcquisitionColor() const
    {
        return defaultAcquisitionColorSet ? defaultAcquisitionColor : Color4{0, 0, 0, 1};
    }
    void setDefaultAcquisitionColorSet(bool v) { defaultAcquisitionColorSet = v; }
    bool getDefaultAcquisitionColorSet() const { return defaultAcquisitionColorSet; }

    // --- Dependents -------------------------------------------------------------------------
    void addUsedBy(ExpressionDataSignal* s);
    void removeUsedBy(ExpressionDataSignal* s);
    void clearUsedBy() { usedBy.clear(); }
    std::vector<ExpressionDataSignal*> getUsedBy() const { return usedBy; }

    // --- Expression manager edit texts -----------------------------------------------------
    std::string* getNameBuffer() { return &nameBuffer; }
    std::string* getExprBuffer() { return &exprBuffer; }
    void setNameBuffer(const std::string& s) { nameBuffer = s; }
    void setExprBuffer(const std::string& s) { exprBuffer = s; }
    void resetBuffers();

    // --- Buffers per acquisition -------------------------------------------------------------
    void addDataBuffer(const std::string& acquisition, int capacity);
    // Takes `buffer` as the acquisition's buffer when it has none yet; false (and `buffer` kept by
    // the caller) when it has one.
    bool adoptDataBuffer(const std::string& acquisition, std::unique_ptr<DataBuffer>& buffer);
    void deleteDataBuffer(const std::string& acquisition);
    void removeDataBuffer(const std::string& acquisition) { deleteDataBuffer(acquisition); }
    bool isBufferEmpty(const std::string& acquisition) const;
    DataBuffer* getDataBufferReference(const std::string& acquisition) const;
    int getBufferSize(const std::string& acquisition) const;
    void addDataBufferPoint(const std::string& acquisition, DataPoint p);
    void setOffset(const std::string& acquisition, float seconds);
    float getOffset(const std::string& acquisition) const;
    void updateLastDataPoint(const std::string& acquisition);
    void setBufferDataPointUnsafe(const std::string& acquisition, int slot, float time, float value, uint32_t raw);
    void setBufferLastDataPointUnsafe(const std::string& acquisition, float time, float value, uint32_t raw);
    // Slot `slot` of the acquisition's ring as stored; outputs untouched without a buffer or beyond its capacity.
    void getBufferDataPointUnsafe(const std::string& acquisition, int slot, float* time, float* value, uint32_t* raw);
    void getLiveBufferDataPointUnsafe(int slot, float* time, float* value, uint32_t* raw);
    void setBufferHeadUnsafe(const std::string& acquisition, int n);
    void setBufferTailUnsafe(const std::string& acquisition, int n);
    void setBufferSizeUnsafe(const std::string& acquisition, int n);
    void setBufferMaxSizeUnsafe(const std::string& acquisition, int n);
    void eraseLiveBuffer();
    std::vector<std::string> getAcquisitions() const;
    // Every buffer of the signal, whatever its acquisition.
    std::vector<const DataBuffer*> getBuffers() const;
    // Forgets every index buffer of this signal built against one of `references`.
    void dropIndexesOn(const std::vector<const DataBuffer*>& references);

    // --- Queries (index: the signal whose values place the points instead of time) ----------
    DataPoint getDataPointAt(const std::string& acquisition, float time, SimpleDataSignal* index);
    DataPoint getScaledDataPointAt(const std::string& acquisition, float time, SimpleDataSignal* index);
    DownsampledBuffer getScaledDownsampledBuffer(const std::string& acquisition, float from, float to, int factor,
                                                 int maxPoints, SimpleDataSignal* index);
    DownsampledBuffer getNormalizedBuffer(const std::string& acquisition, float from, float to, int factor,
                                          int maxPoints, SimpleDataSignal* index);

    template <typename T>
    using PerAcquisition = std::unordered_map<std::string, T>;
    PerAcquisition<DataPoint> getLastDatas(float time, SimpleDataSignal* index);
    PerAcquisition<DataPoint> getPenultimateDatas(float time, SimpleDataSignal* index);
    PerAcquisition<DataPoint> getDataPointsAt(float time, SimpleDataSignal* index);
    PerAcquisition<DataPoint> getScaledDataPointsAt(float time, SimpleDataSignal* index);
    PerAcquisition<DownsampledBuffer> getDownsampledBuffers(float from, int factor, int maxPoints,
                                                            SimpleDataSignal* index);
    PerAcquisition<DownsampledBuffer> getDownsampledBuffers(float from, float to, int factor, int maxPoints,
                                                            SimpleDataSignal* index);
    PerAcquisition<DownsampledBuffer> getScaledDownsampledBuffers(float from, int factor, int maxPoints,
                                                                  SimpleDataSignal* index);
    PerAcquisition<DownsampledBuffer> getScaledDownsampledBuffers(float from, float to, int factor, int maxPoints,
                                                                  SimpleDataSignal* index);
    PerAcquisition<DownsampledBuffer> getNormalizedBuffers(float from, float to, int factor, int maxPoints,
                                                           SimpleDataSignal* index);
    PerAcquisition<FragmentedBuffer> getFullDataBuffers(SimpleDataSignal* index);
    PerAcquisition<FragmentedBuffer> getDataBuffers(float from, SimpleDataSignal* index);
    PerAcquisition<FragmentedBuffer> getDataBuffers(float from, float to, SimpleDataSignal* index);

    FragmentedBuffer getFullLiveDataBuffer(SimpleDataSignal* index);
    FragmentedBuffer getLiveDataBuffer(float from, SimpleDataSignal* index);
    FragmentedBuffer getLiveDataBuffer(float from, float to, SimpleDataSignal* index);
    DataPoint getLastLiveData(SimpleDataSignal* index);

    // --- Presentation ------------------------------------------------------------------------
    std::string getSignalConvertedString(float value, uint64_t raw) const;
    std::string getFormattedOffset() const;
    std::string getFormattedScale() const;
    Color4 chooseRightColor(const std::string& name) const;
    static bool iCaseStringContains(std::string_view text, std::string_view query);
    static bool stringSearchExact(std::string_view text, std::string_view prefix);
    static float approximateStringSearch(std::string a, std::string b);

protected:
    // The common part of every signal's workspace entry.
    void writeCommonJson(void* entry);
    // Accepts a record time; false when it is not later than the last accepted one.
    bool acceptTime(uint32_t clockMs, float* t)
    {
        // Compared as a float on purpose: past 2^24 ms neighbouring clocks collapse, and such records
        // are ignored rather than stored out of order.
        *t = static_cast<float>(clockMs);
        if (!(*t > lastTimestamp))
            return false;
        lastTimestamp = *t;
        return true;
    }
    void appendLive(const std::string& acquisition, uint32_t raw, float value, float time);
    // Stores a decoded raw value of this signal's description at accepted time `t` and feeds the users.
    void appendDecoded(const std::string& acquisition, float t, uint64_t raw, uint32_t clockMs);
    DataBuffer* referenceFor(SimpleDataSignal* index, const std::string& acquisition) const;
    void notifyUsers(const std::string& acquisition, uint32_t clockMs);

    // What every live record reads and writes, together at the front of the object.
    const dbc::Signal* signal = nullptr;
    // The "RealTime" entry of `buffers`, which every live record appends to (null without one).
    DataBuffer* liveBuffer = nullptr;
    float lastTimestamp = -std::numeric_limits<float>::infinity();
    float exprtkValueCopy = 0.0f;
    std::vector<ExpressionDataSignal*> usedBy;

    std::string name;
    DataMessage* parentMessage = nullptr;
    int DBNO = -1;
    std::unordered_map<std::string, std::unique_ptr<DataBuffer>> buffers;
    int maxBufferSize = DEFAULT_BUFFER_SIZE;
    Range warningRange{-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    Range criticalRange{-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
    bool isBoolean = false;
    bool isBitmap = false;
    bool isSDC = false;
    float scaleFactor = 1.0f;
    float signalOffset = 0.0f;
    bool popup = false;
    bool popupEnabled = false;
    float maximumValue = 0.0f;
    float minimumValue = 0.0f;
    Color4 defaultAcquisitionColor{0, 1, 0, 1};
    bool defaultAcquisitionColorSet = false;
    std::string nameBuffer;
    std::string exprBuffer;
};
