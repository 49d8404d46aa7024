#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "PacketHeader.h"

namespace dbc {
class Message;
}

// The store's record of one CAN message: its DBC description (if any) and what the live stream has
// shown of it. A producer thread writes it while the GUI thread reads it for the CAN monitor, so every
// field the producer touches is atomic.
class DataMessage {
public:
    DataMessage() = default;
    // Copies the description, offset and statistics; the live fields start afresh.
    DataMessage(const DataMessage& other);
    DataMessage& operator=(const DataMessage&) = delete;

    void setOffset(int64_t v) { offset.store(v, std::memory_order_relaxed); }
    int64_t getOffset() const { return offset.load(std::memory_order_relaxed); }
    // Re-bases a sender clock that lags the store clock by more than 5 s (corrections of a week or
    // more are refused); the offset therefore only rises.
    void updateOffset(uint32_t senderMs, uint32_t storeMs);
    // The re-based time of this message's last record that asked the store clock for a jump it
    // did not make yet (0: none); the store's clock step keeps it.
    void setPendingClockJump(uint32_t ms) { pendingClockJump.store(ms, std::memory_order_relaxed); }
    uint32_t getPendingClockJump() const { return pendingClockJump.load(std::memory_order_relaxed); }

    void setMessage(const dbc::Message* m) { message = m; }
    const dbc::Message* getMessage() const { return message; }

    void setRawData(uint64_t v) { rawData.store(v, std::memory_order_relaxed); }
    uint64_t getRawData() const { return rawData.load(std::memory_order_relaxed); }

    // Counts the header, updates the frequency from its timestamp and stores it.
    void setHeader(PacketHeader h) { setHeader(h, h.timestamp); }
    // The same with the record's arrival at `ms` in the rate, for a record whose time field carries something
    // else (the radio's link quality rides in it).
    void setHeader(PacketHeader h, uint32_t ms);
    // Stores a message's key (time 0) when the message is entered, before any record of it arrived:
    // neither counted nor a frequency, so the count is the number of records.
    void setKeyHeader(PacketHeader h) { header.store(h, std::memory_order_relaxed); }
    PacketHeader getHeader() const { return header.load(std::memory_order_relaxed); }

    // The frequency is the records' rate over a window of at least this much record time: the records that
    // followed the window's first one, over the time they took. Frames sent in a burst (several within a
    // millisecond) and a stream with uneven gaps therefore show their real rate, never an infinite one or
    // one that jumps between neighbouring gaps. It is 0 until the first window has passed, and a record
    // with an earlier time than the window's start begins a new window.
    static constexpr uint32_t kRateWindowMs = 1000;
    // Takes one arrival at `ms` into the rate.
    void computeFrequency(uint32_t ms);
    void computeDataCount() { dataCount.fetch_add(1, std::memory_order_relaxed); }
    float getFrequency() const { return frequency.load(std::memory_order_relaxed); }
    int64_t getDataCount() const { return dataCount.load(std::memory_order_relaxed); }

    void setNodeName(const std::string& v) { nodeName = v; }
    std::string getNodeName() const { return nodeName; }
    void setMessageName(const std::string& v) { messageName = v; }
    std::string getMessageName() const { return messageName; }
    void setMessageSize(int v) { messageSize = v; }
    int getMessageSize() const { return messageSize; }
    void setArrivedAtLeastOnce(bool v) { arrivedAtLeastOnce.store(v, std::memory_order_relaxed); }
    bool getArrivedAtLeastOnce() const { return arrivedAtLeastOnce.load(std::memory_order_relaxed); }

private:
    std::atomic<int64_t> offset{0};
    std::atomic<uint32_t> pendingClockJump{0};
    const dbc::Message* message = nullptr;
    std::atomic<uint64_t> rawData{0};
    std::atomic<float> frequency{0.0f};
    std::atomic<uint32_t> windowStart{0};   // time of the rate window's first record
    std::atomic<uint32_t> windowRecords{0}; // records in the window, its first included; 0: none yet
    std::atomic<PacketHeader> header{PacketHeader{}};
    std::atomic<int64_t> dataCount{0};
    std::string nodeName;
    std::string messageName;
    int messageSize = 0;
    std::atomic<bool> arrivedAtLeastOnce{false};
};
