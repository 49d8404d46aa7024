// Decoding throughput of lib/dbc over a million frames of a real car's network: per frame, the message lookup by id,
// then for each signal the fit and multiplexer checks, the decode and the raw-to-physical conversion, on one thread,
// signal by signal or the whole frame at once. The log is made once by the test data's generator.
#include <dbc/Dbc.h>

#include "CandumpFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kTestData = KELM_TESTDATA_DIR;
const std::string kLog = "/tmp/kelm_tesla_can_bench.log";

struct Frame {
    uint32_t id;
    bool extended;
    uint8_t length;
    uint8_t data[64];
};

bool ensureLog()
{
    if (std::filesystem::exists(kLog))
        return true;
    std::string tmp = kLog + ".part";
    std::string command = "python3 '" + kTestData + "/tools/gen_log.py' --dbc '" + kTestData +
                          "/dbc/opendbc/tesla_can.dbc' --frames 1000000 --seed 7 --out '" + tmp + "'";
    if (std::system(command.c_str()) != 0)
        return false;
    std::filesystem::rename(tmp, kLog);
    return true;
}

// The generator writes well-formed lines only: "(t) can0 ID#DATA" or "ID##FDATA", read as the decode tool
// reads them.
std::vector<Frame> readLog()
{
    std::vector<Frame> frames;
    frames.reserve(1000000);
    std::ifstream in(kLog);
    std::string line;
    while (std::getline(in, line)) {
        const std::optional<CandumpFrame> c = CandumpFrame::parse(line);
        if (!c)
            continue;
        Frame f{};
        f.id = c->id;
        f.extended = c->extended;
        f.length = static_cast<uint8_t>(std::min<size_t>(c->length, sizeof f.data));
        std::copy(c->data, c->data + f.length, f.data);
        frames.push_back(f);
    }
    return frames;
}

enum class Way { InPlace, Block, Message, MessageEach };

template <Way kWay>
void decodeTeslaLog(benchmark::State& state)
{
    if (!ensureLog()) {
        state.SkipWithError("cannot generate the benchmark log");
        return;
    }
    static const std::vector<Frame> frames = readLog();
    auto net = dbc::Network::loadFromFile(kTestData + "/dbc/opendbc/tesla_can.dbc");
    int64_t signals = 0;
    size_t widest = 0;
    for (const dbc::Message& m : net->messages())
        widest = std::max(widest, m.signals().size());
    std::vector<dbc::DecodedValue> values(widest);
    double sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (const Frame& f : frames) {
            const dbc::Message* m = net->findMessage(f.id, f.extended);
            if (m == nullptr)
                continue;
            if constexpr (kWay == Way::MessageEach) {
                signals += static_cast<int64_t>(
                    m->forEachDecoded(f.data, f.length, [&sum](const dbc::DecodedValue& v) { sum += v.physical; }));
            } else if constexpr (kWay == Way::Message) {
                const size_t n = m->decode(f.data, f.length, values.data());
                for (size_t i = 0; i < n; ++i)
                    sum += values[i].physical;
                signals += static_cast<int64_t>(n);
            } else if constexpr (kWay == Way::Block) {
                const dbc::FrameBytes block(f.data, f.length);
                for (const dbc::Signal& s : m->signals()) {
                    if (!s.fitsIn(block.length) || !s.isSelected(block))
                        continue;
                    sum += s.rawToPhys(s.decode(block));
                    ++signals;
                }
            } else {
                for (const dbc::Signal& s : m->signals()) {
                    if (!s.fitsIn(f.length) || !s.isSelected(f.data, f.length))
                        continue;
                    sum += s.rawToPhys(s.decode(f.data, f.length));
                    ++signals;
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Every way adds the same values in the same order, so the sums agree to the bit.
    static const double reference = [&] {
        double r = 0;
        for (const Frame& f : frames)
            if (const dbc::Message* m = net->findMessage(f.id, f.extended))
                for (const dbc::Signal& s : m->signals())
                    if (s.fitsIn(f.length) && s.isSelected(f.data, f.length))
                        r += s.rawToPhys(s.decode(f.data, f.length));
        return r;
    }();
    if (std::memcmp(&sum, &reference, sizeof sum) != 0)
        state.SkipWithError("the decoded values differ from the signal-by-signal ones");
    auto n = static_cast<double>(frames.size()) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.counters["frames"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["signals"] = benchmark::Counter(static_cast<double>(signals), benchmark::Counter::kIsRate);
    state.counters["s_per_frame"] = benchmark::Counter(n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s_per_signal"] =
        benchmark::Counter(static_cast<double>(signals), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["signals_per_frame"] = static_cast<double>(signals) / n;
}

// Each signal decoded from the frame as it lies, with the length check per signal.
void BM_DecodeTeslaLog(benchmark::State& state) { decodeTeslaLog<Way::InPlace>(state); }
BENCHMARK(BM_DecodeTeslaLog)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame copied once into a padded block; each signal is then one load.
void BM_DecodeTeslaLogBlock(benchmark::State& state) { decodeTeslaLog<Way::Block>(state); }
BENCHMARK(BM_DecodeTeslaLogBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole frame at once through the message's table of extractors (Message::decode).
void BM_DecodeTeslaLogMessage(benchmark::State& state) { decodeTeslaLog<Way::Message>(state); }
BENCHMARK(BM_DecodeTeslaLogMessage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, each value summed as it is decoded (Message::forEachDecoded).
void BM_DecodeTeslaLogMessageEach(benchmark::State& state) { decodeTeslaLog<Way::MessageEach>(state); }
BENCHMARK(BM_DecodeTeslaLogMessageEach)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
