// Where a sound track's frames go by their time stamps, read whole through the reader: every kind of track the
// placement rules were made for with the RTD sound at a known time, the look-ahead's cost, pieces joined at two
// rates, a track that is mostly silence, and stamps that go back.
#include "CraftedMatroska.h"
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "SampleBlocks.h"
#include "SoundPlacement.h"
#include "SoundSearch.h"
#include "SoundTracks.h"
#include "TestMedia.h"
#include "TimeBound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace soundtracks;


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
    // 60 s in 0.1 s pieces stamped 0.1 k, but the piece at 10 s stamped 500 s: everything after 10 s stays on its
    // stamps, also where the file declares 600 s (taken for a gap, it would be 490 s late).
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
    // Two faults in one run: 3.5 s of 0.1 s pieces stamped from 500 s, or 1 s of 120-sample pieces, each with its
    // third piece on its own stamp, in a file that declares 600 s.
    const auto holed = [](int k) { return k >= 100 && k < 135 && k != 102 ? 490.0 + 0.1 * k : 0.1 * k; };
    const WrittenFile holedRun("holed_run.mka", craftedmkv::file(cut(rtdAt(60, 40), 4800, holed), 600.0));
    const auto holedShort = [](int k) { return k >= 4000 && k < 4400 && k != 4002 ? 490.0 + k / 400.0 : k / 400.0; };
    const WrittenFile holedShortRun("holed_short_run.mka",
                                    craftedmkv::file(cut(rtdAt(32, 30), 120, holedShort), 600.0));
    // The sound from 10 s to 25 s missing with the RTD sound at 26 s, in 0.128 s pieces, but the piece 4.9 s after
    // the gap written as 1,536 pieces of 4 samples stamped from 0: more pieces than the 6 s after the gap hold,
    // and 0.128 s of sound.
    std::vector<craftedmkv::Piece> writtenSmall;
    for (const craftedmkv::Piece& piece : cut(rtdAt(35, 26), 6144, [](int k) { return k * 0.128; })) {
        if (piece.seconds >= 10.0 && piece.seconds < 25.0 - 1e-6)
            continue;
        if (std::fabs(piece.seconds - 29.952) > 1e-6) {
            writtenSmall.push_back(piece);
            continue;
        }
        for (size_t j = 0; j < piece.samples.size(); j += 4)
            writtenSmall.push_back({static_cast<double>(j) / 48000.0,
                                    std::vector<float>(piece.samples.begin() + static_cast<std::ptrdiff_t>(j),
                                                       piece.samples.begin() + static_cast<std::ptrdiff_t>(j + 4))});
    }
    const WrittenFile strayInSmallFrames("stray_small_frames.mka", craftedmkv::file(writtenSmall, 35.0));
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
        {"3.5 s stamped from 500 s, its third piece on its stamp", holedRun.path, 40.0, 60.0, false},
        {"1 s of 120-sample pieces stamped from 500 s, the third on its stamp", holedShortRun.path, 30.0, 32.0, false},
        {"a 15 s gap and a piece after it in 4-sample pieces stamped from 0", strayInSmallFrames.path, 26.0, 35.0,
         false},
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
        const std::vector<double> played = rtdTimesIn(left);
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

// The reader decides a frame's place by the 6 s of sound after it, and holds it converted to the output's format,
// whatever the frames' size, rate and channels: 6 s of 48 kHz stereo take 2.3 MB. Frames that go on from each other
// are held as one run, so however short the frames, what is held is 6 s of sound and a few runs a break in the
// stamps (7 s of 1-sample frames at 768 kHz are a few runs, not 4.6 million stamps of 44 bytes).
TEST(SoundTrack, TheLookAheadHoldsSixSecondsOfSoundAndAFewRunsWhateverTheFrames)
{
    struct Case {
        std::string name;
        std::string bytes;
        double seconds; // the track's length
        size_t runs;    // the most runs held
    };
    // 8 s of 4-sample frames, stamped to the millisecond, with the second from 2 s stamped from 500 s, or not.
    const auto tiny = [](bool damaged) {
        std::vector<craftedmkv::Piece> pieces;
        for (int k = 0; k < 96000; ++k) {
            const double t = k * 4.0 / 48000.0;
            pieces.push_back({damaged && t >= 2.0 && t < 3.0 ? 498.0 + t : t, craftedmkv::tone(4)});
        }
        return craftedmkv::file(pieces, damaged ? 600.0 : 0.0);
    };
    const auto plain = [](double t) { return t; };
    const Case cases[] = {
        {"120-sample frames", restampedRtd(48000, "mono", 120, "pcm_s16le", 8, 1, plain), 8.0, 2},
        {"8 channels of 32 bits at 192 kHz", restampedRtd(192000, "7.1", 1024, "flac -sample_fmt s32", 8, 1, plain),
         8.0, 2},
        {"4-sample frames", tiny(false), 8.0, 2},
        // The sound before the damaged run, the run, the sound after it.
        {"4-sample frames, a second of them stamped from 500 s", tiny(true), 8.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WrittenFile file("look_ahead.mka", c.bytes);
        FFmpegAudioExtractor::Tally tally;
        SampleBlocks stereo;
        ASSERT_TRUE(readStereo(file.path, stereo, tally));
        EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, c.seconds, 0.01);
        EXPECT_LE(tally.mostRunsHeld, c.runs);
        // About 6 s of 48 kHz stereo float: the look-ahead, the run's first frame and the frame just read (short
        // frames are joined up to 4,096 samples, 0.085 s here), less what the resampler holds.
        EXPECT_GE(tally.mostBytesHeld, static_cast<size_t>(5.9 * 48000 * 2 * sizeof(float)));
        EXPECT_LE(tally.mostBytesHeld, static_cast<size_t>(6.2 * 48000 * 2 * sizeof(float)));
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
    const std::vector<double> found = rtdTimesIn(samples);
    ASSERT_EQ(found.size(), static_cast<size_t>(JoinedPieces::kPieces));
    for (size_t k = 0; k < found.size(); ++k)
        EXPECT_NEAR(found[k], joined.rtdAt[k], 0.01) << "piece " << k;
}

// 61 pieces of sound 9.9 s apart over ten minutes: the track is ten minutes long, each piece on its stamp, and
// holds the memory of its sound and little more (its silence held as samples would take 230 MB in stereo, an
// hour's 1.35 GB).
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
        // Each piece stamped 0.9 s before the one before: all 7.7 s are kept, not 1,024 samples.
        {"0.9 s back at every piece", [](int k) { return 0.9 * (kPieces - k); }, kPieces * piece},
        // 0, 9.9, 0.02, 9.92, ...: 7.7 s, not 1,786 s. Each jump ahead is a stray stamp, which the next piece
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

} // namespace
