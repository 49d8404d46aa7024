#pragma once
// A block of bytes too large for one CAN frame, reassembled from a DBC message whose first signal
// is the frame index and whose later signals carry the data. A frame index of all ones ends the
// block; each block is one point of the signal, kept per acquisition in a ComplexDataBuffer.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComplexDataBuffer.h"

namespace dbc {
class Message;
}

class ComplexDataSignal {
public:
    ComplexDataSignal() = default;
    virtual ~ComplexDataSignal();
    ComplexDataSignal(const ComplexDataSignal&) = delete;
    ComplexDataSignal& operator=(const ComplexDataSignal&) = delete;

    // One frame: `data` points at its data bytes, `length` of which are readable; `ms` is the store
    // clock. A data signal that lies beyond `length` contributes zero bytes. Producers of several
    // inputs may feed one signal at once: the frames of a block are collected under `frameMutex`.
    virtual void unpackData(const std::string& acquisition, const uint8_t* data, size_t length, unsigned int ms);

    void setMessage(const dbc::Message* m);
    const dbc::Message* getDataMessage() const { return message; }
    void setCanNo(int v) { canNo = v; }
    int getCanNo() const { return canNo; }
    void setMsgId(int v) { msgId = v; }
    int getMsgId() const { return msgId; }
    void setNodeName(const std::string& v) { nodeName = v; }
    void setMaxPointSize(int v) { maxPointSize = v; }
    int getMaxPointSize() const { return maxPointSize; }
    void setMaxBufferSize(int v) { maxBufferSize = v; }
    int getMaxBufferSize() const { return maxBufferSize; }
    uint64_t getTotalPayloadSize() const { return totalPayloadSize; }
    uint8_t getSignalCount() const { return signalCount; }
    void setIsGit(bool v) { isGit = v; }
    bool getIsGit() const { return isGit; }
    void setGitBoardName(const std::string& v) { gitBoardName = v; }
    std::string getGitBoardName() const { return gitBoardName; }
    int getComplexPointSize() const { return message ? maxPointSize : 0; }
    // Whether live records reach this signal: only signals made from a DBC message and the flash
    // signal. A multi-frame signal that a recording brought in never takes over a live message.
    void setLiveRouted(bool v) { liveRouted = v; }
    bool isLiveRouted() const { return liveRouted; }

    void addDataBuffer(const std::string& acquisition, int points);
    void deleteDataBuffer(const std::string& acquisition);
    bool hasDataBuffer(const std::string& acquisition) const { return buffers.count(acquisition) != 0; }
    std::vector<std::string> getAcquisitions() const;
    void setComplexSizeUnsafe(const std::string& acquisition, int n);
    void setComplexHeadUnsafe(const std::string& acquisition, int n);
    void setComplexTailUnsafe(const std::string& acquisition, int n);
    void setComplexMaxSizeUnsafe(const std::string& acquisition, int n);
    void setComplexDataPointUnsafe(const std::string& acquisition, int slot, float time, const uint8_t* payload);
    FragmentedComplexBuffer getFullLiveComplexDataBuffer();
    ComplexDataBuffer* getLiveComplexDataBuffer();
    ComplexDataPoint getComplexDataPointAt(const std::string& acquisition, float time);

protected:
    ComplexDataBuffer* bufferOf(const std::string& acquisition) const;
    // Frames per point: how many payloads fit the point (0 when a frame carries no data).
    uint64_t frameLimit() const;
    void flush(const std::string& acquisition, unsigned int ms);

    const dbc::Message* message = nullptr;
    std::string nodeName;
    int canNo = -1;
    int msgId = -1;
    int maxPointSize = 0;
    int maxBufferSize = 0;
    uint64_t totalPayloadSize = 0;
    uint8_t signalCount = 0;
    // Held around the collection of a frame and its flush, and around every change of `buffers`, so
    // a producer never meets a half-collected block or a buffer table in the middle of a change.
    std::mutex frameMutex;
    std::map<uint64_t, std::vector<uint8_t>> pendingFrames;
    std::map<std::string, std::unique_ptr<ComplexDataBuffer>> buffers;
    bool isGit = false;
    std::string gitBoardName;
    bool liveRouted = false;
};
