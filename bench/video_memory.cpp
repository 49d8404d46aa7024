// The video panel's memory at 4K, where the pictures' look-ahead weighs most: 8 s of 3840x2160 at 30 a second with
// camera-like noise, played from the start through the decode pass on a clock of the benchmark's own (no waits).
//   - H.264 with B-pictures at 100 Mbit/s, a key picture a second, with AAC sound: one panel, and four panels open on
//     it played side by side (the shell lets the user open as many);
//   - H.264 intra-only (every picture a key picture) at 410 Mbit/s, as a camera's editing mode writes it.
// Counters: peak_mib the process's peak resident memory during the play, growth_mib its rise above the resident
// memory before it, pictures those handed over (240 a panel), x_playtime the play's time over the 8 s it shows.
//
// The media are made by the ffmpeg command on first use and kept in /tmp/kelm_bench_media (a few minutes to make,
// 500 MB), so that builds compared side by side read the same bytes.
//   bench_video_memory [google benchmark options]
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"
#include "VideoBench.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using videobench::peakResidentMiB;
using videobench::resetPeakResident;
using videobench::residentMiB;

std::string g_uhd100, g_uhdIntra;
constexpr double kSeconds = 8.0;

// Plays `panels` from the start for `seconds` of the timeline as the panels' decode threads do, on one clock of its
// own that the timeline follows: each pass runs when the earliest pass before said the next is due, without waiting
// for it. Gives the pictures handed over (the first ones, shown by the seek to the start, among them).
int playFromTheStart(const std::vector<std::unique_ptr<OnBoardPlayback>>& panels, double seconds)
{
    using Clock = OnBoardPlayback::Clock;
    int pictures = 0;
    cv::Mat picture;
    OnBoardWidget::s_isPlaying.store(false);
    OnBoardWidget::s_graphTime.store(0.0);
    Clock::time_point now = Clock::now();
    for (const auto& panel : panels) {
        panel->requestSeek(0.0);
        panel->decodeStep(now);
        pictures += panel->takeFrame(picture) ? 1 : 0;
    }
    OnBoardWidget::s_isPlaying.store(true);
    const Clock::time_point start = now;
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A bound on the passes, should a build hand nothing over and never say the video ended.
    for (long pass = 0; now < end && pass < 10'000'000; ++pass) {
        OnBoardWidget::s_graphTime.store(std::chrono::duration<double>(now - start).count());
        Clock::time_point next = Clock::time_point::max();
        bool playing = false;
        for (const auto& panel : panels) {
            if (panel->isEnded())
                continue;
            playing = true;
            next = std::min(next, panel->decodeStep(now));
            pictures += panel->takeFrame(picture) ? 1 : 0;
        }
        if (!playing || !OnBoardWidget::s_isPlaying.load())
            break;
        now = std::max(now, next);
    }
    OnBoardWidget::s_isPlaying.store(false);
    return pictures;
}

void play(benchmark::State& state, const std::string& path, int panelCount)
{
    int pictures = 0;
    double peak = 0.0, growth = 0.0, ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<OnBoardPlayback>> panels;
        for (int i = 0; i < panelCount; ++i) {
            panels.push_back(std::make_unique<OnBoardPlayback>());
            if (!panels.back()->open(path, "bench")) {
                state.SkipWithError(("cannot open the video: " + panels.back()->getOpenError()).c_str());
                return;
            }
        }
        const double before = residentMiB();
        resetPeakResident();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        pictures = playFromTheStart(panels, kSeconds);
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        peak = std::max(peak, peakResidentMiB());
        growth = std::max(growth, peakResidentMiB() - before);
        state.ResumeTiming();
    }
    state.counters["pictures"] = pictures;
    state.counters["peak_mib"] = peak;
    state.counters["growth_mib"] = growth;
    state.counters["x_playtime"] = ms / (kSeconds * 1000.0);
}

void BM_PlayAt3840x2160At100Mbits(benchmark::State& state) { play(state, g_uhd100, 1); }
BENCHMARK(BM_PlayAt3840x2160At100Mbits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlayFourPanelsAt3840x2160At100Mbits(benchmark::State& state) { play(state, g_uhd100, 4); }
BENCHMARK(BM_PlayFourPanelsAt3840x2160At100Mbits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlayAt3840x2160IntraOnlyAt410Mbits(benchmark::State& state) { play(state, g_uhdIntra, 1); }
BENCHMARK(BM_PlayAt3840x2160IntraOnlyAt410Mbits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

bool run(const std::string& command) { return std::system((command + " < /dev/null").c_str()) == 0; }

// The file at `path`, unless it is there already, written by the ffmpeg `arguments` to `path`.part and then moved in
// place, so that a run stopped halfway leaves no half-made file behind.
bool made(const std::string& path, const std::string& arguments)
{
    if (std::filesystem::exists(path))
        return true;
    const std::string part = path + ".part";
    if (!run("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=3840x2160:rate=30:duration=8,"
             "noise=alls=24:allf=t -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 -threads 3 "
             "-c:v libx264 -preset veryfast -pix_fmt yuv420p " +
             arguments + " -c:a aac -b:a 128k -f mp4 '" + part + "'"))
        return false;
    std::filesystem::rename(part, path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelm_bench_media";
    std::filesystem::create_directories(dir);
    g_uhd100 = (dir / "play_2160p_100m.mp4").string();
    g_uhdIntra = (dir / "play_2160p_intra_410m.mp4").string();
    const bool ok =
        made(g_uhd100, "-bf 3 -g 30 -keyint_min 30 -sc_threshold 0 -b:v 100M -maxrate 100M -bufsize 100M") &&
        made(g_uhdIntra, "-g 1 -b:v 410M -maxrate 410M -bufsize 410M");
    return videobench::runOnMedia(argc, argv, ok, "bench_video_memory", dir.string());
}
