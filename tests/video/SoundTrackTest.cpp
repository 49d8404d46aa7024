// Reading a sound track whole: tracks whose channels, rate and sample format change part-way, a track that
// holds far more than its container declares, the blocks the samples are kept in, and the decoding library's
// complaints on the error log.
#include "AudioCorrelator.h"
#include "CraftedFlac.h"
#include "CraftedMatroska.h"
#include "FFmpegAudioExtractor.h"
#include "FFmpegLog.h"
#include "FFmpegDecoder.h"
#include "SampleBlocks.h"
#include "SoundPlacement.h"
#include "SoundSearch.h"
#include "TestMedia.h"
#include "TimeBound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A complaint as the library makes one, with a format of its own.
void logAsTheLibrary(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    av_vlog(nullptr, AV_LOG_ERROR, format, args);
    va_end(args);
}

// RMS and zero crossings a second of `samples` between two times, at 48 kHz mono.
struct Tone {
    double rms = 0.0, crossingsPerSecond = 0.0;
};
Tone toneBetween(const std::vector<float>& samples, double from, double to)
{
    const size_t a = static_cast<size_t>(from * 48000), b = std::min(samples.size(), static_cast<size_t>(to * 48000));
    Tone tone;
    if (b <= a + 1)
        return tone;
    double energy = 0.0;
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i) {
        energy += double(samples[i]) * samples[i];
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    }
    tone.rms = std::sqrt(energy / double(b - a - 1));
    tone.crossingsPerSecond = crossings / (double(b - a) / 48000.0);
    return tone;
}

std::string rtdPath() { return std::string(KELM_SOURCE_DIR) + "/resources/rtd.mp3"; }

TEST(SoundTrack, ChannelsRateAndFormatChangingPartWayAreEachConvertedByTheirOwn)
{
    using Piece = TestMedia::TrackPiece;
    struct Case {
        std::string name, codec;
        std::vector<Piece> pieces;
    };
    // Every piece is 0.5 s of a 440 Hz tone: 880 zero crossings a second, RMS 0.35 (mono) to 0.5 (stereo
    // folded to mono).
    const Case cases[] = {
        // Planar samples: a mono frame read as stereo reads a second plane that does not exist.
        {"mp2_stereo_mono", "mp2", {{2, 48000, "-b:a 64k"}, {1, 32000, "-b:a 32k"}}},
        // Interleaved samples: a mono frame read as stereo reads twice its length.
        {"flac_stereo_mono", "flac", {{2, 44100, ""}, {1, 44100, ""}, {2, 44100, ""}}},
        // Channels, rate and sample format all change.
        {"wavpack_changes",
         "wavpack",
         {{2, 44100, "-sample_fmt s16p"}, {1, 22050, "-sample_fmt fltp"}, {2, 48000, "-sample_fmt s32p"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(TestMedia::changingTrack(c.name, c.codec, c.pieces)));
        std::vector<float> samples;
        ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        const double seconds = 0.5 * static_cast<double>(c.pieces.size());
        EXPECT_NEAR(static_cast<double>(samples.size()), seconds * 48000.0, 2400.0);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "piece " << i);
            // The middle of the piece, clear of the joins.
            const Tone tone = toneBetween(samples, 0.5 * i + 0.1, 0.5 * i + 0.4);
            EXPECT_NEAR(tone.crossingsPerSecond, 880.0, 20.0);
            EXPECT_GT(tone.rms, 0.3);
            EXPECT_LT(tone.rms, 0.55);
        }
    }
}

// A track whose format changes at every frame is converted piece by piece, and each piece's samples need not
// fill the time its stamps give it. The sound follows its time stamps, not the count of its samples, so it ends
// with the pictures however many changes it has.
TEST(SoundTrack, ATrackChangingAtEveryPieceStaysOnItsTimeStamps)
{
    struct Case {
        std::string name;
        double stamp; // seconds from one 0.05 s piece to the next
    };
    const Case cases[] = {
        {"1 ms more sound than time at each change", 0.049},
        {"1 ms less sound than time at each change", 0.051},
        {"sound and time agree", 0.05},
    };
    constexpr int kPieces = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(TestMedia::alternatingTrack(kPieces, c.stamp)));
        std::vector<float> samples;
        ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        // The last piece starts where its stamp says and lasts 0.05 s; the sound may stray 20 ms.
        const double end = (kPieces - 1) * c.stamp + 0.05;
        EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, end, 0.025);
        // Still the tone in the last piece: nothing was cut from its end or put after it.
        const Tone last = toneBetween(samples, end - 0.045, end - 0.005);
        EXPECT_NEAR(last.crossingsPerSecond, 880.0, 60.0);
        EXPECT_GT(last.rms, 0.3);
    }
}

// The resampler's set-up grows with the ratio of the rates (at 541 MHz: 1.5 GB and ten seconds in one call that
// nothing stops), so a rate no sound track has is refused before it, whether the header declares it or a frame
// part-way changes to it. Odd rates below the bound, high and low, are read.
TEST(SoundTrack, SampleRatesNoSoundTrackHasAreRefusedBeforeTheResamplerIsSetUp)
{
    struct Case {
        std::string name, path, error; // no error: read whole
        double kept;                   // seconds of sound kept before the refused frame
    };
    const std::string refused = "the sound track's sample rate of ";
    const std::string bound = " Hz is above the 768000 Hz of any sound track";
    const Case cases[] = {
        {"541 MHz declared", TestMedia::declaredRate(541144141), refused + "541144141" + bound, 0.0},
        {"just past the bound", TestMedia::declaredRate(768001), refused + "768001" + bound, 0.0},
        // The half second before it is kept, and the user is told what was left out.
        {"a frame part-way at 1 MHz",
         TestMedia::changingTrack("wavpack_to_1mhz", "wavpack", {{2, 48000, ""}, {1, 1000003, ""}}),
         "the sound after 0.5 s is left out: " + refused + "1000003" + bound, 0.5},
        {"the bound itself", TestMedia::declaredRate(768000), "", 0.2},
        {"an odd rate below it", TestMedia::declaredRate(767999), "", 0.2},
        {"an odd low rate", TestMedia::declaredRate(97), "", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old set-up at 541 MHz ran for ten seconds and more: a failure, not a hang.
        TimeBound timeBound("reading " + c.name, std::chrono::seconds(120 * TimeBound::kSlowBuild));
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(c.path));
        std::vector<float> samples;
        EXPECT_EQ(extractor.readAllSamples(samples), c.error.empty() || c.kept > 0.0);
        EXPECT_EQ(extractor.getError(), c.error);
        EXPECT_EQ(samples.empty(), !c.error.empty() && c.kept == 0.0);
        if (c.kept > 0.0 && !c.error.empty()) {
            EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, c.kept, 0.03);
        }
    }
}

// `bytes` as a file beside the test's media, removed with the test.
class WrittenFile {
public:
    WrittenFile(const std::string& name, const std::string& bytes)
        : path((std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string())
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~WrittenFile() { std::filesystem::remove(path); }
    const std::string path;
};

// A resampler costs up to tens of milliseconds to build at odd rates, so each format's is built once and kept,
// and what is bounded is the time spent building them, not the number of formats: a track of any number of formats
// is read whole, while one whose every frame brings a rate of its own (200 of them once took twenty seconds)
// keeps the sound read before the bound and says why. Without the kept resamplers, two formats switched hundreds
// of times reach that bound too.
TEST(SoundTrack, ATrackOfAnyNumberOfFormatsIsReadAndOneThatCostsTooMuchKeepsTheSoundBefore)
{
    struct Case {
        std::string name;
        std::vector<craftedflac::Frame> frames;
        bool whole;
        // Added to the stamps from the tenth frame on, inside a declared length that holds the jump: the silence
        // of the gap is no sound read, and buys no time to build resamplers (once it bought 5 s).
        double jump = 0.0;
    };
    const auto frames = [](int count, auto rateOf) {
        std::vector<craftedflac::Frame> v;
        for (int i = 0; i < count; ++i) {
            const int rate = rateOf(i);
            // 10 ms each.
            v.push_back({rate, 1, rate / 100});
        }
        return v;
    };
    const Case cases[] = {
        {"300 switches between two odd rates", frames(300, [](int i) { return i % 2 ? 95990 : 44110; }), true},
        {"nine odd rates in turn", frames(300, [](int i) { return 44110 + 1000 * (i % 9); }), true},
        {"200 rates of their own, 400 to 640 kHz", frames(200, [](int i) { return 400010 + 1200 * i; }), false},
        {"1,000 rates of their own around a 3,000 s gap", frames(1000, [](int i) { return 44110 + 10 * i; }), false,
         3000.0},
    };
    {
        // Once refused whole as more formats than any recorder writes.
        SCOPED_TRACE("90 s of MP3 at the nine MP3 rates");
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(TestMedia::nineRates(rtdPath(), "libmp3lame")));
        SampleBlocks track;
        ASSERT_TRUE(extractor.readAllSamples(track)) << extractor.getError();
        EXPECT_EQ(extractor.getError(), "");
        EXPECT_NEAR(static_cast<double>(track.size()) / 48000.0, 90.0, 0.3);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In Matroska, whose stamps are the frames' times; a FLAC file's own count them at one rate.
        craftedflac::Stream flac = craftedflac::stream(c.frames);
        for (size_t i = 10; i < flac.frames.size(); ++i)
            flac.frames[i].first += c.jump;
        const WrittenFile file("rates.mka", craftedmkv::file({"A_FLAC", flac.header, c.frames.front().rate, 1},
                                                             flac.frames, c.jump > 0.0 ? c.jump + 100.0 : 0.0));
        TimeBound timeBound("reading " + c.name, std::chrono::seconds(60 * TimeBound::kSlowBuild));
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(file.path));
        std::vector<float> samples;
        ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        const double seconds = static_cast<double>(samples.size()) / 48000.0;
        if (!c.whole) {
            EXPECT_GT(seconds, 0.0);
            EXPECT_LT(seconds, c.jump + 0.01 * static_cast<double>(c.frames.size()) - 0.5);
            char kept[64];
            std::snprintf(kept, sizeof kept, "the sound after %.1f s is left out: ", seconds);
            EXPECT_EQ(extractor.getError().rfind(kept + std::string("the sound track changes its sound format more "
                                                                    "often than any recording does ("),
                                                 0),
                      0u)
                << extractor.getError();
            continue;
        }
        EXPECT_EQ(extractor.getError(), "");
        EXPECT_NEAR(seconds, 0.01 * static_cast<double>(c.frames.size()), 0.03);
        // The tone goes on across the switches.
        const Tone tone = toneBetween(samples, 0.5, 2.5);
        EXPECT_NEAR(tone.crossingsPerSecond, 880.0, 30.0);
        EXPECT_GT(tone.rms, 0.3);
    }
}

// The decoder and demuxer of a file, opened as the playback opens them, for decodeTrack.
struct OpenTrack {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    explicit OpenTrack(const std::string& path)
    {
        const AVCodec* decoder = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0 ||
            (stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 ||
            !(codec = avcodec_alloc_context3(decoder)) ||
            avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0)
            stream = -1;
    }
    ~OpenTrack()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The playback's track of `path` (its first sound stream) in stereo at 48 kHz, read whole, with what the reader
// counted in `tally`.
bool readStereo(const std::string& path, SampleBlocks& stereo, FFmpegAudioExtractor::Tally& tally)
{
    OpenTrack track(path);
    if (track.stream < 0)
        return false;
    FFmpegAudioExtractor::Limits limits;
    limits.channels = 2;
    limits.tally = &tally;
    return FFmpegAudioExtractor::decodeTrack(track.format, track.codec, track.stream, limits, stereo);
}

// The RTD sound at 48 kHz mono, as Sync Audio reads it.
const std::vector<float>& rtdSound()
{
    static const std::vector<float> rtd = [] {
        std::vector<float> v;
        FFmpegAudioExtractor reader;
        if (!reader.open(rtdPath()) || !reader.readAllSamples(v))
            ADD_FAILURE() << "cannot read the RTD sound: " << reader.getError();
        return v;
    }();
    return rtd;
}

// `seconds` of silence at 48 kHz with the RTD sound `at` seconds in.
std::vector<float> rtdAt(double seconds, double at)
{
    const std::vector<float>& rtd = rtdSound();
    std::vector<float> v(static_cast<size_t>(seconds * 48000.0), 0.0f);
    const auto from = static_cast<size_t>(at * 48000.0);
    for (size_t i = 0; i < rtd.size() && from + i < v.size(); ++i)
        v[from + i] = rtd[i];
    return v;
}

// `signal` in pieces of `samples`, the k-th stamped stamp(k).
std::vector<craftedmkv::Piece> cut(const std::vector<float>& signal, size_t samples, double (*stamp)(int))
{
    std::vector<craftedmkv::Piece> pieces;
    for (size_t from = 0, k = 0; from < signal.size(); from += samples, ++k)
        pieces.push_back({stamp(static_cast<int>(k)),
                          std::vector<float>(
                              signal.begin() + static_cast<std::ptrdiff_t>(from),
                              signal.begin() + static_cast<std::ptrdiff_t>(std::min(signal.size(), from + samples)))});
    return pieces;
}

// The RTD sound `at` seconds into `seconds` of silence, coded by the ffmpeg command at `rate` Hz in `layout`
// ("mono", "7.1") in frames of `frame` samples with `codec` ("pcm_s16le", "flac -sample_fmt s32"), then written
// again in crafted Matroska with each frame stamped `stamp(its own stamp)` (NaN leaves it out) and `declared`
// seconds declared (0: none).
std::string restampedRtd(int rate, const std::string& layout, int frame, const std::string& codec, double seconds,
                         double at, const std::function<double(double)>& stamp, double declared = 0.0)
{
    const std::string source = (std::filesystem::temp_directory_path() /
                                (std::to_string(::getpid()) + "_source_" + std::to_string(rate) + ".nut"))
                                   .string();
    char filters[512];
    std::snprintf(filters, sizeof filters,
                  "[1:a]aresample=%d,adelay=%ld:all=1[x];[0:a][x]amix=inputs=2:duration=first:normalize=0,"
                  "aformat=channel_layouts=%s,asetnsamples=n=%d:p=0[s]",
                  rate, std::lround(at * 1000.0), layout.c_str(), frame);
    const std::string command = "ffmpeg -nostdin -y -v error -f lavfi -i anullsrc=r=" + std::to_string(rate) +
                                ":cl=mono:d=" + std::to_string(seconds) + " -i '" + rtdPath() + "' -filter_complex \"" +
                                filters + "\" -map '[s]' -c:a " + codec + " -frame_size " + std::to_string(frame) +
                                " '" + source + "' < /dev/null";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "cannot make " << source;
    craftedmkv::Track track;
    std::vector<std::pair<double, std::string>> blocks;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, source.c_str(), nullptr, nullptr) == 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const AVStream* stream = format->streams[0];
        const AVCodecParameters* coded = stream->codecpar;
        if (coded->codec_id == AV_CODEC_ID_FLAC) {
            // The stream's marker, then its one metadata block: the stream information the library keeps.
            track.codec = "A_FLAC";
            track.codecPrivate = std::string("fLaC\x80\0\0", 7) + static_cast<char>(coded->extradata_size) +
                                 std::string(reinterpret_cast<const char*>(coded->extradata),
                                             static_cast<size_t>(coded->extradata_size));
        }
        track.rate = coded->sample_rate;
        track.channels = coded->ch_layout.nb_channels;
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(format, packet) >= 0) {
            const double seconds = static_cast<double>(packet->pts) * av_q2d(stream->time_base);
            const double stamped = stamp(seconds);
            if (!std::isnan(stamped))
                blocks.emplace_back(stamped, std::string(reinterpret_cast<const char*>(packet->data),
                                                         static_cast<size_t>(packet->size)));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    std::filesystem::remove(source);
    return craftedmkv::file(track, blocks, declared);
}

// A run of frames from 10 s to `end` stamped from 500 s on, going on from each other.
std::function<double(double)> damagedFrom10To(double end)
{
    return [end](double t) { return t >= 10.0 && t < end - 1e-6 ? 490.0 + t : t; };
}

// MPEG-TS pieces of 3 s joined as they are (by cat), their sound coded apart in AAC at 44.1 kHz and 48 kHz in turn,
// the RTD sound 1 s into each piece (`rtdIn`: -1) or into piece `rtdIn` only, over silence; removed with it.
class JoinedPieces {
public:
    static constexpr int kPieces = 12;
    static constexpr double kPiece = 3.0;

    explicit JoinedPieces(int rtdIn = -1)
        : dir(std::filesystem::temp_directory_path() /
              (std::to_string(::getpid()) + "_joins_" + std::to_string(rtdIn + 1)))
    {
        std::filesystem::create_directories(dir);
        std::string pieces;
        for (int k = 0; k < kPieces; ++k) {
            const std::string rate = k % 2 ? "48000" : "44100";
            const std::string piece = (dir / (std::to_string(k) + ".ts")).string();
            const std::string level = rtdIn < 0 || rtdIn == k ? "1" : "0";
            const std::string command =
                "ffmpeg -nostdin -y -v error -f lavfi -i color=c=black:s=16x16:r=25:d=3 -f lavfi -i anullsrc=r=" +
                rate + ":cl=mono:d=3 -i '" + rtdPath() + "' -filter_complex \"[2:a]aresample=" + rate +
                ",adelay=1000:all=1,volume=" + level +
                "[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map 0:v -map '[s]' -c:v libx264 -preset "
                "ultrafast -pix_fmt yuv420p -c:a aac -output_ts_offset " +
                std::to_string(kPiece * k) + " '" + piece + "' < /dev/null";
            if (std::system(command.c_str()) != 0)
                ADD_FAILURE() << "cannot make " << piece;
            pieces += " '" + piece + "'";
            // The piece's sound starts after its first frame's stamp by the coder's priming, 1,024 samples; the
            // timeline starts with the first piece's first picture.
            OpenTrack track(piece);
            if (track.stream < 0)
                continue;
            const AVStream* stream = track.format->streams[track.stream];
            rtdAt.push_back(static_cast<double>(stream->start_time) * av_q2d(stream->time_base) +
                            1024.0 / stream->codecpar->sample_rate + 1.0);
            const int pictures = av_find_best_stream(track.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
            if (k == 0 && pictures >= 0)
                firstPicture = static_cast<double>(track.format->streams[pictures]->start_time) *
                               av_q2d(track.format->streams[pictures]->time_base);
        }
        for (double& at : rtdAt)
            at -= firstPicture;
        if (std::system(("cat" + pieces + " > '" + path + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot join the pieces";
    }
    ~JoinedPieces()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    const std::filesystem::path dir;
    const std::string path = (dir / "joined.ts").string();
    // Where the RTD sound of each piece lies on the timeline, by its stamps.
    std::vector<double> rtdAt;

private:
    double firstPicture = 0.0;
};

// Every kind of track the rules for placing sound were made for, each with the RTD sound at a known time of its
// video's timeline: Sync Audio must find it there, and the playback's track must hold it there, so that "Next
// Match" puts the data where the video shows it. A rule added for one kind of track that breaks another fails here.
TEST(SoundTrack, SyncAudioFindsTheRtdSoundWhereEveryKindOfTrackHoldsIt)
{
    struct Case {
        std::string name;
        std::string path;
        double rtd;     // where the RTD sound lies on the timeline
        double seconds; // the track's length; 0: not checked
        bool pictures;  // the file has pictures, which start the timeline
        // A frame-coded cut: the number of its first picture in the source; -1: not frame-coded.
        int firstPicture = -1;
    };
    // 60 s in 0.1 s pieces stamped 0.1 k, but the piece at 10 s stamped 500 s: once everything after 10 s was 490 s
    // late when the file declared 600 s.
    const auto stray = [](int k) { return k == 100 ? 500.0 : 0.1 * k; };
    const WrittenFile strayDeclared("stray_declared.mka", craftedmkv::file(cut(rtdAt(60, 40), 4800, stray), 600.0));
    const WrittenFile strayAlone("stray.mka", craftedmkv::file(cut(rtdAt(60, 40), 4800, stray)));
    // The whole track's first stamp damaged.
    const WrittenFile strayFirst(
        "stray_first.mka",
        craftedmkv::file(cut(rtdAt(60, 40), 4800, [](int k) { return k ? 0.1 * k : 300.0; }), 600.0));
    // Runs of damaged stamps, as a damaged cluster time or a laced block leaves them: two pieces stamped 500 s,
    // three going on from 500 s, and a cluster's 4 s going on from 500 s, all in a file that declares 600 s.
    const WrittenFile strayTwo(
        "stray_two.mka",
        craftedmkv::file(cut(rtdAt(60, 40), 4800, [](int k) { return k == 100 || k == 101 ? 500.0 : 0.1 * k; }),
                         600.0));
    const WrittenFile strayThree(
        "stray_three.mka",
        craftedmkv::file(
            cut(rtdAt(60, 40), 4800, [](int k) { return k >= 100 && k < 103 ? 500.0 + 0.1 * (k - 100) : 0.1 * k; }),
            600.0));
    const WrittenFile strayCluster(
        "stray_cluster.mka",
        craftedmkv::file(
            cut(rtdAt(60, 40), 4800, [](int k) { return k >= 100 && k < 140 ? 500.0 + 0.1 * (k - 100) : 0.1 * k; }),
            600.0));
    // A damaged first stamp in a sound file, then a real gap: the sound from 10 s to 25 s is missing and the RTD
    // sound lies at 30 s.
    std::vector<craftedmkv::Piece> gapped = cut(rtdAt(35, 30), 4800, [](int k) { return k ? 0.1 * k : 300.0; });
    gapped.erase(gapped.begin() + 100, gapped.begin() + 250);
    const WrittenFile strayFirstThenGap("stray_first_gap.mka", craftedmkv::file(gapped));
    // 1,024-sample pieces, each stamped 0.9 s before the one before, or 9.9 s ahead and back in turn.
    const WrittenFile back("back.mka",
                           craftedmkv::file(cut(rtdAt(20, 12), 1024, [](int k) { return 0.9 * (1000 - k); })));
    const WrittenFile turns("turns.mka", craftedmkv::file(cut(rtdAt(20, 12), 1024, [](int k) {
                                return k % 2 ? 9.9 + 0.01 * (k - 1) : 0.01 * k;
                            })));
    // 8 kHz in frames of 0.128 s, the sound from 10 s to 25 s missing, in a file that declares 35 s, and one frame
    // after the gap stamped 0: 4.9 s after it with the RTD sound at 26 s, or within the RTD sound at 30 s. A
    // frame that the frames after it do not follow outvotes none of them: the gap is silence.
    const auto strayInAGap = [](double strayAt) {
        return [strayAt](double t) {
            if (t >= 10.0 - 1e-6 && t < 25.0 - 1e-6)
                return std::nan("");
            return std::fabs(t - strayAt) < 0.064 ? 0.0 : t;
        };
    };
    const WrittenFile strayAfterAGap("stray_after_gap.mka",
                                     restampedRtd(8000, "mono", 1024, "pcm_s16le", 35, 26, strayInAGap(29.9), 35));
    const WrittenFile strayInTheRtd("stray_in_rtd.mka",
                                    restampedRtd(8000, "mono", 1024, "pcm_s16le", 35, 30, strayInAGap(30.5), 35));
    // Runs of damaged stamps from 500 s, in a file that declares 600 s, longer than 1,024 frames or 16 MiB of
    // decoded sound: 3 s of 120-sample frames (2.5 ms, as Opus and low-latency coders make them), 5.7 s of
    // 1,024-sample frames at 192 kHz, and 4 s of 8-channel 32-bit sound at 192 kHz (6.1 MB a second decoded).
    const WrittenFile shortFrames("short_frames.mka",
                                  restampedRtd(48000, "mono", 120, "pcm_s16le", 32, 30, damagedFrom10To(13.0), 600));
    const WrittenFile highRate("high_rate.mka",
                               restampedRtd(192000, "mono", 1024, "flac", 32, 30, damagedFrom10To(15.7), 600));
    const WrittenFile eightChannels("eight_channels.mka", restampedRtd(192000, "7.1", 1024, "flac -sample_fmt s32", 32,
                                                                       30, damagedFrom10To(14.0), 600));
    const JoinedPieces joined(JoinedPieces::kPieces - 1);
    std::vector<Case> cases = {
        {"MPEG-TS, pieces at 44.1 and 48 kHz joined", joined.path, joined.rtdAt.back(), 0.0, true},
        {"8 kHz, a 15 s gap and a frame 4.9 s after it stamped 0", strayAfterAGap.path, 26.0, 35.0, false},
        {"8 kHz, a 15 s gap and a frame in the RTD sound stamped 0", strayInTheRtd.path, 30.0, 35.0, false},
        {"3 s of 120-sample frames stamped from 500 s", shortFrames.path, 30.0, 32.0, false},
        {"5.7 s at 192 kHz stamped from 500 s", highRate.path, 30.0, 32.0, false},
        {"4 s of 8 channels of 32 bits at 192 kHz stamped from 500 s", eightChannels.path, 30.0, 32.0, false},
        {"a 5 s gap", TestMedia::gappedSound(rtdPath(), 5), 30.0, 35.0, true},
        {"a 15 s gap", TestMedia::gappedSound(rtdPath(), 15), 30.0, 35.0, true},
        {"a stray stamp, 600 s declared", strayDeclared.path, 40.0, 60.0, false},
        {"a stray stamp, no length declared", strayAlone.path, 40.0, 60.0, false},
        {"a stray first stamp", strayFirst.path, 40.0, 60.0, false},
        {"stamps 0.9 s back at every piece", back.path, 12.0, 20.0, false},
        {"stamps 9.9 s ahead and back in turn", turns.path, 12.0, 20.0, false},
        {"sound from 2 s, pictures from 0", TestMedia::shiftedSound(rtdPath(), 0.0, 2.0), 30.0, 42.0, true},
        {"sound from 0, pictures from 2 s", TestMedia::shiftedSound(rtdPath(), 2.0, 0.0), 30.0, 38.0, true},
        {"both from 5 s", TestMedia::shiftedSound(rtdPath(), 5.0, 5.0), 30.0, 40.0, true},
        {"MPEG-TS, both from 1.4 s", TestMedia::shiftedSound(rtdPath(), 0.0, 0.0, true), 30.0, 0.0, true},
        {"ten-second pieces at the nine MP3 rates", TestMedia::nineRates(rtdPath(), "flac"), 85.0, 90.0, true},
        {"two damaged stamps in a row", strayTwo.path, 40.0, 60.0, false},
        {"three damaged stamps going on from each other", strayThree.path, 40.0, 60.0, false},
        {"a cluster of 4 s of damaged stamps", strayCluster.path, 40.0, 60.0, false},
        {"a damaged first stamp, then a 15 s gap, no pictures", strayFirstThenGap.path, 30.0, 35.0, false},
    };
    // Cuts by stream copy whose pictures start 9 s, 10.1 s and 12 s after their sound (key pictures 223, 250 and 295
    // pictures apart): the RTD sound lies 20 s after the first picture in every container.
    for (const int spacing : {223, 250, 295})
        for (const std::string container : {"mp4", "mov", "ts", "mkv"}) {
            if (container == "mkv" && spacing != 295)
                continue;
            char name[64];
            std::snprintf(name, sizeof name, "a cut whose sound leads by %.1f s, %s", spacing / 24.0 - 0.3,
                          container.c_str());
            cases.push_back({name, TestMedia::streamCopyCut(rtdPath(), spacing, container), 20.0, 30.0, true, spacing});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeBound timeBound("searching " + c.name, std::chrono::seconds(60 * TimeBound::kSlowBuild));
        const SoundSearch::Result found = SoundSearch::find(c.path, rtdPath(), {});
        ASSERT_TRUE(found.read) << found.note;
        EXPECT_EQ(found.note, "");
        ASSERT_EQ(found.times.size(), 1u);
        EXPECT_NEAR(found.times[0], c.rtd, 0.05);

        // The playback's track: the first sound stream, in stereo.
        FFmpegAudioExtractor::Tally tally;
        SampleBlocks stereo;
        ASSERT_TRUE(readStereo(c.path, stereo, tally));
        std::vector<float> left(stereo.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = stereo[2 * i];
        if (c.seconds > 0.0) {
            EXPECT_NEAR(static_cast<double>(left.size()) / 48000.0, c.seconds, 0.1);
        }
        // The sound before the first picture is not decoded: the reading starts a second before it, where the
        // file lets it be sought.
        if (c.pictures && c.seconds > 0.0) {
            EXPECT_LE(tally.decodedSeconds, c.seconds + 1.5);
        }
        const std::vector<double> played = AudioCorrelator::findCorrelationPeaks(left, rtdSound(), 48000, 0.7f, 96000);
        ASSERT_FALSE(played.empty());
        EXPECT_NEAR(played[0], c.rtd, 0.05);

        // The pictures count from the first one too, and a picture's time is the same in every container.
        if (c.pictures) {
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(c.path)) << decoder.getError();
            cv::Mat picture;
            double seconds = -1.0;
            ASSERT_TRUE(decoder.readFrame(picture, seconds));
            EXPECT_NEAR(seconds, 0.0, 0.02);
            if (c.firstPicture >= 0) {
                EXPECT_EQ(TestMedia::frameIndexOf(picture), c.firstPicture % 256);
                EXPECT_NEAR(decoder.getFPS(), 24.0, 0.01);
                EXPECT_NEAR(decoder.getDuration(), 30.0, 0.1);
                // The picture shown at 5 s: 120 pictures on.
                ASSERT_TRUE(decoder.seek(5.0));
                while (decoder.readFrame(picture, seconds) && seconds + 1.0 / 24.0 < 5.0 + 1e-3) {
                }
                EXPECT_NEAR(seconds, 5.0, 0.002);
                EXPECT_EQ(TestMedia::frameIndexOf(picture), (c.firstPicture + 120) % 256);
            }
        }
    }
}

// The reader decides a frame's place by the 6 s of frames after it, and holds them converted to the output's
// format, whatever their size, rate and channels: 6 s of 48 kHz stereo take 2.3 MB. However short the frames,
// the look-ahead is 6 s of them, neither fewer nor more.
TEST(SoundTrack, TheLookAheadHoldsSixSecondsOfConvertedSoundWhateverTheFrames)
{
    struct Case {
        std::string name;
        std::string bytes;
        double seconds;      // the track's length
        double frameSeconds; // each frame's length
    };
    std::vector<craftedmkv::Piece> tiny;
    for (int k = 0; k < 96000; ++k)
        tiny.push_back({k * 4.0 / 48000.0, craftedmkv::tone(4)});
    const auto plain = [](double t) { return t; };
    const Case cases[] = {
        {"120-sample frames", restampedRtd(48000, "mono", 120, "pcm_s16le", 8, 1, plain), 8.0, 120.0 / 48000},
        {"8 channels of 32 bits at 192 kHz", restampedRtd(192000, "7.1", 1024, "flac -sample_fmt s32", 8, 1, plain),
         8.0, 1024.0 / 192000},
        {"4-sample frames", craftedmkv::file(tiny), 8.0, 4.0 / 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WrittenFile file("look_ahead.mka", c.bytes);
        FFmpegAudioExtractor::Tally tally;
        SampleBlocks stereo;
        ASSERT_TRUE(readStereo(file.path, stereo, tally));
        EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, c.seconds, 0.01);
        // The frame placed and the 6 s after it, and the frame just read.
        const auto sixSeconds = static_cast<size_t>(std::floor(SoundPlacement::kLookAheadSeconds / c.frameSeconds));
        EXPECT_GE(tally.mostFramesHeld, sixSeconds);
        EXPECT_LE(tally.mostFramesHeld, sixSeconds + 2);
        // 6.1 s of 48 kHz stereo float: the look-ahead, the frame placed and the last frame read.
        EXPECT_LE(tally.mostBytesHeld, static_cast<size_t>(6.1 * 48000 * 2 * sizeof(float)));
    }
}

// Each piece's coder priming and padding give it about 30 to 40 ms more sound than its stamps say, which is
// dropped at the next piece's first stamp, and the frames of one packet of a 48 kHz piece are stamped at
// 44.1 kHz, up to 30 ms ahead until the next packet's stamp: the RTD sound in every piece lies where its stamps
// put it.
TEST(SoundTrack, JoinedPiecesAtTwoRatesKeepTheirSoundOnTheirStamps)
{
    const JoinedPieces joined;
    ASSERT_EQ(joined.rtdAt.size(), static_cast<size_t>(JoinedPieces::kPieces));
    FFmpegAudioExtractor extractor;
    ASSERT_TRUE(extractor.open(joined.path)) << extractor.getError();
    std::vector<float> samples;
    ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
    const std::vector<double> found = AudioCorrelator::findCorrelationPeaks(samples, rtdSound(), 48000, 0.7f, 96000);
    ASSERT_EQ(found.size(), static_cast<size_t>(JoinedPieces::kPieces));
    for (size_t k = 0; k < found.size(); ++k)
        EXPECT_NEAR(found[k], joined.rtdAt[k], 0.01) << "piece " << k;
}

// 61 pieces of sound 9.9 s apart over ten minutes: the track is ten minutes long, each piece on its stamp, and
// holds the memory of its sound and little more (its silence once took 230 MB in stereo, an hour's 1.35 GB).
TEST(SoundTrack, ATrackThatIsMostlySilenceHoldsTheMemoryOfItsSound)
{
    std::vector<craftedmkv::Piece> pieces;
    for (int k = 0; k <= 60; ++k)
        pieces.push_back({9.9 * k, craftedmkv::tone(1024)});
    const WrittenFile file("sparse.mka", craftedmkv::file(pieces, 600.0));
    FFmpegAudioExtractor extractor;
    ASSERT_TRUE(extractor.open(file.path));
    SampleBlocks track;
    ASSERT_TRUE(extractor.readAllSamples(track)) << extractor.getError();
    EXPECT_NEAR(static_cast<double>(track.size()) / 48000.0, 594.0 + 1024.0 / 48000.0, 0.01);
    for (int k : {1, 30, 60}) {
        SCOPED_TRACE(testing::Message() << "piece " << k);
        std::vector<float> piece(1024);
        track.copy(static_cast<size_t>(std::llround(9.9 * k * 48000.0)), piece.size(), piece.data());
        const Tone tone = toneBetween(piece, 0.0, 1024.0 / 48000.0);
        EXPECT_GT(tone.rms, 0.3);
    }
    // Each piece lies in at most two blocks.
    EXPECT_LE(track.mappedBytes(), 2 * pieces.size() * SampleBlocks::kBlockSamples * sizeof(float));
}

// Stamps that go back are taken as they come: no sound is lost to them and none of their jumps becomes silence.
TEST(SoundTrack, StampsGoingBackNeitherLoseSoundNorMakeSilence)
{
    constexpr int kPieces = 360, kPiece = 1024;
    const double piece = static_cast<double>(kPiece) / 48000.0;
    struct Case {
        std::string name;
        double (*stamp)(int);
        double seconds; // the track's length
    };
    const Case cases[] = {
        // Each piece stamped 0.9 s before the one before: once 1,024 samples were kept of 7.7 s.
        {"0.9 s back at every piece", [](int k) { return 0.9 * (kPieces - k); }, kPieces * piece},
        // 0, 9.9, 0.02, 9.92, ...: once 1,786 s. Each jump ahead is a stray stamp, which the next piece
        // contradicts, so none becomes silence.
        {"9.9 s ahead and 9.88 s back in turn", [](int k) { return k % 2 ? 9.9 + 0.01 * (k - 1) : 0.01 * k; },
         kPieces * piece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<craftedmkv::Piece> pieces;
        for (int k = 0; k < kPieces; ++k)
            pieces.push_back({c.stamp(k), craftedmkv::tone(kPiece)});
        const WrittenFile file("back.mka", craftedmkv::file(pieces));
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(file.path));
        std::vector<float> samples;
        ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, c.seconds, 0.05);
        const auto sound = std::count_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) > 0.01f; });
        EXPECT_GT(static_cast<double>(sound), 0.97 * kPieces * kPiece) << "every piece's sound is kept";
    }
}


// 3 hours at 8 Hz declared as 1 s: each packet is minutes of sound at 48 kHz. A close must not wait for a
// packet's whole output, so the read is asked whether to stop while it grows, not only between packets.
TEST(SoundTrack, AReadIsAskedToStopAtLeastOnceASecondOfSoundMade)
{
    OpenTrack track(TestMedia::lyingTrack());
    ASSERT_GE(track.stream, 0);
    SampleBlocks out;
    FFmpegAudioExtractor::Limits limits;
    limits.channels = 2;
    size_t asked = 0, last = 0, largestStep = 0;
    limits.shouldStop = [&] {
        ++asked;
        largestStep = std::max(largestStep, out.size() - last);
        last = out.size();
        return out.size() > 30 * 96000u;
    };
    std::string error;
    EXPECT_FALSE(FFmpegAudioExtractor::decodeTrack(track.format, track.codec, track.stream, limits, out, &error));
    EXPECT_EQ(error, "stopped");
    EXPECT_LE(largestStep, 96000u) << "1 s of stereo";
    EXPECT_GT(asked, 30u);
    EXPECT_TRUE(out.empty());
}

TEST(SoundTrack, ATrackHoldingMoreThanItDeclaresIsRefusedAtTheLimit)
{
    FFmpegAudioExtractor extractor;
    extractor.setMaxSeconds(120.0);
    ASSERT_TRUE(extractor.open(TestMedia::lyingTrack()));
    std::vector<float> samples{1.0f};
    EXPECT_FALSE(extractor.readAllSamples(samples));
    EXPECT_EQ(extractor.getError(), "the sound track is longer than the 2 min that are kept in memory");
    EXPECT_TRUE(samples.empty());
}

TEST(SoundTrack, BlocksKeepEverySampleInPlaceAcrossTheirEdges)
{
    constexpr size_t kBlock = SampleBlocks::kBlockSamples;
    std::vector<float> values(2 * kBlock + 118);
    std::iota(values.begin(), values.end(), 0.0f);
    SampleBlocks blocks;
    // Pieces that end short of, exactly at and past a block's edge.
    size_t at = 0;
    for (size_t piece : {kBlock - 5, size_t{5}, size_t{7}, kBlock, size_t{111}}) {
        blocks.append(values.data() + at, piece);
        at += piece;
    }
    ASSERT_EQ(at, values.size());
    ASSERT_EQ(blocks.size(), values.size());
    std::vector<float> window(20, -1.0f);
    EXPECT_EQ(blocks.copy(kBlock - 10, 20, window.data()), 20u);
    EXPECT_TRUE(std::equal(window.begin(), window.end(), values.begin() + kBlock - 10));
    EXPECT_EQ(blocks.copy(values.size() - 3, 20, window.data()), 3u) << "no further than the end";
    EXPECT_EQ(blocks.copy(values.size(), 20, window.data()), 0u);
    EXPECT_EQ(blocks[2 * kBlock], static_cast<float>(2 * kBlock));

    SampleBlocks moved = std::move(blocks);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(moved.takeContiguous(), values);
    EXPECT_TRUE(moved.empty());
}

// Silence is counted, not stored: whole blocks of it are never mapped, and sound after it in the same block
// leaves it as zeros.
TEST(SoundTrack, SilenceInBlocksReadsAsZerosAndMapsNoBlockOfItsOwn)
{
    constexpr size_t kBlock = SampleBlocks::kBlockSamples;
    const std::vector<float> sound(7, 0.25f);
    SampleBlocks blocks;
    blocks.append(sound.data(), sound.size());
    blocks.appendSilence(3 * kBlock);
    blocks.append(sound.data(), sound.size());
    std::vector<float> expected(sound);
    expected.resize(sound.size() + 3 * kBlock, 0.0f);
    expected.insert(expected.end(), sound.begin(), sound.end());
    ASSERT_EQ(blocks.size(), expected.size());
    EXPECT_EQ(blocks.mappedBytes(), 2 * kBlock * sizeof(float)) << "the first block and the last";
    std::vector<float> window(kBlock + 20, -1.0f);
    EXPECT_EQ(blocks.copy(kBlock - 10, window.size(), window.data()), window.size());
    EXPECT_TRUE(std::all_of(window.begin(), window.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(blocks[expected.size() - 1], 0.25f);
    EXPECT_EQ(blocks[2 * kBlock], 0.0f);
    EXPECT_EQ(blocks.takeContiguous(), expected);
}

// A file cut short says why it cannot be read through the library: that line reaches the error log, marked,
// once however often it is met.
TEST(SoundTrack, TheLibrarysReasonForRefusingAFileIsLoggedOnce)
{
    const std::string path = TestMedia::cutShort();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        FFmpegAudioExtractor extractor;
        EXPECT_FALSE(extractor.open(path));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: video library: [mov,mp4,m4a,3gp,3g2,mj2] moov atom not found\n");
}

// A long session meets many kinds of complaint; the reason the next file cannot be read still reaches the log,
// and a complaint repeated for every frame still reaches it once.
TEST(SoundTrack, ANewReasonIsLoggedHoweverManyComplaintsCameBefore)
{
    FFmpegLog::install();
    std::vector<std::string> kinds;
    for (int i = 0; i < 3000; ++i)
        kinds.push_back("made-up complaint " + std::to_string(i) + " at %d\n");
    testing::internal::CaptureStderr();
    for (const std::string& kind : kinds)
        logAsTheLibrary(kind.c_str(), 1);
    for (int i = 0; i < 1000; ++i)
        logAsTheLibrary(kinds.back().c_str(), i);
    FFmpegAudioExtractor extractor;
    EXPECT_FALSE(extractor.open(TestMedia::cutShort()));
    std::istringstream log(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), kinds.size() + 1);
    EXPECT_EQ(lines[2999], "Error: video library: made-up complaint 2999 at 1");
    EXPECT_EQ(lines.back(), "Error: video library: [mov,mp4,m4a,3gp,3g2,mj2] moov atom not found");
}

} // namespace
