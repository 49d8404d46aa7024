// Records per second through the live frame entry, with the sample DBC folder plus enough extra
// signals for 200 recorded columns, one derived signal fed by the record's message and the live CSV
// recorder on. The store clock advances 0.1 ms per record, as on a busy bus.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "../tests/store/LiveFeed.h"
#include "SimpleDataSignal.h"

namespace {

namespace fs = std::filesystem;

// Extra messages of 8 one-byte signals on bus 3, so that the recorder writes 200 columns.
void writeExtraSignals(const fs::path& file, int signals)
{
    std::ofstream out(file);
    out << "VERSION \"\"\nNS_ :\nBS_:\nBU_: BENCH\n\n";
    for (int m = 0; m * 8 < signals; ++m) {
        out << "BO_ " << 0x400 + m << " Bench" << m << ": 8 BENCH\n";
        for (int s = 0; s < 8 && m * 8 + s < signals; ++s)
            out << " SG_ bench" << m << "_" << s << " : " << s * 8 << "|8@1+ (0.5,0) [0|127] \"\" BENCH\n";
        out << "\n";
        out << "CM_ BO_ " << 0x400 + m << " \"cycle 10 Hz\";\n";
    }
}

long residentBytes()
{
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A store in a scratch folder, loaded with the sample DBC files and the extra signals.
struct Setup {
    livefeed::TempDir dir;
    DataStore store;
    Setup()
    {
        fs::create_directories("dbc");
        for (const auto& e : fs::directory_iterator(livefeed::sampleDbcFolder()))
            fs::copy_file(e.path(), fs::path("dbc") / e.path().filename());
        store.loadDBCs("dbc");
        const int recorded = static_cast<int>(store.getSimpleDataSignals().size());
        writeExtraSignals("dbc/CAN3_bench.dbc", 200 - recorded);
        // The recorder's columns are fixed at load time: load once more with the extra file.
        store.loadDBCs("dbc");
        store.createExpression("TCTwice", "TCTargetFB * 2", false, -1e9f, 1e9f, -1e9f, 1e9f);
    }
};

// Records of VCU_Targets (8 signals); time in ms advances every `perMs` records.
void fillRecord(std::vector<uint8_t>& r, uint64_t i, uint64_t perMs = 10)
{
    PacketHeader{0, 8, 0x101, static_cast<uint32_t>(i / perMs)}.toBytes(r.data());
    for (int b = 0; b < 8; ++b)
        r[8 + b] = static_cast<uint8_t>(i + b);
}

// Argument: records per millisecond. With 10 (0.1 ms apart) the signals store one record in ten,
// since the store clock counts whole milliseconds; with 1 every record is stored.
void BM_LiveRecords(benchmark::State& state)
{
    Setup s;
    std::vector<uint8_t> r(16);
    const auto perMs = static_cast<uint64_t>(state.range(0));
    uint64_t i = perMs;
    for (auto _ : state) {
        fillRecord(r, i++, perMs);
        s.store.unpackData(SimpleDataSignal::LIVE, r.data(), r.size());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["recorded_columns"] = static_cast<double>(s.store.getSimpleDataSignals().size() - 1);
    s.store.stopCSVLogger();
    state.counters["csv_bytes"] = static_cast<double>(s.store.getCSVLoggedSize());
}
BENCHMARK(BM_LiveRecords)->Arg(10)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Resident memory per stored sample: rings are mapped at load and filled page by page, so the
// growth of resident memory while they fill is what a sample costs.
void BM_MemoryPerSample(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Setup s;
        s.store.disableCSVLogger(); // the recorder's queue is not part of what a sample costs
        std::vector<uint8_t> r(16);
        const long before = residentBytes();
        state.ResumeTiming();
        constexpr uint64_t records = 30000; // below the 36000-point rings of a 10 Hz message
        for (uint64_t i = 10; i < 10 + records; ++i) {
            fillRecord(r, i, 1); // 1 ms apart, so that every record is stored
            s.store.unpackData(SimpleDataSignal::LIVE, r.data(), r.size());
        }
        state.PauseTiming();
        s.store.stopCSVLogger();
        const double samples = static_cast<double>(records) * 9; // 8 signals and the derived one
        state.counters["bytes_per_sample"] = static_cast<double>(residentBytes() - before) / samples;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MemoryPerSample)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
