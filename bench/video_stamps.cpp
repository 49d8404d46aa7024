// The video's costs on honest files whose stamps look odd: a time-lapse start in MP4 (640x360, 4 pictures
// 2.5 s apart, then 30 a second from 10 s to 70 s, a key picture every second), its open by the decoder and 200
// seeks at random times through the panel's decode pass; a seek to 95 s through the panel's decode pass in a
// 100 s MPEG-TS of 1080p pictures with one key picture (about 360 MB), and the stamps of all its pictures read ahead
// as the decoder reads them; and 7 s of 768 kHz mono sound in 1-sample frames (5,376,000 of them, in Matroska), read
// as the playback reads its track. Reads are set against the library's own read of the same file's packets.
//
// The media are made by the ffmpeg command on first use and kept in /tmp/kelm_bench_media (the large ones take
// minutes to make), so that builds compared side by side read the same bytes.
//   bench_video_stamps [google benchmark options]
#include "FFmpegAudioExtractor.h"
#include "OnBoardPlayback.h"
#include "PacketsAhead.h"
#include "PicturePlacement.h"
#include "SampleBlocks.h"
#include "VideoBench.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using videobench::peakResidentMiB;
using videobench::resetPeakResident;
using videobench::residentMiB;

std::string g_timeLapse, g_oneKeyTs, g_tinyFrames;

// The time-lapse start: the open (video_s its length) and 200 seeks over its 70 s.
void BM_OpenATimeLapseStart(benchmark::State& state) { videobench::openDecoder(state, g_timeLapse, true); }
BENCHMARK(BM_OpenATimeLapseStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_TwoHundredSeeksIntoATimeLapseStart(benchmark::State& state)
{
    videobench::seekAtRandom(state, g_timeLapse, 69.9);
}
BENCHMARK(BM_TwoHundredSeeksIntoATimeLapseStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A seek to 95 s served by one decode pass of a panel that has just opened the file, as when the user types the
// time: the search for the key picture before it and the decode from there to the picture shown. open_ms is the
// open before it (not timed), shown the seeks that handed a picture over, ended those that left the panel saying
// the video had ended, peak_mib the process's peak resident memory during the seek.
void BM_SeekTo95sInAOneKeyMpegTs(benchmark::State& state)
{
    using Ms = std::chrono::duration<double, std::milli>;
    double openMs = 0.0, peak = 0.0;
    int shown = 0, ended = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto playback = std::make_unique<OnBoardPlayback>();
        const auto start = std::chrono::steady_clock::now();
        if (!playback->open(g_oneKeyTs, "bench")) {
            state.SkipWithError(("cannot open the video: " + playback->getOpenError()).c_str());
            return;
        }
        openMs = Ms(std::chrono::steady_clock::now() - start).count();
        resetPeakResident();
        state.ResumeTiming();
        playback->requestSeek(95.0);
        playback->decodeStep(OnBoardPlayback::Clock::now());
        state.PauseTiming();
        peak = std::max(peak, peakResidentMiB());
        shown += playback->currentFrame().empty() ? 0 : 1;
        ended += playback->isEnded() ? 1 : 0;
        playback.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = openMs;
    state.counters["shown"] = shown;
    state.counters["ended"] = ended;
    state.counters["peak_mib"] = peak;
}
BENCHMARK(BM_SeekTo95sInAOneKeyMpegTs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A file's demuxer and the decoder of its first sound stream, opened as the playback opens them.
struct SoundTrack {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    explicit SoundTrack(const std::string& path, bool withDecoder = true)
    {
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            return;
        for (unsigned i = 0; i < format->nb_streams && stream < 0; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                stream = static_cast<int>(i);
        if (stream < 0 || !withDecoder)
            return;
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        if (!decoder || !(codec = avcodec_alloc_context3(decoder)) ||
            avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0)
            stream = -1;
    }
    ~SoundTrack()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    SoundTrack(const SoundTrack&) = delete;
    SoundTrack& operator=(const SoundTrack&) = delete;
};

// The library's own read of every packet of the file at `path` (the demuxer, no decoding): the floor of any read
// of its sound. Milliseconds, or -1 when the file cannot be opened; `packets` counts the sound's packets.
double packetReadMs(const std::string& path, int64_t& packets)
{
    const auto start = std::chrono::steady_clock::now();
    SoundTrack track(path, false);
    AVPacket* packet = av_packet_alloc();
    packets = 0;
    if (track.stream < 0 || !packet) {
        av_packet_free(&packet);
        return -1.0;
    }
    while (av_read_frame(track.format, packet) >= 0) {
        packets += packet->stream_index == track.stream ? 1 : 0;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// 7 s of 768 kHz mono in 1-sample frames, opened and read whole into the playback's stereo 48 kHz track. track_s is
// the track's length; peak_growth_mib the most the process's resident memory rose above what it was before the
// read; floor_ms the library's read of the file's packets alone (not timed), x_floor the read's time over it, and
// x_playtime its time over the sound's.
void BM_ReadOneSampleFramesAt768kHz(benchmark::State& state)
{
    using Ms = std::chrono::duration<double, std::milli>;
    double growth = 0.0, seconds = 0.0, readMs = 0.0, floorMs = 0.0;
    int64_t packets = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += packetReadMs(g_tinyFrames, packets);
        const double before = residentMiB();
        resetPeakResident();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        {
            SoundTrack track(g_tinyFrames);
            FFmpegAudioExtractor::Limits limits;
            limits.channels = OnBoardPlayback::kChannels;
            limits.sampleRate = OnBoardPlayback::kSampleRate;
            SampleBlocks stereo;
            std::string problem;
            if (track.stream < 0 ||
                !FFmpegAudioExtractor::decodeTrack(track.format, track.codec, track.stream, limits, stereo, &problem)) {
                state.SkipWithError(("cannot read the track: " + problem).c_str());
                return;
            }
            seconds = static_cast<double>(stereo.size()) / (OnBoardPlayback::kChannels * OnBoardPlayback::kSampleRate);
        }
        readMs += Ms(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        growth = std::max(growth, peakResidentMiB() - before);
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["track_s"] = seconds;
    state.counters["frames"] = static_cast<double>(packets);
    state.counters["peak_growth_mib"] = growth;
    state.counters["floor_ms"] = floorMs / runs;
    state.counters["x_floor"] = floorMs > 0.0 ? readMs / floorMs : 0.0;
    state.counters["x_playtime"] = seconds > 0.0 ? readMs / runs / 1000.0 / seconds : 0.0;
}
BENCHMARK(BM_ReadOneSampleFramesAt768kHz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The library's own read of every packet of the file at `path` (opened as the decoder opens it, its streams
// found): milliseconds, or -1 when the file cannot be opened.
double allPacketsMs(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    AVFormatContext* format = nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet || avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        av_packet_free(&packet);
        avformat_close_input(&format);
        return -1.0;
    }
    while (av_read_frame(format, packet) >= 0)
        av_packet_unref(packet);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The stamps of every picture of the 1080p MPEG-TS read ahead as the decoder reads them (PacketsAhead: the stamps of
// the pictures of 6.5 s and a reordering past the one handed out, read by a second reader of the file while the
// packets are handed out as they come), against the library's own read of the same file's
// packets. pictures counts the packets handed out; floor_ms is the library's read (not timed), x_floor the read
// ahead's time over it, peak_growth_mib the most the process's resident memory rose during the read ahead.
void BM_ReadTheStampsOfA1080pMpegTsAhead(benchmark::State& state)
{
    using Ms = std::chrono::duration<double, std::milli>;
    double aheadMs = 0.0, floorMs = 0.0, growth = 0.0;
    int64_t pictures = 0, sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floorMs += allPacketsMs(g_oneKeyTs);
        const double before = residentMiB();
        resetPeakResident();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        AVFormatContext* format = nullptr;
        AVPacket* packet = av_packet_alloc();
        if (!packet || avformat_open_input(&format, g_oneKeyTs.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0) {
            av_packet_free(&packet);
            avformat_close_input(&format);
            state.SkipWithError("cannot open the video");
            return;
        }
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVRational rate = format->streams[std::max(stream, 0)]->avg_frame_rate;
        const size_t reach = PicturePlacement::picturesAhead(rate.den > 0 ? av_q2d(rate) : 0.0);
        pictures = 0;
        {
            PacketsAhead ahead;
            ahead.attach(format, stream, g_oneKeyTs);
            for (;;) {
                ahead.readAhead(reach);
                for (size_t i = 0; i < ahead.size(); ++i)
                    sum += ahead.stamp(i);
                if (!ahead.take(packet))
                    break;
                av_packet_unref(packet);
                ++pictures;
            }
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
        aheadMs += Ms(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        growth = std::max(growth, peakResidentMiB() - before);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(sum);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["floor_ms"] = floorMs / runs;
    state.counters["x_floor"] = floorMs > 0.0 ? aheadMs / floorMs : 0.0;
    state.counters["peak_growth_mib"] = growth;
}
BENCHMARK(BM_ReadTheStampsOfA1080pMpegTsAhead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The file at `path` made by `command` (which writes `path`.part), unless it is there already.
bool made(const std::string& path, const std::string& command)
{
    if (std::filesystem::exists(path))
        return true;
    const std::string part = path + ".part";
    const std::string line = command + " '" + part + "' < /dev/null && mv '" + part + "' '" + path + "'";
    return std::system(line.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kelm_bench_media";
    std::filesystem::create_directories(dir);
    g_timeLapse = (dir / "time_lapse_start.mp4").string();
    g_oneKeyTs = (dir / "one_key_1080p.ts").string();
    g_tinyFrames = (dir / "tiny_frames_768k.mka").string();
    const bool ok =
        made(g_timeLapse,
             "ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=640x360:rate=30 -vf "
             "setpts='if(lt(N\\,4)\\,N*2.5/TB\\,(10+(N-4)/30)/TB)' -fps_mode passthrough -frames:v 1804 "
             "-c:v libx264 -preset veryfast -g 30 -keyint_min 30 -sc_threshold 0 -pix_fmt yuv420p -f mp4") &&
        made(g_oneKeyTs, "ffmpeg -nostdin -y -v error -f lavfi -i "
                         "testsrc2=size=1920x1080:rate=30:duration=100,noise=alls=12:allf=t -c:v libx264 -preset "
                         "ultrafast -x264-params keyint=infinite:scenecut=0 -b:v 28M -maxrate 28M -bufsize 56M "
                         "-pix_fmt yuv420p -f mpegts") &&
        made(g_tinyFrames, "ffmpeg -nostdin -y -v error -f lavfi -i "
                           "sine=frequency=440:sample_rate=768000:duration=7,asetnsamples=n=1:p=0 -c:a pcm_s16le -f "
                           "matroska");
    return videobench::runOnMedia(argc, argv, ok, "bench_video_stamps", dir.string());
}
