// The sound alignment's correlation over a whole video's audio track at 48000 Hz with a 1-s buzzer placed in
// it (one core: the FFTs run single-threaded). Argument: the track's length in minutes. Counters: the process's
// peak resident memory above what it held before the tracks were made, and the bound it should stay under
// (the two tracks, plus the correlation's blocks: four FFT arrays of the block size and three blocks of results,
// which depend on the sound's length only).
#include "AudioCorrelator.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 48000;

double maxRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FindCorrelationPeaks(benchmark::State& state)
{
    // Measured once, before the first track: the counter is the process's peak over every run so far.
    static const double before = maxRssMiB();
    const std::size_t S = static_cast<std::size_t>(state.range(0)) * 60 * kRate;
    std::vector<float> pattern(kRate);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        pattern[i] = static_cast<float>(0.35 * (std::sin(2 * M_PI * 600 * t) >= 0 ? 1 : -1) +
                                        0.25 * std::sin(2 * M_PI * 1200 * t));
    }
    // Quiet noise with the buzzer every 47 s.
    std::vector<float> signal(S);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (float& x : signal)
        x = noise(gen);
    for (std::size_t at = 5 * kRate; at + pattern.size() < S; at += 47 * kRate)
        for (std::size_t i = 0; i < pattern.size(); ++i)
            signal[at + i] += pattern[i];

    std::size_t M = 1 << 16;
    while (M < 4 * pattern.size())
        M *= 2;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto peaks = AudioCorrelator::findCorrelationPeaks(signal, pattern, kRate, 0.7f, 2 * kRate);
        found = peaks.size();
        benchmark::DoNotOptimize(peaks.data());
    }
    const double mib = 1024.0 * 1024.0;
    state.counters["peaks"] = static_cast<double>(found);
    state.counters["peak_MiB"] = maxRssMiB() - before;
    state.counters["bound_MiB"] =
        (4.0 * M * sizeof(float) + 3.0 * M * sizeof(float) + (S + pattern.size()) * sizeof(float)) / mib;
}
BENCHMARK(BM_FindCorrelationPeaks)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
