// The sound alignment's correlation over a whole video's audio track at 48000 Hz with a 1-s buzzer placed in
// it (one core: the FFTs run single-threaded). Argument: the track's length in minutes. Counters: the process's
// peak resident memory above what it held before the tracks were made, and what the correlation allocates for
// it (the two tracks, plus what depends on the sound's length only: the correlation's FFT arrays and its block
// of results, four arrays of the block size, the transform a candidate is checked with and the sound's two
// spectra, whole and without the parts a candidate leaves out, and the window of candidates); the FFT library's
// own tables and code pages come on top, a few MiB.
// And a track where the buzzer never sounds: ten minutes of a tone at its octave fading slowly, whose every
// period is a local maximum of the correlation that is not the buzzer.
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

// One second of a 600 Hz square wave with its octave.
std::vector<float> buzzer()
{
    std::vector<float> pattern(kRate);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        pattern[i] = static_cast<float>(0.35 * (std::sin(2 * M_PI * 600 * t) >= 0 ? 1 : -1) +
                                        0.25 * std::sin(2 * M_PI * 1200 * t));
    }
    return pattern;
}

void BM_FindCorrelationPeaks(benchmark::State& state)
{
    // Measured once, before the first track: the counter is the process's peak over every run so far.
    static const double before = maxRssMiB();
    const std::size_t S = static_cast<std::size_t>(state.range(0)) * 60 * kRate;
    const std::vector<float> pattern = buzzer();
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
    std::size_t N = 2;
    while (N < pattern.size())
        N *= 2;
    const double fft = (4.0 * M + 4.0 * N) * sizeof(float);
    const double candidates = (2.0 * pattern.size() + 1) * 16.0;
    state.counters["bound_MiB"] = (fft + candidates + (S + pattern.size()) * sizeof(float)) / mib;
}
BENCHMARK(BM_FindCorrelationPeaks)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_SlowlyFadingTone(benchmark::State& state)
{
    const std::size_t S = static_cast<std::size_t>(state.range(0)) * 60 * kRate;
    const std::vector<float> pattern = buzzer();
    // 1200 Hz from 0.8 down to 0.4 over the track.
    std::vector<float> signal(S);
    for (std::size_t i = 0; i < S; ++i) {
        const double t = static_cast<double>(i) / kRate;
        signal[i] = static_cast<float>((0.8 - 0.4 * static_cast<double>(i) / S) * std::sin(2 * M_PI * 1200 * t));
    }
    std::size_t found = 0;
    for (auto _ : state) {
        const auto peaks = AudioCorrelator::findCorrelationPeaks(signal, pattern, kRate, 0.7f, 2 * kRate);
        found = peaks.size();
        benchmark::DoNotOptimize(peaks.data());
    }
    state.counters["peaks"] = static_cast<double>(found);
}
BENCHMARK(BM_SlowlyFadingTone)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
