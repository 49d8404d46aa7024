// The on-board video's costs on a 1280x720, 30 fps H.264 file with a key frame every 60 frames (made here by
// the ffmpeg command and removed at the end): an exact seek in the worst case (the frame just before a key
// frame, 59 frames decoded after the seek), decoding plus colour conversion of every frame on one core against
// real time, the GUI thread's upload of one frame into the panel's texture (needs a display: run it under
// xvfb-run; skipped without one), closing a video whose 50-minute sound track is still being read (the
// GUI thread waits only for the packet in hand), and a 90 KB file whose container says its sound lasts 1 s
// while it holds 3 hours: closing it at several moments of the read (the track grows past what was set aside
// for the declared second), reading it whole until the hour limit refuses it, with the peak memory; a 40 KB
// file whose 0.2 s of stereo sound is declared at 541,144,141 Hz: its read to the end (refused, or the
// resampler's set-up), with the peak memory, and a close 100 ms into that read; opening 2 GiB files that
// declare no length; a FLAC track of 200 frames each at a rate of its own (400 to 640 kHz), read whole as the
// sound alignment reads it, and a track of 360 short pieces 9.9 s apart over a declared hour, read as the
// playback reads it, each with the peak memory; opening a raw H.264 stream of 2 million tiny pictures;
// opening a playlist named like a video whose one entry is an address on this machine where nothing listens;
// and opening a raw H.264 stream of 800,000 tiny key frames (32,000 s at 25 fps) and showing its picture at
// 31,900 s, as the panel's seek does. Tracks read as Sync Audio reads them, with their length (track_s) and the
// peak memory: 60 s of sound in 0.1 s pieces with one stray stamp (500 s at 10 s) in a file that declares
// 600 s; sound that starts 2 s after its pictures; 90 s of MP3 in ten-second pieces at the nine MP3 rates; and
// a FLAC track of 1,000 frames each at a rate of its own (about 15 KB), and the same in Matroska with a 3,000 s
// jump of its stamps after its tenth frame; 60 s with a run of three damaged stamps; 32 s of 120-sample frames
// with a run of 3 s of damaged stamps; a camera-like MP4 cut by stream copy whose sound leads its pictures by
// 10.1 s, read and opened; 200 seeks at random times (a fixed seed) through the panel's decode pass into a 60 s
// MPEG-TS of 320x180 pictures with a key picture every 10 s (a sixth of them land in its last group), and into 60 s
// of 640x360 pictures at a varying rate (1/30 s and 1/10 s apart in turn) in Matroska, each with the number of
// seeks that left the panel saying the video had ended; and the open of a 300 MB MPEG-TS that declares a picture
// stream without a packet of it, refused; these three with the peak memory.
//   bench_video [google benchmark options]
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"
#include "SampleBlocks.h"
#include "VideoBench.h"
#include "media/CraftedFlac.h"
#include "media/CraftedMatroska.h"
#include "media/TestMedia.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

using videobench::openDecoder;
using videobench::peakResidentMiB;
using videobench::resetPeakResident;
using videobench::seekAtRandom;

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
// 200 FLAC frames of 16 samples, each at a rate of its own from 400,010 Hz up in steps of 1,200 Hz.
std::string g_everNewRates;
// 360 pieces of 1,024 samples, 9.9 s apart, in a file that declares 3,554 s.
std::string g_sparseHour;
// 2 million 16x16 pictures as a raw H.264 stream (about 90 MB).
std::string g_tinyPictures;
// 60 s of a tone in 0.1 s pieces stamped 0.1 k, the piece at 10 s stamped 500 s, declared 600 s.
std::string g_strayStamp;
// 35 s of pictures from 0 s, the sound from 2 s.
std::string g_lateSound;
// 90 s of MP3 in ten-second pieces at the nine MP3 rates.
std::string g_nineRates;
// 1,000 FLAC frames of 16 samples, each at a rate of its own from 44,110 Hz up in steps of 10 Hz.
std::string g_thousandRates;
// The same 1,000 frames in Matroska, stamped as they come but 3,000 s later from the tenth on, declared 3,100 s.
std::string g_thousandRatesGap;
// 60 s of a tone in 0.1 s pieces stamped 0.1 k, the pieces at 10 s, 10.1 s and 10.2 s stamped from 500 s on,
// declared 600 s.
std::string g_strayRun;
// A camera-like MP4 cut by stream copy, its pictures 10.1 s after its sound (TestMedia::streamCopyCut).
std::string g_streamCopyCut;
// 32 s of a tone in 120-sample frames (2.5 ms, 12,800 of them), those from 10 s to 13 s stamped from 500 s on,
// declared 600 s.
std::string g_shortFramesRun;
// 800,000 grey 16x16 key frames at 25 fps as a raw H.264 stream (about 35 MB), kept beside the program (bench/media)
// from one run to the next, since making it takes a while.
std::string g_longRaw;
// 60 s of 320x180 pictures at 30 a second in MPEG-TS, a key picture every 10 s.
std::string g_tenSecondGroupsTs;
// 60 s of 640x360 pictures 1/30 s and 1/10 s apart in turn, in Matroska.
std::string g_variableRate;
// About 300 MB of MPEG-TS whose picture stream is declared and has no packet (an hour and more of sound), kept
// beside the program (bench/media) like the long raw stream.
std::string g_tsWithoutPictures;
// "clip.mp4": an HLS playlist whose one entry is http://127.0.0.1:PORT/x.ts, PORT a port nothing listens on.
std::string g_playlist;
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

// The whole read of the track at `path` on the playback's thread; peak_mib is the process's peak resident
// memory during it. Fails unless the track is refused, when asked to; `refused` counts the reads refused.
void readToTheEnd(benchmark::State& state, const std::string& path, bool mustBeRefused)
{
    int refused = 0;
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
        refused += playback.isAudioReady() ? 0 : 1;
        if (mustBeRefused && playback.isAudioReady()) {
            state.SkipWithError("the track was not refused");
            return;
        }
    }
    state.counters["peak_mib"] = peak;
    state.counters["refused"] = refused;
}
void readUntilRefused(benchmark::State& state, const std::string& path) { readToTheEnd(state, path, true); }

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

// Read whole as the sound alignment reads a track, to its end or its refusal (before: resamplers set up for each
// frame's rate, tens of milliseconds each); peak_mib as above.
void BM_ReadATrackOfEverNewRates(benchmark::State& state)
{
    double peak = 0.0;
    int refused = 0;
    for (auto _ : state) {
        resetPeakResident();
        FFmpegAudioExtractor reader;
        std::vector<float> samples;
        refused += reader.open(g_everNewRates) && reader.readAllSamples(samples) ? 0 : 1;
        peak = std::max(peak, peakResidentMiB());
    }
    state.counters["peak_mib"] = peak;
    state.counters["refused"] = refused;
}
BENCHMARK(BM_ReadATrackOfEverNewRates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// An hour that holds 7.7 s of sound (before: the silence between the pieces was held as samples).
void BM_ReadASparseHour(benchmark::State& state) { readToTheEnd(state, g_sparseHour, false); }
BENCHMARK(BM_ReadASparseHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// open() of a file that declares no length (before: every picture of it counted).
void BM_OpenTwoMillionTinyPictures(benchmark::State& state) { openDecoder(state, g_tinyPictures, true); }
BENCHMARK(BM_OpenTwoMillionTinyPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Refused either way (before: after a connection to the address was tried).
void BM_OpenAPlaylist(benchmark::State& state) { openDecoder(state, g_playlist, false); }
BENCHMARK(BM_OpenAPlaylist)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Read whole as the sound alignment reads a track; track_s is its length, peak_mib as above.
void readAsSyncAudio(benchmark::State& state, const std::string& path)
{
    double peak = 0.0, seconds = 0.0;
    int refused = 0;
    for (auto _ : state) {
        resetPeakResident();
        FFmpegAudioExtractor reader;
        SampleBlocks track;
        refused += reader.open(path) && reader.readAllSamples(track) ? 0 : 1;
        seconds = static_cast<double>(track.size()) / reader.getSampleRate();
        peak = std::max(peak, peakResidentMiB());
    }
    state.counters["peak_mib"] = peak;
    state.counters["refused"] = refused;
    state.counters["track_s"] = seconds;
}
void BM_ReadAStrayStamp(benchmark::State& state) { readAsSyncAudio(state, g_strayStamp); }
BENCHMARK(BM_ReadAStrayStamp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ReadLateSound(benchmark::State& state) { readAsSyncAudio(state, g_lateSound); }
BENCHMARK(BM_ReadLateSound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ReadNineMp3Rates(benchmark::State& state) { readAsSyncAudio(state, g_nineRates); }
BENCHMARK(BM_ReadNineMp3Rates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ReadAThousandRates(benchmark::State& state) { readAsSyncAudio(state, g_thousandRates); }
BENCHMARK(BM_ReadAThousandRates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_ReadAThousandRatesAroundAGap(benchmark::State& state) { readAsSyncAudio(state, g_thousandRatesGap); }
BENCHMARK(BM_ReadAThousandRatesAroundAGap)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
void BM_ReadARunOfDamagedStamps(benchmark::State& state) { readAsSyncAudio(state, g_strayRun); }
BENCHMARK(BM_ReadARunOfDamagedStamps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ReadARunOfShortFrames(benchmark::State& state) { readAsSyncAudio(state, g_shortFramesRun); }
BENCHMARK(BM_ReadARunOfShortFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
void BM_ReadACutWhoseSoundLeads(benchmark::State& state) { readAsSyncAudio(state, g_streamCopyCut); }
BENCHMARK(BM_ReadACutWhoseSoundLeads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// video_s: the length of its pictures.
void BM_OpenACutWhoseSoundLeads(benchmark::State& state) { openDecoder(state, g_streamCopyCut, true); }
BENCHMARK(BM_OpenACutWhoseSoundLeads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A fresh decoder opens the stream, seeks to 31,900 s and decodes forward to the picture shown then, as the
// panel's exact seek does (before: the seek landed on the last key frame met by a walk bounded to 250,000
// pictures, at 23,999.68 s, and the pictures from there were decoded), then does the same for 31,800 s. The
// time is the whole; open_ms, seek_ms and again_ms its parts. shown_s is the time of the first picture shown,
// forward the pictures decoded after its seek.
void BM_SeekFarIntoALongRawStream(benchmark::State& state)
{
    using Ms = std::chrono::duration<double, std::milli>;
    double shown = -1.0, openMs = 0.0, seekMs = 0.0, againMs = 0.0;
    int64_t forward = 0;
    for (auto _ : state) {
        FFmpegDecoder decoder;
        const auto start = std::chrono::steady_clock::now();
        if (!decoder.open(g_longRaw)) {
            state.SkipWithError(("cannot open: " + decoder.getError()).c_str());
            return;
        }
        const auto opened = std::chrono::steady_clock::now();
        const double period = 1.0 / decoder.getFPS();
        // Seeks and decodes forward to the picture shown at `target`; its time, or -1.
        const auto show = [&](double target, int64_t& decoded) {
            double seconds = -1.0;
            decoded = 0;
            if (!decoder.seek(target))
                return -1.0;
            while (decoder.grabFrame(seconds)) {
                ++decoded;
                if (seconds + period * (1.0 - 1e-3) > target)
                    break;
            }
            cv::Mat frame;
            return decoder.retrieveFrame(frame) ? seconds : -1.0;
        };
        shown = show(31900.0, forward);
        const auto sought = std::chrono::steady_clock::now();
        int64_t ignored = 0;
        const double again = show(31800.0, ignored);
        const auto end = std::chrono::steady_clock::now();
        if (shown < 0.0 || again < 0.0) {
            state.SkipWithError("no picture shown");
            return;
        }
        openMs = Ms(opened - start).count();
        seekMs = Ms(sought - opened).count();
        againMs = Ms(end - sought).count();
    }
    state.counters["shown_s"] = shown;
    state.counters["forward"] = static_cast<double>(forward);
    state.counters["open_ms"] = openMs;
    state.counters["seek_ms"] = seekMs;
    state.counters["again_ms"] = againMs;
}
BENCHMARK(BM_SeekFarIntoALongRawStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TwoHundredSeeksIntoAnMpegTsWithItsLastGroup(benchmark::State& state)
{
    seekAtRandom(state, g_tenSecondGroupsTs, 59.9);
}
BENCHMARK(BM_TwoHundredSeeksIntoAnMpegTsWithItsLastGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TwoHundredSeeksIntoAVariableRateFile(benchmark::State& state) { seekAtRandom(state, g_variableRate, 59.9); }
BENCHMARK(BM_TwoHundredSeeksIntoAVariableRateFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The open of a file that declares a picture stream and holds no picture: refused (refused = 1) after the read
// that looks for the first picture, whose bytes are the file's.
void BM_RefuseAnMpegTsWithoutPictures(benchmark::State& state)
{
    bool refused = false;
    resetPeakResident();
    for (auto _ : state) {
        OnBoardPlayback playback;
        refused = !playback.open(g_tsWithoutPictures, "bench");
    }
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["peak_mib"] = peakResidentMiB();
}
BENCHMARK(BM_RefuseAnMpegTsWithoutPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Copies an MPEG-TS without the packets of one stream (by its packet id).
bool withoutStream(const std::string& from, const std::string& to, int pid)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    char packet[188];
    while (in.read(packet, sizeof packet))
        if ((((static_cast<unsigned char>(packet[1]) & 0x1f) << 8) | static_cast<unsigned char>(packet[2])) != pid)
            out.write(packet, sizeof packet);
    return static_cast<bool>(out);
}

// A port of this machine that nothing listens on: bound, then closed.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
    ::close(fd);
    return ok ? ntohs(a.sin_port) : 9;
}

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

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
    const std::string rtd = std::string(KELM_SOURCE_DIR) + "/resources/rtd.mp3";
    g_lateSound = TestMedia::shiftedSound(rtd, 0.0, 2.0);
    g_streamCopyCut = TestMedia::streamCopyCut(rtd, 250, "mp4");
    g_nineRates = TestMedia::nineRates(rtd, "libmp3lame");
    {
        std::vector<craftedflac::Frame> frames;
        for (int i = 0; i < 200; ++i)
            frames.push_back({400010 + 1200 * i, 1, 16});
        g_everNewRates = (dir / "rates.flac").string();
        writeFile(g_everNewRates, craftedflac::file(frames));
        std::vector<craftedmkv::Piece> pieces;
        for (int k = 0; k < 360; ++k)
            pieces.push_back({9.9 * k, craftedmkv::tone(1024)});
        writeFile((dir / "sparse.mka").string(), craftedmkv::file(pieces, 3554.0));
        frames.clear();
        for (int i = 0; i < 1000; ++i)
            frames.push_back({44110 + 10 * i, 1, 16});
        g_thousandRates = (dir / "thousand_rates.flac").string();
        writeFile(g_thousandRates, craftedflac::file(frames));
        craftedflac::Stream flac = craftedflac::stream(frames);
        for (size_t i = 10; i < flac.frames.size(); ++i)
            flac.frames[i].first += 3000.0;
        g_thousandRatesGap = (dir / "thousand_rates_gap.mka").string();
        writeFile(g_thousandRatesGap,
                  craftedmkv::file({"A_FLAC", flac.header, frames.front().rate, 1}, flac.frames, 3100.0));
        pieces.clear();
        for (int k = 0; k < 600; ++k)
            pieces.push_back({k == 100 ? 500.0 : 0.1 * k, craftedmkv::tone(4800)});
        g_strayStamp = (dir / "stray.mka").string();
        writeFile(g_strayStamp, craftedmkv::file(pieces, 600.0));
        for (int k = 100; k < 103; ++k)
            pieces[static_cast<size_t>(k)].seconds = 500.0 + 0.1 * (k - 100);
        g_strayRun = (dir / "stray_run.mka").string();
        writeFile(g_strayRun, craftedmkv::file(pieces, 600.0));
        pieces.clear();
        for (int k = 0; k < 12800; ++k) {
            const double t = k * 120.0 / 48000.0;
            pieces.push_back({k >= 4000 && k < 5200 ? 490.0 + t : t, craftedmkv::tone(120)});
        }
        g_shortFramesRun = (dir / "short_frames_run.mka").string();
        writeFile(g_shortFramesRun, craftedmkv::file(pieces, 600.0));
        g_playlist = (dir / "clip.mp4").string();
        writeFile(g_playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:" +
                                  std::to_string(closedPort()) + "/x.ts\n#EXT-X-ENDLIST\n");
    }
    // The sparse track beside a picture a second, its stamps as written, so the playback opens it.
    g_sparseHour = (dir / "sparse.mkv").string();
    const std::string makeSound = "ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=16x16:r=1:d=3554 -i '" +
                                  (dir / "sparse.mka").string() +
                                  "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a copy '" + g_sparseHour +
                                  "' < /dev/null";
    g_tinyPictures = (dir / "tiny.h264").string();
    const std::string tinyPiece = (dir / "tiny_piece.h264").string();
    const std::string makeTiny = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=16x16:rate=30 -frames:v 2000 "
                                 "-c:v libx264 -preset ultrafast -g 250 -bsf:v h264_mp4toannexb -f h264 '" +
                                 tinyPiece + "' < /dev/null && for i in $(seq 1000); do cat '" + tinyPiece +
                                 "'; done > '" + g_tinyPictures + "'";
    std::error_code noMedia;
    const std::filesystem::path kept = std::filesystem::read_symlink("/proc/self/exe", noMedia).parent_path() / "media";
    std::filesystem::create_directories(kept, noMedia);
    g_longRaw = (kept / "long_raw_800k.h264").string();
    const std::string longPiece = (dir / "long_piece.h264").string();
    const std::string makeLongRaw =
        "test -s '" + g_longRaw +
        "' || (ffmpeg -nostdin -y -v error -f lavfi -i color=c=gray:size=16x16:rate=25 -frames:v 10000 -c:v libx264 "
        "-preset ultrafast -g 1 -f h264 '" +
        longPiece + "' < /dev/null && for i in $(seq 80); do cat '" + longPiece + "'; done > '" + g_longRaw +
        ".part' && mv '" + g_longRaw + ".part' '" + g_longRaw + "')";
    g_tenSecondGroupsTs = (dir / "groups.ts").string();
    const std::string makeGroups = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=320x180:rate=30:duration=60 "
                                   "-c:v libx264 -preset veryfast -bf 2 -g 300 -keyint_min 300 -sc_threshold 0 "
                                   "-pix_fmt yuv420p '" +
                                   g_tenSecondGroupsTs + "' < /dev/null";
    g_variableRate = (dir / "variable_rate.mkv").string();
    const std::string makeVariableRate =
        "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x360:rate=30:duration=60,select='lt(mod(n\\,4)\\,2)' "
        "-fps_mode passthrough -c:v libx264 -preset veryfast -bf 2 -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt "
        "yuv420p '" +
        g_variableRate + "' < /dev/null";
    g_tsWithoutPictures = (kept / "ts_without_pictures.ts").string();
    const std::string withPictures = (dir / "ts_with_pictures.ts").string();
    const std::string makeWithPictures =
        "test -s '" + g_tsWithoutPictures +
        "' || ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=16x16:r=1:d=1 -f lavfi -i "
        "anullsrc=r=48000:cl=stereo -t 6200 -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a mp2 -b:a 384k "
        "-streamid 0:256 -streamid 1:257 '" +
        withPictures + "' < /dev/null";
    if (std::system(makeWithPictures.c_str()) != 0 ||
        (!std::filesystem::exists(g_tsWithoutPictures) &&
         (!withoutStream(withPictures, g_tsWithoutPictures + ".part", 256) ||
          (std::filesystem::rename(g_tsWithoutPictures + ".part", g_tsWithoutPictures, noMedia), noMedia)))) {
        std::fprintf(stderr, "bench_video: could not make the MPEG-TS without pictures\n");
        return 1;
    }
    std::filesystem::remove(withPictures, noMedia);
    if (std::system(make.c_str()) != 0 || std::system(makeLong.c_str()) != 0 || std::system(makeCamera.c_str()) != 0 ||
        std::system(makeTiny.c_str()) != 0 || std::system(makeSound.c_str()) != 0 ||
        std::system(makeLongRaw.c_str()) != 0 || std::system(makeGroups.c_str()) != 0 ||
        std::system(makeVariableRate.c_str()) != 0) {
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
