#pragma once
// Helpers for the share, proxy and live-client tests: numbered records, a sink that keeps what it is
// given, a reader that connects to a share and unpacks its batches, and bounded polling.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BatchCompressor.h"
#include "LinkTestSupport.h"
#include "OutboundConnectionHandler.h"
#include "PacketHeader.h"
#include "RecordBatch.h"

namespace sharetest {

using namespace std::chrono_literals;
using linktest::Bytes;

// Polls a condition that no callback announces, until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = linktest::kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Record number n: bus 1, identifier 0x100 + n % 16, time n, data bytes counting up from n.
inline Bytes record(uint32_t n, uint8_t dataBytes = 8)
{
    Bytes r(8 + dataBytes);
    PacketHeader{1, dataBytes, static_cast<uint16_t>(0x100 + n % 16), n}.toBytes(r.data());
    for (uint8_t i = 0; i < dataBytes; ++i)
        r[8 + i] = static_cast<uint8_t>(n + i);
    return r;
}

inline uint32_t timeOf(const Bytes& r) { return PacketHeader::fromBytes(r.data()).timestamp; }

inline std::vector<Bytes> unpack(const Packet& p)
{
    std::vector<Bytes> out;
    RecordBatch::forEachRecord(p.payload.data(), p.payload.size(),
                               [&](const uint8_t* r, size_t n) { out.emplace_back(r, r + n); });
    return out;
}

// The link of a share client that stays busy while `stalled` holds, then keeps every record it is given;
// `offers` counts every batch offered to it, taken or not.
struct StallableLink {
    std::atomic<bool>& stalled;
    std::atomic<size_t> offers{0};
    std::mutex m;
    std::vector<Bytes> records;

    explicit StallableLink(std::atomic<bool>& stalled) : stalled(stalled) {}
    BatchCompressor::SendResult send(Packet& p)
    {
        offers.fetch_add(1);
        if (stalled.load())
            return BatchCompressor::SendResult::Busy;
        std::vector<Bytes> got = unpack(p);
        std::lock_guard<std::mutex> lock(m);
        for (Bytes& r : got)
            records.push_back(std::move(r));
        return BatchCompressor::SendResult::Sent;
    }
    std::vector<Bytes> received()
    {
        std::lock_guard<std::mutex> lock(m);
        return records;
    }
};

// A sink that keeps every record handed to it while enabled.
struct CaptureSink : OutboundConnectionHandler {
    std::mutex m;
    std::vector<Bytes> records;
    CaptureSink() { enabled.store(true); }
    void enqueueData(const std::vector<unsigned char>& r) override
    {
        if (!enabled.load())
            return;
        std::lock_guard<std::mutex> lock(m);
        records.push_back(r);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return records.size();
    }
    std::vector<Bytes> snapshot()
    {
        std::lock_guard<std::mutex> lock(m);
        return records;
    }
};

// A workstation reading a share: a link to it that pings like any client and unpacks every compressed
// batch on arrival, keeping the batches and their records in order.
struct ShareReader {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Packet> received;
    std::vector<Bytes> unpacked;
    int otherTypes = 0;
    SocketConnection link; // last: its threads end before the members above go

    bool connect(uint16_t port)
    {
        link.setOnMessageReceived([this](const Packet& p) {
            std::vector<Bytes> rs = unpack(p);
            std::lock_guard<std::mutex> lock(m);
            if (p.type != KELM_COMPRESSED_DATA)
                ++otherTypes;
            received.push_back(p);
            for (Bytes& r : rs)
                unpacked.push_back(std::move(r));
            changed.notify_all();
        });
        return link.connectAndStart("127.0.0.1", std::to_string(port), {});
    }
    std::vector<Packet> packets()
    {
        std::lock_guard<std::mutex> lock(m);
        return received;
    }
    std::vector<Bytes> records()
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(otherTypes, 0) << "a share sends only compressed batches";
        return unpacked;
    }
    size_t recordCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return unpacked.size();
    }
    bool waitForRecords(size_t n, std::chrono::milliseconds within = linktest::kDeadline)
    {
        std::unique_lock<std::mutex> lock(m);
        return changed.wait_for(lock, within, [&] { return unpacked.size() >= n; });
    }
};

} // namespace sharetest
