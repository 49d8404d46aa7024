// Records per second through the whole live path on 127.0.0.1: record_server streams generated records
// (8 data bytes each), the live-data client puts each into a store (no DBC loaded, so every message is
// an unknown one) and hands it to the share server, which batches it for 4 connected readers. An
// iteration ends when every reader has every record, or when a reader has had nothing new for a while.
// Lost and reordered records are reported as counters (lost: records some reader did not get; dropped:
// what the share counted as dropped; disordered: readers that saw time run back), never as an error:
// an error inside repetitions breaks the benchmark library's statistics.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataManager.h"
#include "PacketHeader.h"
#include "RecordBatch.h"
#include "SocketClient.h"
#include "SocketConnection.h"
#include "SocketServer.h"

extern char** environ;

namespace {

constexpr int kReaders = 4;
constexpr uint64_t kRecordsPerIteration = 200000;

std::string recordServerPath()
{
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "tools" / "record_server").string();
}

// record_server serving one peer: N generated records as fast as the peer reads.
struct RecordServer {
    pid_t pid = -1;
    std::string port;
    RecordServer(uint64_t count, bool compressed)
    {
        std::vector<std::string> args = {recordServerPath(), "--generate",          "--rate", "0",
                                         "--count",          std::to_string(count), "--port", "0",
                                         "--once",           "--timeout",           "120"};
        if (compressed)
            args.push_back("--compressed");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        if (line.rfind("listening on ", 0) != 0)
            std::abort();
        port = line.substr(13);
    }
    ~RecordServer()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// A workstation reading the share: counts records and checks that their times only grow.
struct Reader {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t records = 0;
    uint32_t lastTime = 0;
    bool disorder = false;
    SocketConnection link;

    explicit Reader(uint16_t port)
    {
        link.setOnMessageReceived([this](const Packet& p) {
            uint64_t n = 0;
            bool bad = false;
            uint32_t last;
            {
                std::lock_guard<std::mutex> lock(mutex);
                last = lastTime;
            }
            RecordBatch::forEachRecord(p.payload.data(), p.payload.size(), [&](const uint8_t* r, size_t) {
                const uint32_t t = PacketHeader::fromBytes(r).timestamp;
                if (t < last)
                    bad = true;
                last = t;
                ++n;
            });
            std::lock_guard<std::mutex> lock(mutex);
            records += n;
            lastTime = last;
            disorder = disorder || bad;
            changed.notify_all();
        });
        if (!link.connectAndStart("127.0.0.1", std::to_string(port), {}))
            std::abort();
    }
    struct Outcome {
        uint64_t lost = 0;
        bool disordered = false;
    };
    // Waits for `total` records, or until none has come for kQuiet; what was missing or out of order.
    Outcome waitFor(uint64_t total)
    {
        constexpr auto kQuiet = std::chrono::seconds(3);
        std::unique_lock<std::mutex> lock(mutex);
        uint64_t seen = records;
        while (records < total) {
            if (!changed.wait_for(lock, kQuiet, [&] { return records >= total || records != seen; }))
                break;
            seen = records;
        }
        Outcome out{records < total ? total - records : 0, disorder || records > total};
        if (out.lost > 0)
            std::fprintf(stderr, "reader got %llu of %llu records\n", static_cast<unsigned long long>(records),
                         static_cast<unsigned long long>(total));
        // The next iteration's stream starts again at time 0.
        lastTime = 0;
        records = 0;
        disorder = false;
        return out;
    }
};

void BM_ServerToClientToStoreToShare(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    const std::filesystem::path dbc = std::filesystem::temp_directory_path() / "kelm_bench_share_chain_dbc";
    std::filesystem::create_directories(dbc);
    DataManager store(dbc.string());
    SocketServer share("0");
    share.spawnOutboundHandler();
    share.enable();
    while (share.listeningPort() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < kReaders; ++i)
        readers.push_back(std::make_unique<Reader>(share.listeningPort()));
    while (share.clientCount() < kReaders)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    SocketClient client(&store);
    client.addOutboundConnectionHandler(&share);
    uint64_t lost = 0, disordered = 0;
    client.spawnHandler();
    for (auto _ : state) {
        RecordServer server(kRecordsPerIteration, compressed);
        const auto start = std::chrono::steady_clock::now();
        client.setPort(server.port);
        client.setRemoteSocketServerIp("127.0.0.1");
        for (auto& r : readers) {
            const Reader::Outcome o = r->waitFor(kRecordsPerIteration);
            lost += o.lost;
            disordered += o.disordered ? 1 : 0;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        client.disable();
    }
    client.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordsPerIteration));
    state.counters["dropped"] = static_cast<double>(share.droppedRecords());
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["disordered"] = static_cast<double>(disordered);
    state.counters["malformed"] = static_cast<double>(client.malformedRecords());
    std::filesystem::remove_all(dbc);
}
BENCHMARK(BM_ServerToClientToStoreToShare)
    ->ArgName("compressed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// The same stream into a client that only counts the records, to show what record_server and one link
// deliver on their own.
struct CountingSink : OutboundConnectionHandler {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t records = 0;
    void enqueueData(const std::vector<unsigned char>&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (++records % 1000 == 0)
            changed.notify_all();
    }
    bool waitFor(uint64_t total)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const bool all = changed.wait_for(lock, std::chrono::seconds(20), [&] { return records >= total; });
        records = 0;
        return all;
    }
};

void BM_ServerToClientOnly(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    CountingSink sink;
    uint64_t shortRuns = 0; // iterations that did not deliver every record
    SocketClient client;
    client.addOutboundConnectionHandler(&sink);
    client.spawnHandler();
    for (auto _ : state) {
        RecordServer server(kRecordsPerIteration, compressed);
        const auto start = std::chrono::steady_clock::now();
        client.setPort(server.port);
        client.setRemoteSocketServerIp("127.0.0.1");
        if (!sink.waitFor(kRecordsPerIteration))
            ++shortRuns;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        client.disable();
    }
    client.stop();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordsPerIteration));
    state.counters["short"] = static_cast<double>(shortRuns);
}
BENCHMARK(BM_ServerToClientOnly)
    ->ArgName("compressed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
