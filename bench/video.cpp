// The on-board video's costs on a 1280x720, 30 fps H.264 file with a key frame every 60 frames (made here by
// the ffmpeg command and removed at the end): an exact seek in the worst case (the frame just before a key
// frame, 59 frames decoded after the seek), decoding plus colour conversion of every frame on one core against
// real time, the GUI thread's upload of one frame into the panel's texture (needs a display: run it under
// xvfb-run; skipped without one), closing a video whose 50-minute sound track is still being read (the
// GUI thread waits only for the packet in hand), and a 90 KB file whose container says its sound lasts 1 s
// while it holds 3 hours: closing it at several moments of the read (the track grows past what was set aside
// for the declared second), reading it whole until the hour limit refuses it, with the peak memory; a 40 KB
// file whose 0.2 s of stereo sound is declared at 541,144,141 Hz: its read to the end (refused, or the
// resampler's set-up), with the peak memory, and a close 100 ms into that read; and opening 2 GiB files that
// declare no length.
//   bench_video [google benchmark options]
#include "FFmpegDecoder.h"
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"
#include "video/TestMedia.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string g_video;
// A tiny picture with 50 minutes of 8 kHz sound: reading the track whole takes seconds and over a gigabyte.
std::string g_longSound;
// 3 hours of 8 Hz sound that the container declares as 1 s long.
std::string g_lyingTrack;
// 0.2 s of 48 kHz stereo declared at 541,144,141 Hz.
std::string g_hugeRate;
// About 2 GiB of the 720p video repeated (over 100 minutes), as a raw H.264 stream and as Matroska written as a
// stream and cut.
std::string g_rawCamera, g_cutCamera;
// One hidden window for the whole program: its context is current on the benchmarks' thread.
GLFWwindow* g_window = nullptr;

void BM_ExactSeekBeforeKeyFrame(benchmark::State& state)
{
    OnBoardPlayback playback;
    if (!playback.open(g_video, "bench")) {
        state.SkipWithError("cannot open the video");
        return;
    }
    // Frames 59, 119, 179 and 239: each the last one before a key frame.
    const double targets[] = {59.5 / 30, 119.5 / 30, 179.5 / 30, 239.5 / 30};
    size_t i = 0;
    for (auto _ : state) {
        playback.requestSeek(targets[i++ % 4]);
        playback.decodeStep(OnBoardPlayback::Clock::now());
        benchmark::DoNotOptimize(playback.currentFrame().data);
    }
}
BENCHMARK(BM_ExactSeekBeforeKeyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeAndConvertEveryFrame(benchmark::State& state)
{
    int64_t frames = 0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        if (!decoder.open(g_video)) {
            state.SkipWithError("cannot open the video");
            return;
        }
        cv::Mat frame;
        double seconds = 0.0;
        while (decoder.readFrame(frame, seconds))
            ++frames;
    }
    // Frames per second of work; real time is 30.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 30.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAndConvertEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TextureUploadPerFrame(benchmark::State& state)
{
    if (!g_window) {
        state.SkipWithError("no display or no OpenGL 3.3 context (run under xvfb-run)");
        return;
    }
    OnBoardWidget panel(nullptr, nullptr);
    FFmpegDecoder decoder;
    cv::Mat frame;
    double seconds = 0.0;
    if (!panel.openVideo(g_video) || !decoder.open(g_video) || !decoder.readFrame(frame, seconds)) {
        state.SkipWithError("cannot open the video");
        return;
    }
    for (auto _ : state) {
        panel.uploadFrame(frame);
        glFinish(); // the upload itself, not only its queueing
    }
}
BENCHMARK(BM_TextureUploadPerFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

void BM_CloseWhileTheTrackIsRead(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        OnBoardPlayback playback;
        if (!playback.open(g_longSound, "bench")) {
            state.SkipWithError("cannot open the video");
            return;
        }
        playback.initAudio();
        state.ResumeTiming();
        playback.close();
    }
}
BENCHMARK(BM_CloseWhileTheTrackIsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Closing the video at `path` `delay` milliseconds after its read began: the time the interface waits.
void closeWhileRead(benchmark::State& state, const std::string& path, int64_t delay)
{
    for (auto _ : state) {
        state.PauseTiming();
        OnBoardPlayback playback;
        if (!playback.open(path, "bench")) {
            state.SkipWithError("cannot open the video");
            return;
        }
        playback.initAudio();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        state.ResumeTiming();
        playback.close();
    }
}

// Closing `delay` milliseconds after the read began (the argument).
void BM_CloseWhileALyingTrackIsRead(benchmark::State& state) { closeWhileRead(state, g_lyingTrack, state.range(0)); }
BENCHMARK(BM_CloseWhileALyingTrackIsRead)
    ->ArgName("after_ms")
    ->Arg(250)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The process's peak resident memory in MiB since the last reset (Linux: VmHWM; -1 where unknown).
double peakResidentMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1.0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The whole read of the track at `path` on the playback's thread; peak_mib is the process's peak resident
// memory during it. Fails unless the track is refused.
void readUntilRefused(benchmark::State& state, const std::string& path)
{
    double peak = 0.0;
    for (auto _ : state) {
        OnBoardPlayback playback;
        if (!playback.open(path, "bench")) {
            state.SkipWithError("cannot open the video");
            return;
        }
        resetPeakResident();
        playback.initAudio();
        while (playback.isAudioReading())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        peak = std::max(peak, peakResidentMiB());
        if (playback.isAudioReady()) {
            state.SkipWithError("the track was not refused");
            return;
        }
    }
    state.counters["peak_mib"] = peak;
}

// To the hour limit's refusal.
void BM_ReadALyingTrackUntilItIsRefused(benchmark::State& state) { readUntilRefused(state, g_lyingTrack); }
BENCHMARK(BM_ReadALyingTrackUntilItIsRefused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// To the refusal of its rate (before: the resampler's set-up, which failed at last).
void BM_ReadATrackDeclaredAt541MHz(benchmark::State& state) { readUntilRefused(state, g_hugeRate); }
BENCHMARK(BM_ReadATrackDeclaredAt541MHz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 100 ms into the read of the 541 MHz track.
void BM_CloseWhileATrackDeclaredAt541MHzIsRead(benchmark::State& state) { closeWhileRead(state, g_hugeRate, 100); }
BENCHMARK(BM_CloseWhileATrackDeclaredAt541MHzIsRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A camera's recording of about 2 GiB that declares no length, in Matroska cut short as a power loss leaves it
// (argument 0) and as a raw H.264 stream (1): open() walks it, over at most the decoder's bound, to measure it.
void BM_OpenTwoGiBWithoutADeclaredLength(benchmark::State& state)
{
    const std::string& path = state.range(0) == 0 ? g_cutCamera : g_rawCamera;
    double seconds = 0.0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        if (!decoder.open(path)) {
            state.SkipWithError(("cannot open: " + decoder.getError()).c_str());
            return;
        }
        seconds = decoder.getDuration();
    }
    state.counters["video_s"] = seconds;
}
BENCHMARK(BM_OpenTwoGiBWithoutADeclaredLength)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kelm_bench_video_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    g_video = (dir / "hd.mp4").string();
    const std::string make = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 "
                             "-c:v libx264 -preset veryfast -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p '" +
                             g_video + "' < /dev/null";
    g_longSound = (dir / "long_sound.mkv").string();
    const std::string makeLong = "ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=16x16:r=5:d=1 -f lavfi -i "
                                 "anullsrc=r=8000:cl=mono -t 3000 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p -c:a pcm_u8 '" +
                                 g_longSound + "' < /dev/null";
    g_lyingTrack = TestMedia::lyingTrack();
    g_rawCamera = (dir / "camera.h264").string();
    g_cutCamera = (dir / "camera.mkv").string();
    const std::string piece = (dir / "piece.h264").string();
    const std::string makeCamera = "ffmpeg -nostdin -y -v error -i '" + g_video +
                                   "' -c copy -bsf:v h264_mp4toannexb '" + piece +
                                   "' < /dev/null && while [ $(stat -c %s '" + g_rawCamera +
                                   "' 2>/dev/null || echo 0) -lt 2147483648 ]; do cat '" + piece + "' >> '" +
                                   g_rawCamera + "'; done && (ffmpeg -nostdin -v quiet -stream_loop -1 -i '" + g_video +
                                   "' -c copy -f matroska - < /dev/null | head -c 2147483648 > '" + g_cutCamera + "')";
    g_hugeRate = TestMedia::declaredRate(541144141);
    if (std::system(make.c_str()) != 0 || std::system(makeLong.c_str()) != 0 || std::system(makeCamera.c_str()) != 0) {
        std::fprintf(stderr, "bench_video: ffmpeg could not make the video\n");
        return 1;
    }
    OnBoardPlayback::forceNullAudioBackend(true);
    if (glfwInit()) {
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        g_window = glfwCreateWindow(64, 64, "bench_video", nullptr, nullptr);
        if (g_window)
            glfwMakeContextCurrent(g_window);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_window)
        glfwDestroyWindow(g_window);
    glfwTerminate();
    std::filesystem::remove_all(dir);
    return 0;
}
