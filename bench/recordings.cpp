// Recording loader, binary dump and the memory a load takes, on a generated one-hour recording of
// 200 signals at 100 Hz (360,000 rows): CSV and gzip CSV as the live recorder writes them, and the
// binary dump of the same points. Inflating the gzip file alone (ISA-L and zlib) and `zcat` on the
// same file run in the same program as the yardsticks of the gzip load, which runs with the ISA-L
// inflate it uses (argument 0) and with the zlib one it used before (argument 1). cpu_ms is the CPU
// time of every thread (of zcat's process for zcat) per load.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "GzipText.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

double cpuMs(const rusage& u)
{
    return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1e3 +
           (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1e3;
}

// CPU time of every thread of this process so far.
double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuMs(u);
}

constexpr int kSignals = 200;
constexpr int kRows = 360000;

long statusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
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

    Recording()
    {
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
        for (const auto& e : fs::directory_iterator(folder + "/binary"))
            bin = e.path().string();
        csvBytes = fs::file_size(csv);
        gzBytes = fs::file_size(gz);
        binBytes = fs::file_size(bin);
    }
    ~Recording()
    {
        store.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Recording& recording()
{
    static Recording r;
    return r;
}

void load(benchmark::State& state, const std::string& path, size_t bytes)
{
    Recording& r = recording();
    const double samples = double(kSignals) * kRows * sizeof(DataPoint);
    double worstPeak = 0, cpu = 0;
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        resetPeak();
        const double cpuBefore = processCpuMs();
        r.store->loadAcquisition(path);
        cpu += processCpuMs() - cpuBefore;
        const long peak = statusKiB("VmHWM:");
        worstPeak = std::max(worstPeak, double(peak - before) * 1024.0);
        state.PauseTiming();
        if (!r.store->getLoadedAcquisitions().count(path))
            state.SkipWithError("not loaded");
        r.store->unloadAcquisition(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["samples_MB"] = samples / 1e6;
    state.counters["peak_MB"] = worstPeak / 1e6;
    // The bound: 1.5 x the loaded samples plus the file (the text, for gzip).
    state.counters["peak_over_bound"] = worstPeak / (1.5 * samples + double(bytes));
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

void BM_LoadCsv(benchmark::State& state) { load(state, recording().csv, recording().csvBytes); }

// Argument 0: with ISA-L's inflate (the loader's); 1: with zlib's (the loader's before).
void BM_LoadGzipCsv(benchmark::State& state)
{
    Recording& r = recording();
    recording::setInflater(state.range(0) == 0 ? recording::Inflater::Isal : recording::Inflater::Zlib);
    load(state, r.gz, r.gzBytes);
    recording::setInflater(recording::Inflater::Isal);
    state.counters["text_MB"] = double(r.csvBytes) / 1e6;
}

// zcat writing the gzip file's text to /dev/null, in a process of its own.
void BM_Zcat(benchmark::State& state)
{
    Recording& r = recording();
    double cpu = 0;
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"zcat", r.gz.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "zcat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
            state.SkipWithError("zcat cannot start");
            break;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("zcat failed");
        cpu += cpuMs(usage);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.gzBytes));
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}

void BM_LoadBinary(benchmark::State& state) { load(state, recording().bin, recording().binBytes); }

// zlib alone inflating the gzip file into memory it already owns.
void BM_InflateGzipOnly(benchmark::State& state)
{
    Recording& r = recording();
    std::vector<char> text(r.csvBytes + (1 << 20));
    for (auto _ : state) {
        gzFile gz = gzopen(r.gz.c_str(), "rb");
        gzbuffer(gz, 1 << 20);
        size_t done = 0;
        int n;
        while ((n = gzread(gz, text.data() + done, 1 << 20)) > 0)
            done += static_cast<size_t>(n);
        gzclose(gz);
        benchmark::DoNotOptimize(done);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.gzBytes));
}

// ISA-L alone inflating the gzip file (one member) into memory it already owns.
void BM_InflateGzipIsalOnly(benchmark::State& state)
{
    Recording& r = recording();
    std::ifstream in(r.gz, std::ios::binary);
    std::vector<uint8_t> packed{std::istreambuf_iterator<char>(in), {}};
    std::vector<uint8_t> text(r.csvBytes + (1 << 20));
    auto inflater = std::make_unique<inflate_state>();
    for (auto _ : state) {
        isal_inflate_init(inflater.get());
        inflater->crc_flag = ISAL_GZIP;
        inflater->next_in = packed.data();
        inflater->avail_in = static_cast<uint32_t>(packed.size());
        inflater->next_out = text.data();
        inflater->avail_out = static_cast<uint32_t>(text.size());
        if (isal_inflate(inflater.get()) != ISAL_DECOMP_OK || inflater->block_state != ISAL_BLOCK_FINISH)
            state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(inflater->total_out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.gzBytes));
}

void BM_DumpBinary(benchmark::State& state)
{
    Recording& r = recording();
    const std::string folder = r.folder + "/dumps";
    BinaryLogger dump(r.store.get(), folder);
    for (auto _ : state) {
        dump.logData();
        state.PauseTiming();
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            fs::remove(e.path(), ec);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.binBytes));
}

// Small hostile files: what a load of each costs in memory at its peak and while it stays loaded,
// next to the points it keeps. 0: a 44-byte gzip file whose trailer announces almost 4 GiB; 1: a
// recording still being written (a gzip stream cut at three quarters, its last four bytes large);
// 2: about 16 KB of gzip holding 16 M empty lines under a 216-column header; 3: a plain CSV of
// 1 MB of empty lines under the same header; 4: 1 MB of lines holding only a time.
std::string hostileFile(int kind, const std::string& folder)
{
    std::string header = "Timestamp";
    for (int j = 0; j < 216; ++j)
        header += fmt::format(",Hostile{:03d}", j);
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
        for (int r = 0; r < 200000; ++r)
            text += fmt::format("{}.{:03d},{},{}\n", r / 100, r % 100 * 10, r, -r);
        gzipText(text);
        patchTail(fs::file_size(path) * 3 / 4);
    } else if (kind == 2) {
        gzipText(header + std::string(16u << 20, '\n'));
    } else {
        std::string text = header;
        while (text.size() < (1u << 20))
            text += kind == 3 ? "\n" : "1.000\n";
        std::ofstream(path, std::ios::binary) << text;
    }
    return path;
}

void BM_LoadHostile(benchmark::State& state)
{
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
            if (DataBuffer* b = s->getDataBufferReference(path))
                points += b->getSize();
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

} // namespace

BENCHMARK(BM_LoadHostile)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_LoadCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InflateGzipOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InflateGzipIsalOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Zcat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadGzipCsv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LoadBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DumpBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
