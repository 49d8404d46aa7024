#include "DataMessage.h"

#include <cstdlib>

DataMessage::DataMessage(const DataMessage& other)
    : offset(other.getOffset()), message(other.message), frequency(other.getFrequency()),
      dataCount(other.getDataCount()), nodeName(other.nodeName)
{
}

void DataMessage::updateOffset(uint32_t senderMs, uint32_t storeMs)
{
    const int64_t a = senderMs;
    const int64_t c = storeMs;
    const int64_t off = getOffset();
    constexpr int64_t lagLimit = 5000;
    constexpr int64_t maxCorrection = 604799999; // just under seven days
    if (a + off < c - lagLimit && std::llabs(c - a - off) <= maxCorrection)
        setOffset(c - a);
}

void DataMessage::computeFrequency(uint32_t ms)
{
    const uint32_t records = windowRecords.load(std::memory_order_relaxed);
    const uint32_t start = windowStart.load(std::memory_order_relaxed);
    // Signed, so a clock that wraps after 49 days still runs forward and a sender that restarted runs back.
    const int32_t elapsed = static_cast<int32_t>(ms - start);
    if (records == 0 || elapsed < 0) {
        windowStart.store(ms, std::memory_order_relaxed);
        windowRecords.store(1, std::memory_order_relaxed);
        return;
    }
    if (static_cast<uint32_t>(elapsed) < kRateWindowMs) {
        windowRecords.store(records + 1, std::memory_order_relaxed);
        return;
    }
    // This record closes the window and opens the next one.
    frequency.store(static_cast<float>(records) * 1000.0f / static_cast<float>(elapsed), std::memory_order_relaxed);
    windowStart.store(ms, std::memory_order_relaxed);
    windowRecords.store(1, std::memory_order_relaxed);
}

void DataMessage::setHeader(PacketHeader h, uint32_t ms)
{
    computeDataCount();
    computeFrequency(ms);
    header.store(h, std::memory_order_relaxed);
}
