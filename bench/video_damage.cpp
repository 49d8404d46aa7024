// The video panel's costs on files whose stamps jump: a damaged run and pieces joined by cat, and its memory at 4K.
//   - A 70 s MPEG-TS of 1280x720 pictures at 30 a second with B-pictures and sound, a key picture at the start and
//     every second from 0.5 s on, whose pictures 300 to 329 (10 s to 11 s, across the key picture at 10.5 s) are
//     stamped 20 s late: its open by the decoder, 200 seeks at random times through the panel's decode pass, and
//     60 s of play from its start through the decode pass on a clock of the benchmark's own (no waits).
//   - Two 20 s MPEG-TS recordings of one camera (1920x1080, 30 a second, a key picture every 0.5 s, B-pictures,
//     sound), both stamped from the start, joined by cat: the open and 200 seeks at random times over the 40 s the
//     two pieces show.
//   - 4 s of 3840x2160 H.264 with B-pictures in MP4, played whole through the decode pass: the process's peak
//     resident memory during the play.
//
// The media are made by the ffmpeg command on first use and kept in /tmp/kelm_bench_media (a minute or so to
// make), so that builds compared side by side read the same bytes.
//   bench_video_damage [google benchmark options]
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"
#include "VideoBench.h"
#include "media/DamagedStamps.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using videobench::peakResidentMiB;
using videobench::resetPeakResident;
using videobench::residentMiB;

std::string g_damagedRun, g_catJoined, g_uhd;

// What play from the video's start handed over.
struct Played {
    int pictures = 0;
    double ms = 0.0;
    bool ended = false;
};

// Plays `playback` from its start for `seconds` of the timeline (or to its end) as the panel's decode thread does,
// on a clock of its own: each pass runs when the pass before said the next is due, without waiting for it, and the
// timeline follows that clock as the shell advances it once per drawn frame. Counts the pictures handed over (the
// first one, shown by the seek to the start, among them).
Played playFromTheStart(OnBoardPlayback& playback, double seconds)
{
    using Clock = OnBoardPlayback::Clock;
    const auto started = std::chrono::steady_clock::now();
    Played played;
    OnBoardWidget::s_isPlaying.store(false);
    OnBoardWidget::s_graphTime.store(0.0);
    Clock::time_point now = Clock::now();
    playback.requestSeek(0.0);
    playback.decodeStep(now);
    cv::Mat picture;
    played.pictures += playback.takeFrame(picture) ? 1 : 0;
    OnBoardWidget::s_isPlaying.store(true);
    const Clock::time_point start = now;
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    // A bound on the passes, should a build hand nothing over and never say the video ended.
    for (long pass = 0; now < end && pass < 10'000'000; ++pass) {
        if (!OnBoardWidget::s_isPlaying.load() || playback.isEnded()) {
            played.ended = true;
            break;
        }
        OnBoardWidget::s_graphTime.store(std::chrono::duration<double>(now - start).count());
        const Clock::time_point next = playback.decodeStep(now);
        played.pictures += playback.takeFrame(picture) ? 1 : 0;
        now = std::max(now, next);
    }
    OnBoardWidget::s_isPlaying.store(false);
    played.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return played;
}

// The damaged run: the open (video_s its length) and 200 seeks over its 70 s.
void BM_OpenADamagedRun(benchmark::State& state) { videobench::openDecoder(state, g_damagedRun, true); }
BENCHMARK(BM_OpenADamagedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TwoHundredSeeksIntoADamagedRun(benchmark::State& state) { videobench::seekAtRandom(state, g_damagedRun, 69.9); }
BENCHMARK(BM_TwoHundredSeeksIntoADamagedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 60 s of play from the start through the damaged run: the pictures handed over (1,801 when each picture from 0 s to
// 60 s shows once, as on the same file undamaged), ended 1 when play stopped before the 60 s, x_playtime the time
// of the play over the 60 s it shows.
void BM_PlaySixtySecondsThroughADamagedRun(benchmark::State& state)
{
    Played played;
    for (auto _ : state) {
        state.PauseTiming();
        OnBoardPlayback playback;
        if (!playback.open(g_damagedRun, "bench")) {
            state.SkipWithError(("cannot open the video: " + playback.getOpenError()).c_str());
            return;
        }
        state.ResumeTiming();
        played = playFromTheStart(playback, 60.0);
    }
    state.counters["pictures"] = played.pictures;
    state.counters["ended"] = played.ended ? 1 : 0;
    state.counters["x_playtime"] = played.ms / 60000.0;
}
BENCHMARK(BM_PlaySixtySecondsThroughADamagedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The pieces joined by cat: the open (video_s its length, 40 s when both pieces count) and 200 seeks over the 40 s
// (ended counts those that left the panel saying the video had ended).
void BM_OpenACatJoinedMpegTs(benchmark::State& state) { videobench::openDecoder(state, g_catJoined, true); }
BENCHMARK(BM_OpenACatJoinedMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_TwoHundredSeeksIntoACatJoinedMpegTs(benchmark::State& state)
{
    videobench::seekAtRandom(state, g_catJoined, 39.9);
}
BENCHMARK(BM_TwoHundredSeeksIntoACatJoinedMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Play of the whole 4K file after its open: peak_mib the process's peak resident memory during the play,
// growth_mib its rise above the resident memory before the play, and the pictures handed over (all 120).
void BM_PlayAt3840x2160(benchmark::State& state)
{
    Played played;
    double peak = 0.0, growth = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        OnBoardPlayback playback;
        if (!playback.open(g_uhd, "bench")) {
            state.SkipWithError(("cannot open the video: " + playback.getOpenError()).c_str());
            return;
        }
        const double before = residentMiB();
        resetPeakResident();
        state.ResumeTiming();
        played = playFromTheStart(playback, 10.0);
        state.PauseTiming();
        peak = std::max(peak, peakResidentMiB());
        growth = std::max(growth, peakResidentMiB() - before);
        state.ResumeTiming();
    }
    state.counters["pictures"] = played.pictures;
    state.counters["peak_mib"] = peak;
    state.counters["growth_mib"] = growth;
}
BENCHMARK(BM_PlayAt3840x2160)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

bool run(const std::string& command) { return std::system((command + " < /dev/null").c_str()) == 0; }

// The file at `path`, unless it is there already, written to `path`.part by `make` and then moved in place, so that
// a run stopped halfway leaves no half-made file behind.
bool made(const std::string& path, const std::function<bool(const std::string&)>& make)
{
    if (std::filesystem::exists(path))
        return true;
    const std::string part = path + ".part";
    if (!make(part))
        return false;
    std::filesystem::rename(part, path);
    return true;
}

// The pictures shown `first` to `last` (from 0) of an MPEG-TS moved by `seconds`, both stamps of each: their packets
// are found in the file's order by their stamps.
bool shiftShownPictures(const std::string& file, int first, int last, double seconds)
{
    try {
        const auto packets = damagedstamps::picturePackets(file);
        const std::vector<int64_t> shown = damagedstamps::shownStamps(file);
        for (size_t stored = 0; stored < packets.size(); ++stored) {
            const auto at = std::lower_bound(shown.begin(), shown.end(), packets[stored].first) - shown.begin();
            if (at >= first && at <= last)
                damagedstamps::mpegtsShift(file, static_cast<int>(stored), seconds);
        }
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

// H.264 with B-pictures and AAC sound of `seconds` from the test pattern at `size`, from `from` seconds on,
// stamped from 0; `keys` the encoder's options on key pictures.
std::string encode(const std::string& size, double from, double seconds, const std::string& keys,
                   const std::string& bitrate)
{
    return "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=" + size +
           ":rate=30,trim=start=" + std::to_string(from) + ":duration=" + std::to_string(seconds) +
           ",setpts=PTS-STARTPTS -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds) +
           " -c:v libx264 -preset veryfast -bf 3 " + keys + " -b:v " + bitrate + " -pix_fmt yuv420p -c:a aac -b:a 128k";
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelm_bench_media";
    std::filesystem::create_directories(dir);
    g_damagedRun = (dir / "damaged_run_720p.ts").string();
    g_catJoined = (dir / "cat_joined_1080p_g15.ts").string();
    g_uhd = (dir / "play_2160p.mp4").string();
    const bool ok =
        made(g_damagedRun,
             [](const std::string& part) {
                 return run(encode("1280x720", 0.0, 70.0,
                                   "-g 30 -keyint_min 30 -sc_threshold 0 -force_key_frames 'expr:eq(mod(n+15,30),0)'",
                                   "8M") +
                            " -f mpegts '" + part + "'") &&
                        shiftShownPictures(part, 300, 329, 20.0);
             }) &&
        made(g_catJoined,
             [](const std::string& part) {
                 const std::string keys = "-g 15 -keyint_min 15 -sc_threshold 0";
                 return run(encode("1920x1080", 0.0, 20.0, keys, "12M") + " -f mpegts '" + part + ".1'") &&
                        run(encode("1920x1080", 20.0, 20.0, keys, "12M") + " -f mpegts '" + part + ".2'") &&
                        run("cat '" + part + ".1' '" + part + ".2' > '" + part + "' && rm '" + part + ".1' '" + part +
                            ".2'");
             }) &&
        made(g_uhd, [](const std::string& part) {
            return run(encode("3840x2160", 0.0, 4.0, "-g 30 -keyint_min 30 -sc_threshold 0", "40M") + " -f mp4 '" +
                       part + "'");
        });
    return videobench::runOnMedia(argc, argv, ok, "bench_video_damage", dir.string());
}
