// An input handing 20,000 records per second to the share server for one second, while N clients are
// connected but never read (their links keep pinging, so none is dropped during the run): the records per
// second it achieves (intake), the producer thread's own processor time per record, the batches compressed
// and the process's resident memory afterwards. Since the share cuts and compresses each batch once for all
// clients, none of them may depend on N (with no client at all the records go nowhere).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "PacketHeader.h"
#include "SocketConnection.h"
#include "SocketServer.h"

namespace {

int connectStalled(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ShareIntakeWithStalledClients(benchmark::State& state)
{
    // Stalled readers that still ping are never dropped; the run must not depend on the ping time-out.
    SocketConnection::Timing timing = SocketConnection::defaultTiming();
    const SocketConnection::Timing saved = timing;
    timing.pingTimeout = std::chrono::minutes(10);
    SocketConnection::setDefaultTiming(timing);
    {
        SocketServer server("0");
        server.spawnOutboundHandler();
        server.enable();
        while (server.listeningPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<int> clients;
        for (int64_t i = 0; i < state.range(0); ++i)
            clients.push_back(connectStalled(server.listeningPort()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server.clientCount() < clients.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (server.clientCount() != clients.size())
            state.SkipWithError("not every client was accepted");

        constexpr int kRate = 20000;
        std::vector<uint8_t> record(16);
        uint32_t n = 0;
        double threadSeconds = 0;
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            timespec cpu0{}, cpu1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
            for (int i = 0; i < kRate; ++i) {
                // Paced as a receiver delivers, a millisecond's records at a time: record i is due i / kRate
                // seconds after the start.
                if (i % (kRate / 1000) == 0)
                    std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 1000000LL / kRate));
                PacketHeader{1, 8, static_cast<uint16_t>(0x100 + n % 16), n}.toBytes(record.data());
                record[8] = static_cast<uint8_t>(n++);
                server.enqueueData(record);
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
            threadSeconds += static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                             1e-9 * static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec);
        }
        state.SetItemsProcessed(state.iterations() * kRate);
        state.counters["producer_cpu_ns_per_record"] =
            threadSeconds * 1e9 / static_cast<double>(state.iterations() * kRate);
        state.counters["resident_MB"] = residentMegabytes();
        state.counters["batches_compressed"] = static_cast<double>(server.compressedBatches());
        server.stop();
        for (int fd : clients)
            close(fd);
    }
    SocketConnection::setDefaultTiming(saved);
}
BENCHMARK(BM_ShareIntakeWithStalledClients)
    ->Arg(0)
    ->Arg(1)
    ->Arg(300)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
