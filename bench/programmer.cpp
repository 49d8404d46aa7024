// The CAN bootloader programmer: what its reader costs while no adapter is plugged in (it retries opening the
// channel every 10 ms for the program's life), a 64 KiB flash against a simulated unit that answers at once
// (each frame written wakes the reader, so the reader's 10 ms pause on an empty queue no longer sets the pace),
// and a 1 MiB flash on the program's own simulated bus with what it leaves held.
#include <benchmark/benchmark.h>

#include <pcan/Pcan.h>
#include <pcan/SimulatedBus.h>

#include "CANProgrammer.h"
#include "DataManager.h"
#include "HexRecord.h"
#include "SimulatedAdapter.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Scratch {
    Scratch()
    {
        char pattern[] = "/tmp/kelm_bench_programmer_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// The reader alone on the system's SocketCAN, with no CAN interface present: the share of one core it keeps,
// as the process's CPU time with the programmer minus that of the same span without it (the data manager's
// own threads), so that only the reader's retries count.
void BM_ReaderIdleWithoutAdapter(benchmark::State& state)
{
    pcan::useSocketCan();
    Scratch scratch;
    DataManager dm((scratch.path / "dbc").string());
    dm.disableCSVLogger();
    const auto span = std::chrono::seconds(2);
    double with = 0, without = 0, wall = 0;
    for (auto _ : state) {
        double cpu0 = cpuSeconds();
        std::this_thread::sleep_for(span);
        without += cpuSeconds() - cpu0;
        CANProgrammer programmer(&dm);
        cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(span);
        with += cpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["core_percent"] = 100.0 * (with - without) / wall;
    state.counters["baseline_percent"] = 100.0 * without / wall;
}
BENCHMARK(BM_ReaderIdleWithoutAdapter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// For comparison on the same machine: a thread that only sleeps 10 ms at a time, the least any retry every
// 10 ms can cost here (on a loaded virtual machine the wake-ups alone are most of the reader's share).
void BM_SleepLoopReference(benchmark::State& state)
{
    const auto span = std::chrono::seconds(2);
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::thread sleeper([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
        std::this_thread::sleep_for(span);
        stop = true;
        sleeper.join();
        cpu += cpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_SleepLoopReference)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 64 KiB in 4096 records of 16 bytes: 8192 data frames, each acknowledged before the next goes out.
void BM_Flash64KiB(benchmark::State& state)
{
    Scratch scratch;
    std::string hex = hexRecord(4, 0, {0x08, 0x00});
    std::vector<uint8_t> data(16);
    for (uint32_t r = 0; r < 4096; ++r) {
        for (int i = 0; i < 16; ++i)
            data[i] = static_cast<uint8_t>(r + i);
        hex += hexRecord(0, static_cast<uint16_t>(r * 16), data);
    }
    const std::string path = (scratch.path / "image.hex").string();
    std::ofstream(path) << hex;
    DataManager dm((scratch.path / "dbc").string());
    dm.disableCSVLogger();
    size_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto bus = pcan::useSimulatedBus();
        bus->addUnit(5, "VCU");
        CANProgrammer programmer(&dm);
        while (bus->initializeCalls() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        programmer.onFlash(5, path, false);
        while (programmer.isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += bus->sent().size();
        if (dm.getProgrammerStatus() != "FINISHED")
            state.SkipWithError(("flash ended " + dm.getProgrammerStatus() + ": " + dm.getBootloaderError()).c_str());
    }
    pcan::useSocketCan();
    state.counters["frames_per_second"] = static_cast<double>(frames) / seconds;
    state.counters["flash_seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Flash64KiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Resident memory of the process, in bytes.
double residentBytes()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// 1 MiB in 65536 records of 16 bytes on the program's own simulated bus (as KELM_SIMULATED_CAN sets it up):
// how long it takes, and what the process still holds once the flash is over beyond what it held before.
void BM_Flash1MiBOnTheProgramsBus(benchmark::State& state)
{
    Scratch scratch;
    std::string hex;
    std::vector<uint8_t> data(16);
    for (uint32_t r = 0; r < 65536; ++r) {
        if (r % 4096 == 0)
            hex += hexRecord(4, 0, {0x08, static_cast<uint8_t>(r / 4096)});
        for (int i = 0; i < 16; ++i)
            data[i] = static_cast<uint8_t>(r * 7 + i);
        hex += hexRecord(0, static_cast<uint16_t>(r * 16), data);
    }
    hex += hexRecord(1, 0, {});
    const std::string path = (scratch.path / "image.hex").string();
    std::ofstream(path) << hex;
    hex.clear();
    hex.shrink_to_fit();
    DataManager dm((scratch.path / "dbc").string());
    dm.disableCSVLogger();
    double seconds = 0, held = 0;
    for (auto _ : state) {
        useSimulatedAdapter();
        CANProgrammer programmer(&dm);
        programmer.setReaderPoll(std::chrono::microseconds(state.range(0)));
        const double before = residentBytes();
        const auto t0 = std::chrono::steady_clock::now();
        programmer.onFlash(kSimulatedUnits[0].id, path, false);
        while (programmer.isBusy())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        held += residentBytes() - before;
        if (dm.getProgrammerStatus() != "FINISHED")
            state.SkipWithError(("flash ended " + dm.getProgrammerStatus() + ": " + dm.getBootloaderError()).c_str());
    }
    pcan::useSocketCan();
    state.counters["flash_seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["held_MB"] = held / 1e6 / static_cast<double>(state.iterations());
}
// The reader's own 10 ms pause, and a 100 us one (to see what is held without waiting for the 10 ms pace).
BENCHMARK(BM_Flash1MiBOnTheProgramsBus)->Arg(10000)->Arg(100)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
