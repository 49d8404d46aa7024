// The video and sound readers on files made by the ffmpeg command: every frame to the last one in order with
// its time, frame rate and count with and without a count in the container, seeks to key frames, a stream
// whose picture size changes, refused files, and whole sound tracks resampled to 48 kHz mono.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

TEST(FFmpegDecoder, ReadsEveryFrameInOrderUpToTheLastOneTheDecoderHeld)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::frameCoded()));
    EXPECT_EQ(decoder.getFPS(), 30.0);
    EXPECT_EQ(decoder.getFrameCount(), 120);
    EXPECT_EQ(decoder.getWidth(), 64);
    EXPECT_EQ(decoder.getHeight(), 32);
    EXPECT_NEAR(decoder.getDuration(), 4.0, 0.05);
    cv::Mat frame;
    double seconds = -1.0;
    int count = 0;
    while (decoder.readFrame(frame, seconds)) {
        ASSERT_EQ(frame.type(), CV_8UC3);
        ASSERT_EQ(frame.size(), cv::Size(64, 32));
        ASSERT_EQ(TestMedia::frameIndexOf(frame), count) << "at " << seconds << " s";
        ASSERT_NEAR(seconds, count / 30.0, 1e-6);
        ++count;
    }
    // B-frames keep pictures inside the decoder: the last two only come out of the flush at the end.
    EXPECT_EQ(count, 120);
    EXPECT_FALSE(decoder.readFrame(frame, seconds)) << "stays at the end";

    // Back to the key frame at or before the time, and on from there.
    ASSERT_TRUE(decoder.seek(1.9));
    ASSERT_TRUE(decoder.readFrame(frame, seconds));
    EXPECT_EQ(TestMedia::frameIndexOf(frame), 30);
    ASSERT_TRUE(decoder.seek(2.0));
    ASSERT_TRUE(decoder.readFrame(frame, seconds));
    EXPECT_EQ(TestMedia::frameIndexOf(frame), 60);
}

TEST(FFmpegDecoder, FrameCountFromDurationAndRateWhenTheContainerStatesNone)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::mkv()));
    EXPECT_EQ(decoder.getFPS(), 30.0);
    EXPECT_EQ(decoder.getFrameCount(), 375);
}

TEST(FFmpegDecoder, PicturesOfAnotherSizeAreConvertedToTheFirstSize)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::sizeChange()));
    cv::Mat frame;
    double seconds = 0.0;
    std::vector<double> greys;
    while (decoder.readFrame(frame, seconds)) {
        ASSERT_EQ(frame.size(), cv::Size(64, 32));
        greys.push_back(TestMedia::meanGrey(frame));
    }
    ASSERT_EQ(greys.size(), 60u);
    EXPECT_NEAR(greys.front(), 60.0, 4.0);
    EXPECT_NEAR(greys.back(), 200.0, 4.0) << "the larger pictures are scaled, not read with the old layout";
}

TEST(FFmpegDecoder, RefusesWhatIsNoVideoAndAnswersZerosWhenClosed)
{
    for (const std::string& path : {TestMedia::missing(), TestMedia::toneOnly()}) {
        SCOPED_TRACE(path);
        FFmpegDecoder decoder;
        EXPECT_FALSE(decoder.open(path));
        decoder.close();
        EXPECT_FALSE(decoder.isOpened());
        EXPECT_EQ(decoder.getFPS(), 0.0);
        EXPECT_EQ(decoder.getFrameCount(), 0);
        EXPECT_EQ(decoder.getWidth(), 0);
        EXPECT_FALSE(decoder.seek(1.0));
        cv::Mat frame;
        double seconds = 0.0;
        EXPECT_FALSE(decoder.readFrame(frame, seconds));
    }
}

TEST(FFmpegAudioExtractor, WholeTrackAsMonoAt48kHzToItsLastSamples)
{
    FFmpegAudioExtractor extractor;
    std::vector<float> samples{1.0f};
    EXPECT_FALSE(extractor.readAllSamples(samples)) << "nothing open";
    ASSERT_TRUE(extractor.open(TestMedia::toneOnly()));
    ASSERT_TRUE(extractor.readAllSamples(samples));
    EXPECT_EQ(extractor.getSampleRate(), 48000);
    // One second of sound (the encoder's priming is trimmed by the container's edit list).
    EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 1200.0);
    // A 1000 Hz tone at 0.5 in both channels: the downmix keeps its power (0.5 RMS), and its pitch (2000 zero
    // crossings a second).
    double energy = 0.0;
    int crossings = 0;
    for (size_t i = 4800; i < 43200; ++i) {
        energy += samples[i] * samples[i];
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    }
    EXPECT_NEAR(std::sqrt(energy / 38400.0), 0.5, 0.03);
    EXPECT_NEAR(crossings, 1600, 8);

    // A video without a sound track is refused and leaves the extractor closed.
    EXPECT_FALSE(extractor.open(TestMedia::silent25()));
    EXPECT_FALSE(extractor.readAllSamples(samples));
}

TEST(FFmpegAudioExtractor, TracksLongerThanTheLimitAreRefusedBeforeTheyAreDecoded)
{
    struct Case {
        std::string name, path;
        double maxSeconds;
        std::string error;
    };
    const Case cases[] = {
        {"three hours declared by a tiny file", TestMedia::longDeclaredTrack(), FFmpegAudioExtractor::kMaxTrackSeconds,
         "the sound track lasts 180 min, more than the 60 min that are kept in memory"},
        {"one second against a limit of half a second", TestMedia::toneOnly(), 0.5,
         "the sound track lasts 1.0 s, more than the 0.5 s that are kept in memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegAudioExtractor extractor;
        extractor.setMaxSeconds(c.maxSeconds);
        ASSERT_TRUE(extractor.open(c.path));
        std::vector<float> samples{1.0f};
        EXPECT_FALSE(extractor.readAllSamples(samples));
        EXPECT_TRUE(samples.empty());
        EXPECT_EQ(samples.capacity(), 0u) << "nothing kept of a refused track";
        EXPECT_EQ(extractor.getError(), c.error);
    }
}

TEST(FFmpegAudioExtractor, AReadIsAbandonedBetweenPacketsWhenAskedTo)
{
    FFmpegAudioExtractor extractor;
    ASSERT_TRUE(extractor.open(TestMedia::toneOnly()));
    int asked = 0;
    extractor.setShouldStop([&] { return ++asked == 3; });
    std::vector<float> samples;
    EXPECT_FALSE(extractor.readAllSamples(samples));
    EXPECT_EQ(asked, 3) << "not one packet more";
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(extractor.getError(), "stopped");
}

// The decoding library reports broken packets for every frame they touch; the readers return what they could,
// and each complaint reaches the error log once, marked as the library's.
TEST(FFmpegDecoder, DamagedInputLogsEachComplaintOnce)
{
    const std::string path = TestMedia::damaged();
    testing::internal::CaptureStderr();
    int frames = 0;
    {
        FFmpegDecoder decoder;
        if (decoder.open(path)) {
            cv::Mat frame;
            double seconds = 0.0;
            while (decoder.readFrame(frame, seconds))
                ++frames;
        }
        FFmpegAudioExtractor extractor;
        std::vector<float> samples;
        if (extractor.open(path))
            extractor.readAllSamples(samples);
    }
    std::istringstream log(testing::internal::GetCapturedStderr());
    std::set<std::string> seen;
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(line.rfind("Error: video library: [", 0), 0u) << line;
        EXPECT_TRUE(seen.insert(line).second) << "repeated: " << line;
    }
    EXPECT_FALSE(seen.empty()) << "the damage is reported";
    EXPECT_GT(frames, 0) << "the undamaged part is read";
}
