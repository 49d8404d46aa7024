// Seeks into an MPEG-TS of 100 s with one key picture, the first, padded to 29 Mbit/s (362 MB, as a camera's 1080p
// stream of that length; 320x180 frame-coded pictures, so that the file is made in seconds; kept beside the
// program in bench/media from one run to the next): a seek to 95 s as the panel's decode pass serves it, with its
// parts (search_ms: the search for the key picture, which reads back through the group; forward_ms: the decode of
// the 2,850 pictures from there), and how soon a second seek (to 0.5 s) takes over from a first one (to 95 s) that
// the decode thread is serving: takeover_ms, from the second request to its picture handed over.
// And seeks into 6 s of 3840x2160 H.264 refreshed a column at a time (a key picture where each refresh begins,
// once a second), in an MPEG-TS of 200 MB a second (film grain at a high quality; 1.2 GB, kept beside the other):
// 20 seeks between the refreshes' starts, each read on to its picture; right counts those that show the picture
// the decode from the start shows there, ms_per_seek their mean time.
//   bench_video_seeks [google benchmark options]
#include "FFmpegDecoder.h"
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Ms = std::chrono::duration<double, std::milli>;
std::string g_oneKey, g_refreshed;

// The frame index a picture of the coded video shows (the low hexadecimal digit in the left half, the next one in
// the right half, as grey 16 + 14 d).
int frameIndexOf(const cv::Mat& bgr)
{
    if (bgr.empty())
        return -1;
    const auto digit = [&](int x0, int x1) {
        const cv::Scalar mean = cv::mean(bgr(cv::Range(bgr.rows / 4, bgr.rows * 3 / 4), cv::Range(x0, x1)));
        return static_cast<int>(std::lround((mean[1] - 16.0) / 14.0));
    };
    return digit(bgr.cols / 8, bgr.cols * 3 / 8) + 16 * digit(bgr.cols * 5 / 8, bgr.cols * 7 / 8);
}

void BM_SeekIntoAnMpegTsOfOneKeyPicture(benchmark::State& state)
{
    double searchMs = 0.0, forwardMs = 0.0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        if (!decoder.open(g_oneKey)) {
            state.SkipWithError(("cannot open: " + decoder.getError()).c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!decoder.seek(95.0)) {
            state.SkipWithError("the seek failed");
            return;
        }
        const auto found = std::chrono::steady_clock::now();
        double seconds = 0.0, until = 0.0;
        while (decoder.grabFrame(seconds, until) && until <= 95.0) {
        }
        cv::Mat frame;
        benchmark::DoNotOptimize(decoder.retrieveFrame(frame));
        searchMs = Ms(found - start).count();
        forwardMs = Ms(std::chrono::steady_clock::now() - found).count();
    }
    state.counters["search_ms"] = searchMs;
    state.counters["forward_ms"] = forwardMs;
}
BENCHMARK(BM_SeekIntoAnMpegTsOfOneKeyPicture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ASecondSeekTakesOverFromOneIntoAnMpegTsOfOneKeyPicture(benchmark::State& state)
{
    OnBoardPlayback::forceNullAudioBackend(true);
    double takeoverMs = 0.0;
    for (auto _ : state) {
        OnBoardPlayback playback;
        if (!playback.open(g_oneKey, "bench")) {
            state.SkipWithError("cannot open the video");
            return;
        }
        playback.startDecodingThread();
        playback.requestSeek(95.0);
        while (!std::isnan(playback.peekSeekRequest()))
            std::this_thread::yield();
        const auto asked = std::chrono::steady_clock::now();
        playback.requestSeek(0.5);
        while (frameIndexOf(playback.currentFrame()) != 15)
            std::this_thread::yield();
        takeoverMs = Ms(std::chrono::steady_clock::now() - asked).count();
        playback.close();
    }
    state.counters["takeover_ms"] = takeoverMs;
}
BENCHMARK(BM_ASecondSeekTakesOverFromOneIntoAnMpegTsOfOneKeyPicture)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_SeeksIntoA4kRefreshedMpegTs(benchmark::State& state)
{
    double right = 0.0, perSeekMs = 0.0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        if (!decoder.open(g_refreshed)) {
            state.SkipWithError(("cannot open: " + decoder.getError()).c_str());
            return;
        }
        int shown = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            // 1.05 s to 4.85 s: from just after a refresh's start to its end.
            const double t = 1.05 + i * 0.2;
            if (!decoder.seek(t)) {
                state.SkipWithError("a seek failed");
                return;
            }
            double seconds = 0.0, until = 0.0;
            bool found = false;
            while (!found && decoder.grabFrame(seconds, until))
                found = until > t + 1e-6;
            cv::Mat frame;
            // The picture shown at t is the one numbered by its time, 30 a second.
            if (found && decoder.retrieveFrame(frame) &&
                frameIndexOf(frame) == static_cast<int>(std::floor(seconds * 30.0 + 0.5)) % 256)
                ++shown;
        }
        perSeekMs = Ms(std::chrono::steady_clock::now() - start).count() / 20.0;
        right = shown;
    }
    state.counters["right"] = right;
    state.counters["ms_per_seek"] = perSeekMs;
}
BENCHMARK(BM_SeeksIntoA4kRefreshedMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    std::error_code noMedia;
    const std::filesystem::path kept = std::filesystem::read_symlink("/proc/self/exe", noMedia).parent_path() / "media";
    std::filesystem::create_directories(kept, noMedia);
    g_oneKey = (kept / "one_key_100s.ts").string();
    const std::string make =
        "test -s '" + g_oneKey +
        "' || (ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=320x180:r=30:d=100,format=gray,geq=lum='if(lt("
        "X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*mod(floor(N/16)\\,16))' -c:v libx264 -preset ultrafast -x264-params "
        "keyint=100000:scenecut=0 -pix_fmt yuv420p -muxrate 29M -f mpegts '" +
        g_oneKey + ".part' < /dev/null && mv '" + g_oneKey + ".part' '" + g_oneKey + "')";
    g_refreshed = (kept / "refreshed_2160p.ts").string();
    const std::string refreshed =
        "test -s '" + g_refreshed +
        "' || (ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=128x32:r=30:d=6,format=gray,geq=lum='if(lt("
        "X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*mod(floor(N/16)\\,16))',scale=3840:2160:flags=neighbor,noise=alls=8:"
        "allf=t -c:v libx264 -preset ultrafast -bf 0 -qp 2 -x264-params intra-refresh=1:keyint=30 -pix_fmt yuv420p "
        "-f mpegts '" +
        g_refreshed + ".part' < /dev/null && mv '" + g_refreshed + ".part' '" + g_refreshed + "')";
    if (std::system(make.c_str()) != 0 || std::system(refreshed.c_str()) != 0) {
        std::fprintf(stderr, "bench_video_seeks: ffmpeg could not make the video\n");
        return 1;
    }
    OnBoardWidget::s_isPlaying.store(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
