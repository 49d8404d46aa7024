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
    // Unsigned difference on purpose: an earlier time wraps to a huge interval, a tiny frequency.
    const uint32_t d = ms - getHeader().timestamp;
    frequency.store(1000.0f / static_cast<float>(d), std::memory_order_relaxed);
}

void DataMessage::setHeader(PacketHeader h)
{
    computeDataCount();
    computeFrequency(h.timestamp);
    header.store(h, std::memory_order_relaxed);
}
