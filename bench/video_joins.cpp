// The open of a 4 GB MPEG-TS of two camera pieces joined by cat (each 2 GB, 160 s of 25 pictures a second with sound
// at a constant 100 Mbit/s, stamped from its own start): the time and the bytes read (the process's read calls, in
// MiB) of the panel's open by the decoder, of the four readers that open the file one after the other (the
// decoder's, its count's, the panel's sound's, the sound alignment's), and how long a reader takes to give up its
// open once it is stopped, as a close stops it. Before every iteration the file's modification time is set to now,
// so that its joins are searched again as in a file never opened. The file stays in the page cache (the machine's
// memory holds it): the times are those of the search's reads and work, not of a disk.
//
// The file is made in /tmp when the program starts (some 20 s) and removed when it ends; KELM_JOINED_TS names one
// made before (kept, for builds compared side by side).
//   bench_video_joins [google benchmark options]
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

std::string g_joined;

// Bytes the process has read through read calls so far (its threads' too), in MiB.
double readMiB()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value)
        if (field == "rchar:")
            return static_cast<double>(value) / (1024.0 * 1024.0);
    return -1.0;
}

// A file changed since every open before: its modification time is now.
bool touch(const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }

// The panel's open: the decoder opens the file, then its count of pictures starts in the background. close_ms is
// the decoder's close right after (the count's own open is stopped by it); read_mib what the open read.
void BM_OpenAJoined4GBMpegTs(benchmark::State& state)
{
    double read = 0.0, closeMs = 0.0, seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        touch(g_joined);
        const double before = readMiB();
        FFmpegDecoder decoder;
        state.ResumeTiming();
        const bool opened = decoder.open(g_joined);
        state.PauseTiming();
        read += readMiB() - before;
        if (!opened) {
            state.SkipWithError(("cannot open the video: " + decoder.getError()).c_str());
            return;
        }
        seconds = decoder.getDuration();
        const auto start = std::chrono::steady_clock::now();
        decoder.close();
        closeMs += Ms(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["read_mib"] = read / n;
    state.counters["close_ms"] = closeMs / n;
    state.counters["video_s"] = seconds;
}
BENCHMARK(BM_OpenAJoined4GBMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The file's four readers open it one after the other: read_mib what they read in all, first_mib the first's.
void BM_FourReadersOpenAJoined4GBMpegTs(benchmark::State& state)
{
    double read = 0.0, first = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        touch(g_joined);
        const double before = readMiB();
        state.ResumeTiming();
        for (int reader = 0; reader < 4; ++reader) {
            FFmpegFileInput input;
            std::string why;
            if (input.open(g_joined, why) != FFmpegFileInput::Result::Opened) {
                state.SkipWithError(("cannot open the video: " + why).c_str());
                return;
            }
            if (reader == 0)
                first += readMiB() - before;
        }
        state.PauseTiming();
        read += readMiB() - before;
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["read_mib"] = read / n;
    state.counters["first_mib"] = first / n;
}
BENCHMARK(BM_FourReadersOpenAJoined4GBMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A reader stopped 20 ms into its open (the search of the joins) by its interrupt callback, as the panel's close
// stops its readers: the time from the stop to the open's return.
void BM_StopAnOpenOfAJoined4GBMpegTs(benchmark::State& state)
{
    double stopMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        touch(g_joined);
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point stoppedAt, returnedAt;
        std::thread opener([&] {
            FFmpegFileInput input;
            std::string why;
            const AVIOInterruptCB stopped{
                [](void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }, &stop};
            input.open(g_joined, why, stopped);
            returnedAt = std::chrono::steady_clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
        stoppedAt = std::chrono::steady_clock::now();
        stop.store(true);
        opener.join();
        state.PauseTiming();
        stopMs += Ms(returnedAt - stoppedAt).count();
        state.ResumeTiming();
    }
    state.counters["stop_ms"] = stopMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StopAnOpenOfAJoined4GBMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Two pieces of 2 GB, the same clip twice: the second stamped from its own start, a join between them.
bool makeJoined(const std::string& dir)
{
    const std::string piece = dir + "/piece.ts";
    return run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=s=320x240:r=25:d=160 -f lavfi -i "
               "sine=f=440:r=48000:d=160 -c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p -c:a aac "
               "-muxrate 100M -f mpegts '" +
               piece + "' < /dev/null") &&
           run("cat '" + piece + "' '" + piece + "' > '" + g_joined + "'") && std::filesystem::remove(piece);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::string dir;
    if (const char* given = std::getenv("KELM_JOINED_TS")) {
        g_joined = given;
    } else {
        char name[] = "/tmp/kelm_bench_joins.XXXXXX";
        if (!::mkdtemp(name)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = name;
        g_joined = dir + "/joined.ts";
        if (!makeJoined(dir)) {
            std::fprintf(stderr, "cannot make %s\n", g_joined.c_str());
            std::filesystem::remove_all(dir);
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!dir.empty())
        std::filesystem::remove_all(dir);
    return 0;
}
