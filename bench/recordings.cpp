// Recording loader, binary dump and the memory a load takes, on a generated one-hour recording of
// 200 signals at 100 Hz (360,000 rows): CSV and gzip CSV as the live recorder writes them, and the
// binary dump of the same points. Inflating the gzip file with zlib alone runs in the same program
// as the yardstick of the gzip load.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BinaryLogger.h"
#include "DataStore.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSignals = 200;
constexpr int kRows = 360000;

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// Resets the peak resident size to the current one, so a peak read afterwards belongs to what ran
// in between.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Recording {
    std::string folder;
    std::string csv, gz, bin;
    size_t csvBytes = 0, gzBytes = 0, binBytes = 0;
    std::unique_ptr<DataStore> store;

    Recording() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder = (base / ("kelm_bench_rec_" + std::to_string(::getpid()))).string();
        fs::create_directories(folder);
        csv = folder + "/hour.csv";
        gz = folder + "/hour.csv.gz";

        store = std::make_unique<DataStore>();
        std::vector<SimpleDataSignal*> signals;
        std::string header = "Timestamp";
        for (int s = 0; s < kSignals; ++s) {
            const std::string name = fmt::format("Sig{:03d}", s);
            auto* sig = new SimpleDataSignal();
            sig->setName(name);
            sig->addDataBuffer(SimpleDataSignal::LIVE, kRows);
            store->getSimpleDataSignals()[name] = sig;
            signals.push_back(sig);
            header += "," + name;
        }
        // Values as the live recorder writes them: integers plainly, others with 3 significant digits.
        FILE* out = std::fopen(csv.c_str(), "wb");
        gzFile gzOut = gzopen(gz.c_str(), "wb6");
        std::string text = header + "\n";
        for (int r = 0; r < kRows; ++r) {
            const float t = static_cast<float>(r) * 0.01f;
            const uint64_t whole = static_cast<uint64_t>(t);
            fmt::format_to(std::back_inserter(text), "{}.{:03d}", whole,
                           static_cast<unsigned>((t - static_cast<float>(whole)) * 1000.0f));
            for (int s = 0; s < kSignals; ++s) {
                const float v = (s % 4 == 0) ? static_cast<float>((r + s) % 1000)
                                             : static_cast<float>(std::sin(r * 0.001 + s)) * (1.0f + s);
                if (v == static_cast<float>(static_cast<int64_t>(v)))
                    fmt::format_to(std::back_inserter(text), ",{}", static_cast<int64_t>(v));
                else
                    fmt::format_to(std::back_inserter(text), ",{:.3g}", static_cast<double>(v));
                signals[static_cast<size_t>(s)]->addDataBufferPoint(SimpleDataSignal::LIVE,
                                                                    {static_cast<uint32_t>(r), v, t});
            }
            text.push_back('\n');
            if (text.size() > (1 << 22)) {
                std::fwrite(text.data(), 1, text.size(), out);
                gzwrite(gzOut, text.data(), static_cast<unsigned>(text.size()));
                text.clear();
            }
        }
        std::fwrite(text.data(), 1, text.size(), out);
        gzwrite(gzOut, text.data(), static_cast<unsigned>(text.size()));
        std::fclose(out);
        gzclose(gzOut);

        BinaryLogger dump(store.get(), folder + "/binary");
        dump.logData();
        for (const auto& e : fs::directory_iterator(folder + "/binary")) bin = e.path().string();
        csvBytes = fs::file_size(csv);
        gzBytes = fs::file_size(gz);
        binBytes = fs::file_size(bin);
    }
    ~Recording() {
        store.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Recording& recording() {
    static Recording r;
    return r;
}

void load(benchmark::State& state, const std::string& path, size_t bytes) {
    Recording& r = recording();
    const double samples = double(kSignals) * kRows * sizeof(DataPoint);
    double worstPeak = 0;
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        resetPeak();
        r.store->loadAcquisition(path);
        const long peak = statusKiB("VmHWM:");
        worstPeak = std::max(worstPeak, double(peak - before) * 1024.0);
        state.PauseTiming();
        if (!r.store->getLoadedAcquisitions().count(path)) state.SkipWithError("not loaded");
        r.store->unloadAcquisition(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["samples_MB"] = samples / 1e6;
    state.counters["peak_MB"] = worstPeak / 1e6;
    // The bound: 1.5 x the loaded samples plus the file (the text, for gzip).
    state.counters["peak_over_bound"] = worstPeak / (1.5 * samples + double(bytes));
}

void BM_LoadCsv(benchmark::State& state) { load(state, recording().csv, recording().csvBytes); }

void BM_LoadGzipCsv(benchmark::State& state) {
    load(state, recording().gz, recording().gzBytes);
    state.counters["text_MB"] = double(recording().csvBytes) / 1e6;
}

void BM_LoadBinary(benchmark::State& state) { load(state, recording().bin, recording().binBytes); }

// zlib alone inflating the gzip file into memory it already owns.
void BM_InflateGzipOnly(benchmark::State& state) {
    Recording& r = recording();
    std::vector<char> text(r.csvBytes + (1 << 20));
    for (auto _ : state) {
        gzFile gz = gzopen(r.gz.c_str(), "rb");
        gzbuffer(gz, 1 << 20);
        size_t done = 0;
        int n;
        while ((n = gzread(gz, text.data() + done, 1 << 20)) > 0) done += static_cast<size_t>(n);
        gzclose(gz);
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.gzBytes));
}

void BM_DumpBinary(benchmark::State& state) {
    Recording& r = recording();
    const std::string folder = r.folder + "/dumps";
    BinaryLogger dump(r.store.get(), folder);
    for (auto _ : state) {
        dump.logData();
        state.PauseTiming();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) fs::remove(e.path(), ec);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.binBytes));
}

}  // namespace

BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InflateGzipOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadGzipCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DumpBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
