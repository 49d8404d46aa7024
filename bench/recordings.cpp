// Recording loader, binary dump and the memory a load takes, on a generated one-hour recording of
// 200 signals at 100 Hz (360,000 rows): CSV and gzip CSV as the live recorder writes them, and the
// binary dump of the same points. Inflating the gzip file with zlib alone runs in the same program
// as the yardstick of the gzip load.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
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

// Small hostile files: what a load of each costs in memory at its peak and while it stays loaded,
// next to the points it keeps. 0: a 44-byte gzip file whose trailer announces almost 4 GiB; 1: a
// recording still being written (a gzip stream cut at three quarters, its last four bytes large);
// 2: about 16 KB of gzip holding 16 M empty lines under a 216-column header; 3: a plain CSV of
// 1 MB of empty lines under the same header; 4: 1 MB of lines holding only a time.
std::string hostileFile(int kind, const std::string& folder) {
    std::string header = "Timestamp";
    for (int j = 0; j < 216; ++j) header += fmt::format(",Hostile{:03d}", j);
    header += "\n";
    const std::string path = folder + fmt::format("/hostile{}", kind) + (kind == 3 || kind == 4 ? ".csv" : ".csv.gz");
    auto gzipText = [&](const std::string& text) {
        gzFile gz = gzopen(path.c_str(), "wb9");
        gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
        gzclose(gz);
    };
    auto patchTail = [&](size_t keep) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        bytes.resize(std::min(keep, bytes.size()));
        const uint32_t big = 0xfffffff0u;
        bytes.replace(bytes.size() - 4, 4, reinterpret_cast<const char*>(&big), 4);
        std::ofstream(path, std::ios::binary) << bytes;
    };
    if (kind == 0) {
        gzipText("Timestamp,A\n1.000,1\n");
        patchTail(SIZE_MAX);
    } else if (kind == 1) {
        std::string text = "Timestamp,A,B\n";
        for (int r = 0; r < 200000; ++r) text += fmt::format("{}.{:03d},{},{}\n", r / 100, r % 100 * 10, r, -r);
        gzipText(text);
        patchTail(fs::file_size(path) * 3 / 4);
    } else if (kind == 2) {
        gzipText(header + std::string(16u << 20, '\n'));
    } else {
        std::string text = header;
        while (text.size() < (1u << 20)) text += kind == 3 ? "\n" : "1.000\n";
        std::ofstream(path, std::ios::binary) << text;
    }
    return path;
}

void BM_LoadHostile(benchmark::State& state) {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const std::string folder = (base / ("kelm_bench_hostile_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    const std::string path = hostileFile(static_cast<int>(state.range(0)), folder);
    DataStore store;
    double worstPeak = 0, held = 0, points = 0;
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        resetPeak();
        store.loadAcquisition(path);
        const long peak = statusKiB("VmHWM:");
        held = double(statusKiB("VmRSS:") - before) * 1024.0;
        worstPeak = std::max(worstPeak, double(peak - before) * 1024.0);
        state.PauseTiming();
        points = 0;
        for (auto& [name, s] : store.getSimpleDataSignals())
            if (DataBuffer* b = s->getDataBufferReference(path)) points += b->getSize();
        store.unloadAcquisition(path);
        store.releaseRetiredSignals();
        state.ResumeTiming();
    }
    state.counters["file_KB"] = double(fs::file_size(path)) / 1e3;
    state.counters["peak_MB"] = worstPeak / 1e6;
    state.counters["held_MB"] = held / 1e6;
    state.counters["points"] = points;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(BM_LoadHostile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InflateGzipOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadGzipCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DumpBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
