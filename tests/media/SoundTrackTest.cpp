// Reading a sound track whole: tracks whose channels, rate and sample format change part-way, a track that
// holds far more than its container declares, the blocks the samples are kept in, and the decoding library's
// complaints on the error log. Where the sound goes by its time stamps is SoundTrackStampsTest's.
#include "CraftedFlac.h"
#include "CraftedMatroska.h"
#include "FFmpegAudioExtractor.h"
#include "FFmpegLog.h"
#include "SampleBlocks.h"
#include "SoundTracks.h"
#include "TestMedia.h"
#include "TimeBound.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace soundtracks;

// A complaint as the library makes one, with a format of its own.
void logAsTheLibrary(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    av_vlog(nullptr, AV_LOG_ERROR, format, args);
    va_end(args);
}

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
        // A resampler set up at 541 MHz runs for ten seconds and more: that is a failure, not a hang.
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

// A resampler costs up to tens of milliseconds to build at odd rates, so each format's is built once and kept,
// and what is bounded is the time spent building them, not the number of formats: a track of any number of formats
// is read whole, while one whose every frame brings a rate of its own (200 of them would take twenty seconds)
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
