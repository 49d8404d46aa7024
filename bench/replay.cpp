// Replay of a record log of one million records at factor 0 (no waits) into the store: records per
// second from the enable to the last record handed on, through the replay thread, the store's frame
// entry (decoding every signal of each known message) and one counting sink.
//   /decoded  the messages of a full car DBC (bus 1), every record decoded
//   /unknown  no DBC: every record is entered as an unknown message only (the replay's own cost)
// The live CSV recorder is off, so the figure is the live path up to the buffers.
// cpu_ns_per_record is the process's CPU time per record over the timed passes (the replay thread does
// the work, the rings' page toucher backs their fresh pages beside it; the main thread sleeps): on a
// busy machine it varies far less than the wall time. A fresh store's rings are all on their first
// pass, so much of it is the first access to fresh pages, which on a virtual machine costs
// microseconds per page; the toucher takes that off the replay thread, not out of the process.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "DataManager.h"
#include "DummyClient.h"
#include "OutboundConnectionHandler.h"
#include "PacketHeader.h"
#include "dbc/Network.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kRecords = 1000000;

class CountingSink : public OutboundConnectionHandler {
public:
    void enqueueData(const std::vector<unsigned char>&) override
    {
        if (count.fetch_add(1, std::memory_order_relaxed) + 1 == target) {
            std::lock_guard<std::mutex> lock(doneMutex);
            done.notify_all();
        }
    }
    void waitFor(int64_t n)
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        done.wait(lock, [&] { return count.load() >= n; });
    }
    std::atomic<int64_t> count{0};
    int64_t target = kRecords;

private:
    std::mutex doneMutex;
    std::condition_variable done;
};

struct Setup {
    fs::path folder, dbcFolder, emptyFolder, log;
    Setup()
    {
        std::string pattern = (fs::temp_directory_path() / "kelm_bench_replay_XXXXXX").string();
        folder = mkdtemp(pattern.data());
        dbcFolder = folder / "dbc";
        emptyFolder = folder / "empty";
        fs::create_directories(dbcFolder);
        fs::create_directories(emptyFolder);
        const fs::path source = fs::path(KELM_TESTDATA_DIR) / "dbc/opendbc/tesla_can.dbc";
        fs::copy_file(source, dbcFolder / "CAN1_tesla_can.dbc");
        // The car's standard-id messages of up to 8 bytes in turn, random data, 1 ms apart.
        std::ifstream in(source, std::ios::binary);
        auto network = dbc::Network::loadFromStream(in, source.string());
        std::vector<std::pair<uint16_t, uint8_t>> messages;
        for (const auto& m : network->messages())
            if (m.id() <= 0x7FF && m.messageSize() <= 8)
                messages.emplace_back(static_cast<uint16_t>(m.id()), static_cast<uint8_t>(m.messageSize()));
        std::mt19937 random(7);
        std::vector<uint8_t> bytes;
        bytes.reserve(kRecords * 16);
        for (int64_t i = 0; i < kRecords; ++i) {
            const auto [id, length] = messages[static_cast<size_t>(i) % messages.size()];
            uint8_t header[8];
            PacketHeader{1, length, id, static_cast<uint32_t>(1000 + i)}.toBytes(header);
            bytes.insert(bytes.end(), header, header + 8);
            for (int k = 0; k < length; ++k)
                bytes.push_back(static_cast<uint8_t>(random()));
        }
        log = folder / "bench_dummy_data.bin";
        std::ofstream(log, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The store's recorders write below the working directory.
        fs::current_path(folder);
    }
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void replay(benchmark::State& state, bool decoded)
{
    Setup& s = setup();
    DataManager store((decoded ? s.dbcFolder : s.emptyFolder).string());
    store.disableCSVLogger();
    DummyClient client(&store);
    CountingSink sink;
    client.addOutboundConnectionHandler(&sink);
    client.setDummySpeed(0.0f);
    client.spawnHandler();
    client.loadDummyData(s.log.string());
    double cpuSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        client.enable();
        sink.waitFor(kRecords);
        const auto end = std::chrono::steady_clock::now();
        cpuSeconds += processCpuSeconds() - cpuStart;
        client.disable();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    client.stop();
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["cpu_ns_per_record"] = cpuSeconds * 1e9 / static_cast<double>(state.iterations() * kRecords);
    state.counters["signals"] = static_cast<double>(store.getSimpleDataSignals().size());
}

void BM_ReplayIntoStore_decoded(benchmark::State& state) { replay(state, true); }
void BM_ReplayIntoStore_unknown(benchmark::State& state) { replay(state, false); }
// One pass per store: a second pass over the same time stamps would find every signal up to date.
BENCHMARK(BM_ReplayIntoStore_decoded)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayIntoStore_unknown)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
