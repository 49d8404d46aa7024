// A recording paused and taken up again: its pictures and its sound both jump ahead, and the pause is silence that
// takes no memory and does not count as sound held.
#include "ShownPictures.h"
#include "SoundTracks.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace soundtracks;

// Two 20 s MPEG-TS recordings of one camera joined by cat, the second stamped from `pause` + 20 s: 32x24 pictures
// at 25 a second, black but for a white one 5 s in, over pink noise with the RTD sound at the same time, stereo AAC
// at 48 kHz. 1 MB.
std::string pausedRecording(int pause)
{
    const auto piece = [](int offset) {
        const std::string name = "piece_" + std::to_string(offset) + ".ts";
        return TestMedia::make(
            name,
            "-f lavfi -i color=c=black:s=32x24:r=25:d=20 -f lavfi -i anoisesrc=color=pink:a=0.1:r=48000:d=20:seed=7 "
            "-i '" +
                rtdPath() +
                "' -filter_complex \"[0:v]drawbox=c=white:t=fill:enable='eq(n,125)'[v];[2:a]aresample=48000,"
                "adelay=5000:all=1[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map '[v]' -map "
                "'[s]' -c:v libx264 -preset ultrafast -pix_fmt "
                "yuv420p -c:a aac -ac 2 -output_ts_offset " +
                std::to_string(offset) + " -f mpegts");
    };
    const std::string first = piece(0), second = piece(20 + pause);
    const std::string joined =
        (std::filesystem::path(first).parent_path() / ("paused_" + std::to_string(pause) + ".ts")).string();
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!std::filesystem::exists(joined) &&
        std::system(("cat '" + first + "' '" + second + "' > '" + joined + "'").c_str()) != 0)
        ADD_FAILURE() << "cannot join " << first << " and " << second;
    return joined;
}

// An hour's pause makes the track last 61 min, more than the hour of sound held in memory; its 40 s of sound are
// kept whole, at their times, and the pause takes no memory.
TEST(SoundPause, AnHourPausedKeepsAllTheSoundAndBothRtdSounds)
{
    const std::string file = pausedRecording(3600);
    // The muxer starts the second piece's stamps a sound frame (21 ms) early: its white picture says where.
    const std::vector<double> white = whitePictures(file);
    ASSERT_EQ(white.size(), 2u);
    EXPECT_NEAR(white[1], 3625.0, 0.03);
    EXPECT_EQ(rtdSoundsOnTheirPictures(file, white, 0.005).note, "");

    // The playback's stereo track: 3,640 s long, holding the memory of its 40 s of sound.
    SampleBlocks stereo;
    FFmpegAudioExtractor::Tally tally;
    ASSERT_TRUE(readStereo(file, stereo, tally));
    EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, 3640.0, 0.1);
    EXPECT_LE(stereo.mappedBytes(), 42u * 96000u * sizeof(float)) << "the pause is held as blocks without memory";
    std::vector<float> second(96000);
    ASSERT_EQ(stereo.copy(3635 * 96000, second.size(), second.data()), second.size());
    EXPECT_GT(toneBetween(second, 0.0, 2.0).rms, 0.005) << "sound after the pause";
}

// The bound counts the sound held, 40 s here, whatever the pause: the packets' own lengths refuse a track before it
// is decoded. A vector holds the pause's silence too, so there the pause counts.
TEST(SoundPause, TheBoundCountsTheSoundHeldNotThePause)
{
    struct Case {
        double maxSeconds;
        bool blocks;
        std::string error;
    };
    const Case cases[] = {
        {45.0, true, ""},
        {35.0, true, "the sound track lasts 61 min, more than the 35.0 s that are kept in memory"},
        {FFmpegAudioExtractor::kMaxTrackSeconds, false,
         "the sound track is longer than the 60 min that are kept in memory"},
    };
    const std::string file = pausedRecording(3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSeconds);
        FFmpegAudioExtractor extractor;
        extractor.setMaxSeconds(c.maxSeconds);
        ASSERT_TRUE(extractor.open(file)) << extractor.getError();
        SampleBlocks track;
        std::vector<float> samples;
        const bool read = c.blocks ? extractor.readAllSamples(track) : extractor.readAllSamples(samples);
        EXPECT_EQ(read, c.error.empty());
        EXPECT_EQ(extractor.getError(), c.error);
        EXPECT_EQ(track.empty(), !read);
        EXPECT_TRUE(samples.empty());
    }
}

// A pause of more than a day puts the sound after it past the longest video: the sound before it is kept.
TEST(SoundPause, SoundMoreThanADayAfterTheFirstPictureIsLeftOut)
{
    SampleBlocks stereo;
    FFmpegAudioExtractor::Tally tally;
    std::string error;
    {
        OpenTrack track(pausedRecording(25 * 3600));
        ASSERT_GE(track.stream, 0);
        FFmpegAudioExtractor::Limits limits;
        limits.channels = 2;
        ASSERT_TRUE(FFmpegAudioExtractor::decodeTrack(track.format, track.codec, track.stream, limits, stereo, &error));
    }
    EXPECT_EQ(error, "the sound after 20.0 s is left out: it lies more than a day after the first picture");
    EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, 20.0, 0.05);
}

} // namespace
