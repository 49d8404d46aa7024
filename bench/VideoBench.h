#pragma once
// What the video benchmarks share: the process's resident memory as Linux counts it, the timed open of a video by
// the decoder, 200 seeks at random times served as the panel's decode thread serves them, and the end of main.
#include "FFmpegDecoder.h"
#include "OnBoardPlayback.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace videobench {

// A line of /proc/self/status in MiB (`field` with its colon, "VmHWM:"); -1 where unknown.
inline double statusMiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    return -1.0;
}
// The process's peak resident memory in MiB since the last reset (Linux: VmHWM; -1 where unknown).
inline double peakResidentMiB() { return statusMiB("VmHWM:"); }
// Its resident memory now.
inline double residentMiB() { return statusMiB("VmRSS:"); }
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// open() of the video at `path`, which must open (or must be refused); video_s is the length it found.
inline void openDecoder(benchmark::State& state, const std::string& path, bool mustOpen)
{
    double seconds = 0.0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        if (decoder.open(path) != mustOpen) {
            state.SkipWithError(("open: " + decoder.getError()).c_str());
            return;
        }
        seconds = decoder.getDuration();
    }
    state.counters["video_s"] = seconds;
}

// 200 seeks at random times (a fixed seed) over the first `seconds` of the video, each served by one decode pass as
// the panel's decode thread serves it; `ended` counts the seeks that left the panel saying the video had ended.
inline void seekAtRandom(benchmark::State& state, const std::string& path, double seconds)
{
    OnBoardPlayback playback;
    if (!playback.open(path, "bench")) {
        state.SkipWithError("cannot open the video");
        return;
    }
    int ended = 0;
    resetPeakResident();
    for (auto _ : state) {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> anywhere(0.0, seconds);
        ended = 0;
        for (int i = 0; i < 200; ++i) {
            playback.requestSeek(anywhere(random));
            playback.decodeStep(OnBoardPlayback::Clock::now());
            ended += playback.isEnded() ? 1 : 0;
        }
    }
    state.counters["ended"] = ended;
    state.counters["peak_mib"] = peakResidentMiB();
}

// The end of a video benchmark program's main: the benchmarks run on the media made (`made`), without a sound card;
// media that could not be made end the program with a line naming it and `dir`.
inline int runOnMedia(int argc, char** argv, bool made, const char* program, const std::string& dir)
{
    if (!made) {
        std::fprintf(stderr, "%s: ffmpeg could not make the media in %s\n", program, dir.c_str());
        return 1;
    }
    OnBoardPlayback::forceNullAudioBackend(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace videobench
