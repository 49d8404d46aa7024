// Records per second through one TCP link over 127.0.0.1, records with 8 data bytes: one record per
// data frame, and in compressed batches of 200 (compressed at level 9 on the sending side and inflated
// and walked on the receiving side, as the share and the live client do).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "PacketHeader.h"
#include "RecordBatch.h"
#include "SocketConnection.h"

namespace {

constexpr int kRecordsPerIteration = 50000;

// Car-like traffic: 16 messages with counters and slowly moving values.
std::vector<std::vector<uint8_t>> makeRecords(int n)
{
    // A record is 16 bytes: the header, then 8 data bytes from r[8]. For i = 100, k is 4, the id
    // 0x104, the header's last field 11, the counter in r[8] and r[9] 6, and the closing byte 100.
    std::vector<std::vector<uint8_t>> records(n, std::vector<uint8_t>(16));
    for (int i = 0; i < n; ++i) {
        auto& r = records[i];
        const int k = i % 16;
        PacketHeader{1, 8, static_cast<uint16_t>(0x100 + k), static_cast<uint32_t>(i / 9)}.toBytes(r.data());
        const auto wave = static_cast<int16_t>(1000.0 * std::sin(i * 0.001 + k));
        r[8] = static_cast<uint8_t>(i / 16);
        r[9] = static_cast<uint8_t>((i / 16) >> 8);
        r[10] = static_cast<uint8_t>(wave);
        r[11] = static_cast<uint8_t>(static_cast<uint16_t>(wave) >> 8);
        r[12] = static_cast<uint8_t>(k * 16);
        r[13] = 0x5A;
        r[14] = static_cast<uint8_t>(i >> 16);
        r[15] = static_cast<uint8_t>(i % 251);
    }
    return records;
}

// A connected pair of links; the receiving side counts the records it gets.
struct LinkPair {
    int listener = -1;
    SocketConnection sender;
    std::unique_ptr<SocketConnection> receiver;
    std::mutex mutex;
    std::condition_variable changed;
    int64_t received = 0;

    LinkPair()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in a is still 0, so the kernel picks a free one; getsockname reads it back for
        // the sender.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        if (!sender.connectAndStart("127.0.0.1", std::to_string(ntohs(a.sin_port)), {}))
            std::abort();
        // The kernel completes the connection from the listen backlog, so the sender can connect
        // before this accept on the same thread.
        receiver = std::make_unique<SocketConnection>(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        // Set before start, so it is in place when the first packet is handled. Both kinds of data
        // frame end in one vector copy per record, which keeps the receiving work comparable;
        // other types add 0.
        receiver->setOnMessageReceived([this](const Packet& p) {
            int64_t records = 0;
            if (p.type == KELM_DATA) {
                benchmark::DoNotOptimize(std::vector<uint8_t>(p.payload));
                records = 1;
            } else if (p.type == KELM_COMPRESSED_DATA) {
                RecordBatch::forEachRecord(p.payload.data(), p.payload.size(), [&](const uint8_t* r, size_t size) {
                    benchmark::DoNotOptimize(std::vector<uint8_t>(r, r + size));
                    ++records;
                });
            }
            // Taken only after a batch has been walked, so inflating does not hold up waitFor.
            std::lock_guard<std::mutex> lock(mutex);
            received += records;
            changed.notify_all();
        });
        receiver->start();
    }
    ~LinkPair()
    {
        // Must go first: the callback uses mutex, changed and received, which are declared after
        // receiver and would otherwise be destroyed before it.
        receiver.reset();
        sender.stop();
        close(listener);
    }
    void waitFor(int64_t total)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // received is never reset, so total counts from the start of the link: the third iteration
        // waits for 150,000. The predicate also covers records that arrived before the wait.
        changed.wait(lock, [&] { return received >= total; });
    }
};

void BM_OneRecordPerFrame(benchmark::State& state)
{
    const auto records = makeRecords(kRecordsPerIteration);
    LinkPair pair;
    int64_t total = 0;
    for (auto _ : state) {
        for (const auto& r : records)
            pair.sender.sendPacket(Packet{KELM_DATA, r});
        total += kRecordsPerIteration;
        // Waiting inside the loop makes delivery part of the measured time, not just the sending
        // calls.
        pair.waitFor(total);
    }
    state.SetItemsProcessed(total);
}
BENCHMARK(BM_OneRecordPerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompressedBatches(benchmark::State& state)
{
    const auto records = makeRecords(kRecordsPerIteration);
    LinkPair pair;
    RecordBatch batch;
    int64_t total = 0;
    size_t payloadBytes = 0, batches = 0;
    for (auto _ : state) {
        for (const auto& r : records) {
            batch.append(r.data(), r.size());
            if (batch.isFull()) {
                Packet p{KELM_COMPRESSED_DATA, batch.compress()};
                // The size is read before the packet is moved from.
                payloadBytes += p.payload.size();
                ++batches;
                pair.sender.sendPacket(std::move(p));
                batch.clear();
            }
        }
        // Sends a part-filled last batch, without which waitFor would not reach total.
        // bytes_per_batch leaves it out and averages full batches; at 200 records each, 50,000
        // records make 250 and leave none.
        if (batch.count() > 0) {
            pair.sender.sendPacket(Packet{KELM_COMPRESSED_DATA, batch.compress()});
            batch.clear();
        }
        total += kRecordsPerIteration;
        pair.waitFor(total);
    }
    state.SetItemsProcessed(total);
    state.counters["bytes_per_batch"] = batches ? double(payloadBytes) / double(batches) : 0;
}
BENCHMARK(BM_CompressedBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
