// Expression signals: live cost per sample and whole-buffer computation over a recording.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#include "DataStore.h"
#include "ExpressionDataSignal.h"
#include "SimpleDataSignal.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Five plain signals V0..V4 and one expression over all of them.
struct Setup {
    DataStore store;
    // The same objects that sit in the store's map, kept here so the benchmarks can feed them
    // without a name look-up.
    SimpleDataSignal* bases[5];
    ExpressionDataSignal* expr;
    explicit Setup(int points)
    {
        for (int i = 0; i < 5; ++i) {
            auto* s = new SimpleDataSignal();
            s->setName("V" + std::to_string(i));
            s->setMaxBufferSize(points);
            s->addDataBuffer(SimpleDataSignal::LIVE, points);
            store.getSimpleDataSignals()[s->getName()] = s;
            bases[i] = s;
        }
        // The formula refers to V0 to V4 by name, so they enter the map and the symbol table is
        // reloaded before the expression is created.
        store.reloadSymbolTable();
        store.createExpression("P", "V0 * V1 + V2 / (1 + V3) - 2 * V4", false, -kInf, kInf, -kInf, kInf);
        expr = static_cast<ExpressionDataSignal*>(store.getSignalByName("P"));
    }
};

void BM_LiveSample(benchmark::State& state)
{
    Setup s(864000);
    uint32_t ms = 1;
    const std::string live = SimpleDataSignal::LIVE;
    for (auto _ : state) {
        // Only V0 changes: it runs from 0 to 1023 and is back at 0 when ms is 1024, while ms
        // itself keeps rising.
        s.bases[0]->setExprtkValueCopy(float(ms & 1023));
        s.expr->computeExpression(live, ms++);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LiveSample);

void BM_WholeBuffer(benchmark::State& state)
{
    constexpr int n = 864000;
    Setup s(n);
    for (int b = 0; b < 5; ++b) {
        s.bases[b]->addDataBuffer("rec", n);
        // The reference has every sample, the others a quarter of them.
        const int step = b == 0 ? 1 : 4;
        // V1 to V4 get 216,000 points each, at 0, 0.004, 0.008 and so on, each exactly on a time
        // V0 has too.
        for (int i = 0; i < n; i += step)
            s.bases[b]->addDataBufferPoint("rec", {0, float(i % 97), i * 0.001f});
    }
    for (auto _ : state) {
        // Forgets the previous result first, so that each iteration computes the whole buffer
        // again.
        s.expr->eraseBufferAlreadyComputed("rec");
        s.expr->computeWholeExpressionBuffer("rec");
    }
    // Counts V0's points only, not the 1,728,000 of all five signals.
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_WholeBuffer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
