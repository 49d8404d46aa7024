// The signal search per keystroke over a table of 5,000 signals: a query that no name contains (the whole
// approximate search), a substring query, and the approximate scores computed one name at a time through the
// signal class for comparison.
#include "DataMessage.h"
#include "SignalSearch.h"
#include "SimpleDataSignal.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Owns the searched data. The vectors hold the messages and signals, while the map has only plain
// pointers into them, so a Table must outlive every use of its map.
struct Table {
    Table()
    {
        const char* nodes[] = {"VCU", "AMS", "INV", "DASH", "IMU", "COOL"};
        const char* parts[] = {"Torque", "Speed", "Temp", "Voltage", "Current", "Pressure", "Fault", "State"};
        const char* wheels[] = {"FL", "FR", "RL", "RR", "Max", "Min", "Avg", "Target"};
        for (const char* n : nodes) {
            messages.push_back(std::make_unique<DataMessage>());
            messages.back()->setNodeName(n);
        }
        // The three words repeat after 6 * 8 * 8 = 384 signals, so the index at the end keeps the
        // names unique. Signal 100 becomes "IMU_TorqueRL_100".
        for (int i = 0; i < 5000; ++i) {
            const std::string name =
                std::string(nodes[i % 6]) + "_" + parts[(i / 6) % 8] + wheels[(i / 48) % 8] + "_" + std::to_string(i);
            signals.push_back(std::make_unique<SimpleDataSignal>());
            signals.back()->setName(name);
            // The same i % 6 picks the name's prefix, so a signal's name and its message's node
            // agree.
            signals.back()->setParentMessage(messages[i % 6].get());
            table[name] = signals.back().get();
        }
    }
    std::vector<std::unique_ptr<DataMessage>> messages;
    std::vector<std::unique_ptr<SimpleDataSignal>> signals;
    SignalSearch::Table table;
};

const Table& table()
{
    // Built on the first call and shared by the benchmarks, which fetch it before their timed
    // loops.
    static const Table t;
    return t;
}

void BM_FuzzySearch5000(benchmark::State& state)
{
    const Table& t = table();
    for (auto _ : state) {
        // A misspelling, with the u missing and an L too many, so no name holds it as a substring.
        SignalSearch::Result r = SignalSearch::find(t.table, "invTorqeFLL");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_FuzzySearch5000)->Unit(benchmark::kMillisecond);

void BM_SubstringSearch5000(benchmark::State& state)
{
    const Table& t = table();
    for (auto _ : state) {
        // "TorqueFL", differing only in the case of the t, stands in 84 of the names: six in each
        // started block of 384.
        SignalSearch::Result r = SignalSearch::find(t.table, "torqueFL");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SubstringSearch5000)->Unit(benchmark::kMillisecond);

void BM_ScoresThroughSignalClass5000(benchmark::State& state)
{
    const Table& t = table();
    for (auto _ : state) {
        float sum = 0;
        for (const auto& entry : t.table)
            sum += SimpleDataSignal::approximateStringSearch(entry.first, "invTorqeFLL");
        // Using the sum keeps the scoring calls from being optimized away.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ScoresThroughSignalClass5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
