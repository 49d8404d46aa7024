// Sample buffer costs over a full default-size live buffer (864,000 points).
#include <benchmark/benchmark.h>

#include <limits>

#include "DataBuffer.h"

namespace {

constexpr int kPoints = 864000;

// Built on the first call and shared by the read benchmarks below, which fetch it before their
// timed loops so the fill is not measured. It is never freed, and they must leave its contents
// unchanged.
DataBuffer& fullBuffer()
{
    static DataBuffer* b = [] {
        auto* buf = new DataBuffer(kPoints);
        // One more lap than the capacity, so the ring has wrapped as it does after a long session.
        const int n = buf->getMaxSize() + 12345;
        // Points lie 0.01 s apart: at a capacity of 864,000 the last i is 876,344, so times held
        // run from about 123 s to 8763 s.
        for (int i = 0; i < n; ++i)
            buf->addDataPoint({static_cast<uint32_t>(i & 0xFFFF), float(i % 977), i * 0.01f});
        return buf;
    }();
    return *b;
}

void BM_Append(benchmark::State& state)
{
    // Each run starts empty, so the first 864,000 appends fill the buffer and only later ones meet
    // a full one.
    DataBuffer b(kPoints);
    uint32_t i = 0;
    for (auto _ : state) {
        b.addDataPoint({i, float(i), i * 0.001f});
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

void BM_PointAtTime(benchmark::State& state)
{
    DataBuffer& b = fullBuffer();
    const float newest = b.getDataPointAt(-1, nullptr).time;
    float t = newest - 8000.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.getDataPointAt(t, nullptr));
        // A step of 37 samples makes successive lookups hit different points; t starts over after
        // about 21,600 of them.
        t += 0.37f;
        if (t > newest)
            t = newest - 8000.0f;
    }
}
BENCHMARK(BM_PointAtTime);

void BM_ZeroCopyWindow(benchmark::State& state)
{
    DataBuffer& b = fullBuffer();
    const float newest = b.getDataPointAt(-1, nullptr).time;
    for (auto _ : state)
        benchmark::DoNotOptimize(b.getDataBuffer(newest - 6000.0f, newest - 10.0f, nullptr));
}
BENCHMARK(BM_ZeroCopyWindow);

void BM_DownsampledWholeBuffer(benchmark::State& state)
{
    DataBuffer& b = fullBuffer();
    constexpr float inf = std::numeric_limits<float>::infinity();
    size_t out = 0;
    for (auto _ : state) {
        DownsampledBuffer d = b.getDownsampledBuffer(-inf, inf, 1, 2000, nullptr);
        out = d.points.size();
        benchmark::DoNotOptimize(d);
    }
    state.counters["points_out"] = double(out);
    // The infinite bounds cover the full ring, so each iteration counts its whole capacity.
    state.SetItemsProcessed(state.iterations() * b.getMaxSize());
}
BENCHMARK(BM_DownsampledWholeBuffer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
