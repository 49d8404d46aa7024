// The video and sound readers on files made by the ffmpeg command: every frame to the last one in order with
// its time, frame rate and count with and without a count in the container, seeks to key frames, a stream
// whose picture size changes, refused files, and whole sound tracks resampled to 48 kHz mono.
#include "FFmpegAudioExtractor.h"
#include "DamagedMedia.h"
#include "FFmpegDecoder.h"
#include "TestMedia.h"
#include "TimeBound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// Files that declare no length: a camera's recording cut short when its power went, one written as a live
// stream, a raw H.264 stream whose pictures carry no times. Each lasts as long as its pictures, shows each one
// at its time and seeks to key frames. A walk bounded to part of the Matroska (a quarter) scales what it
// measured by the file's size. The raw stream's walk at the open, bounded to the pictures past what finding the
// streams read counted over a quarter of it or to its first 150 pictures, is not scaled by bytes: the
// pictures past it are counted in the background, after which the length is the pictures' own. Either way the
// pictures past the walked part are read and reached by a seek.
TEST(FFmpegDecoder, AFileThatDeclaresNoLengthLastsAsLongAsItsPictures)
{
    // Matroska keeps times in milliseconds.
    constexpr double kMs = 1e-3;
    const auto size = [](const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); };
    struct Case {
        std::string name, path;
        int64_t measureBytes; // 0: the decoder's own bound
        int pictures;         // 0: as many as the cut left
        int64_t measurePictures = 0;
    };
    const Case cases[] = {
        {"cut short", TestMedia::cutMatroska(), 0, 0},
        {"live", TestMedia::liveMatroska(), 0, 120},
        {"raw H.264", TestMedia::rawH264(), 0, 240},
        {"live, walked over a quarter", TestMedia::liveMatroska(), size(TestMedia::liveMatroska()) / 4, 120},
        {"raw H.264, walked over a quarter", TestMedia::rawH264(), size(TestMedia::rawH264()), 240},
        {"raw H.264, walked over 150 pictures", TestMedia::rawH264(), 0, 240, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegDecoder decoder;
        const bool bounded = c.measureBytes > 0 || c.measurePictures > 0;
        if (c.measureBytes > 0)
            decoder.setMeasureBytes(c.measureBytes);
        if (c.measurePictures > 0)
            decoder.setMeasurePictures(c.measurePictures);
        ASSERT_TRUE(decoder.open(c.path)) << decoder.getError();
        EXPECT_EQ(decoder.getFPS(), 30.0);
        const bool raw = c.path == TestMedia::rawH264();
        if (raw) {
            EXPECT_LE(decoder.getDuration(), 8.0) << "what is counted so far, never more";
            decoder.waitForTheCount();
        }
        const bool scaled = bounded && !raw;
        const double length = decoder.getDuration();
        // Pictures in order, each at its time; the cut takes the last pictures in coding order, which are not
        // all the last ones shown.
        cv::Mat frame;
        double seconds = -1.0;
        int count = 0, last = -1;
        while (decoder.readFrame(frame, seconds)) {
            const int index = TestMedia::frameIndexOf(frame);
            ASSERT_GT(index, last) << "at " << seconds << " s";
            ASSERT_NEAR(seconds, index / 30.0, kMs);
            last = index;
            ++count;
        }
        if (c.pictures == 0) {
            EXPECT_GT(count, 70) << "the pictures before the cut";
            EXPECT_LT(last, 110);
        } else {
            EXPECT_EQ(count, c.pictures);
            EXPECT_EQ(last, c.pictures - 1);
        }
        const double end = (last + 1) / 30.0;
        if (scaled) {
            EXPECT_NE(length, end) << "measured over a part";
            EXPECT_NEAR(length, end, 1.0);
        } else {
            EXPECT_NEAR(length, end, kMs);
            EXPECT_EQ(decoder.getFrameCount(), last + 1);
        }
        // To the key frame at or before the time (every 30 pictures), also past the part a bounded measure
        // walked and back.
        std::vector<std::pair<double, int>> seeks{{1.9, 30}, {2.0, 60}, {0.0, 0}, {2.2, 60}};
        if (last > 100)
            seeks.insert(seeks.begin(), {3.5, 90});
        if (last > 220)
            seeks.insert(seeks.begin(), {7.5, 210});
        for (const auto& [at, shown] : seeks) {
            ASSERT_TRUE(decoder.seek(at)) << at;
            ASSERT_TRUE(decoder.readFrame(frame, seconds)) << at;
            EXPECT_EQ(TestMedia::frameIndexOf(frame), shown) << at;
            EXPECT_NEAR(seconds, shown / 30.0, kMs) << at;
        }
    }
}

// A seek lands on the key picture of its time's group, and the decode from the start on the first picture, in
// every container, with key pictures 2,000 pictures apart or one alone. MPEG-TS has no index: its key pictures are
// searched for, however far back the key picture lies and in the last group too, and the decode from the start
// begins at the first key picture, not the second.
TEST(FFmpegDecoder, SeeksLandOnTheKeyPictureOfTheirGroupHoweverLongTheGroups)
{
    struct Case {
        int fps, seconds, keySpacing;
        std::vector<std::pair<double, int>> seeks; // time, key picture
    };
    const Case cases[] = {
        {10, 80, 300, {{75.0, 600}, {79.95, 600}, {45.0, 300}, {0.0, 0}}},
        {25, 200, 2000, {{100.0, 2000}, {199.9, 4000}, {170.0, 4000}, {50.0, 0}, {80.0, 2000}}},
        {10, 300, 100000, {{250.0, 0}, {0.05, 0}}},
    };
    for (const Case& c : cases)
        for (const char* container : {"mp4", "mkv", "ts"}) {
            SCOPED_TRACE(testing::Message() << container << ", a key picture every " << c.keySpacing);
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(TestMedia::keyGroups(c.fps, c.seconds, c.keySpacing, container)))
                << decoder.getError();
            cv::Mat frame;
            double seconds = -1.0;
            ASSERT_TRUE(decoder.readFrame(frame, seconds));
            EXPECT_EQ(TestMedia::frameIndexOf(frame), 0) << "the first picture first";
            EXPECT_NEAR(seconds, 0.0, 1e-3);
            for (const auto& [at, key] : c.seeks) {
                ASSERT_TRUE(decoder.seek(at)) << at;
                ASSERT_TRUE(decoder.readFrame(frame, seconds)) << at;
                EXPECT_EQ(TestMedia::frameIndexOf(frame), key % 256) << at;
                EXPECT_NEAR(seconds, static_cast<double>(key) / c.fps, 1e-3) << at;
            }
        }
}

// x265 codes open groups: the pictures coded after a key picture that refer to the group before it are shown before
// it, and a decode that starts at the key picture passes them over. A seek into a raw H.265 stream starts at the key
// picture of its time's group and numbers the pictures from the first one it shows, as the panel's seek decodes
// forward to its time (numbered from the key picture's place in the file, two too early, each seek into the second
// and third groups would show the picture two after its time).
TEST(FFmpegDecoder, SeeksIntoARawStreamOfOpenGroupsShowThePictureOfTheirTime)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::rawOpenGroupsHevc())) << decoder.getError();
    ASSERT_TRUE(decoder.countsPictures());
    cv::Mat frame;
    double seconds = -1.0, until = -1.0;
    int count = 0;
    while (decoder.readFrame(frame, seconds)) {
        ASSERT_EQ(TestMedia::frameIndexOf(frame), count % 256) << "at " << seconds << " s";
        ++count;
    }
    EXPECT_EQ(count, 600);
    int wrong = 0;
    for (int i = 0; i < 60; ++i) {
        const double t = 0.013 + i * 0.397;
        const int picture = static_cast<int>(std::floor(t * 25.0));
        ASSERT_TRUE(decoder.seek(t)) << t;
        while (decoder.grabFrame(seconds, until) && until <= t) {
        }
        ASSERT_TRUE(decoder.retrieveFrame(frame)) << t;
        if (TestMedia::frameIndexOf(frame) != picture % 256 && ++wrong <= 3)
            ADD_FAILURE() << "at " << t << " s: picture " << TestMedia::frameIndexOf(frame) << ", not " << picture;
    }
    EXPECT_EQ(wrong, 0) << "of 60 seeks";
}

// A video lasts until its last picture ends, and the last picture lasts as the steps before it say, in every
// container: three pictures at 25 a second last 0.12 s (in MPEG-TS too, whose seek near the end lands on the last
// B-picture alone: not 0.08 s), one picture alone 0.04 s and shows in Matroska too (the probe leaves its stream
// without a start: it is not counted as a raw stream and rewound to the file's header), and pictures at 10 a second
// after 30 a second end 0.1 s after the last one (not a period of the average rate after it: 4 s, not 3.93 s or
// 3.95 s). The last picture's span ends there too.
TEST(FFmpegDecoder, TheLastPictureLastsAsTheStepsBeforeItSay)
{
    struct Case {
        std::string name;
        int pictures;
        double length;
    };
    for (const std::string container : {"mp4", "mkv", "ts"})
        for (const Case& c : {Case{"1", 1, 0.04}, Case{"3", 3, 0.12}, Case{"turns of 30 and 10", 80, 4.0}}) {
            SCOPED_TRACE(c.name + " in " + container);
            const std::string path = c.pictures == 80 ? TestMedia::turnsOf30And10(container)
                                                      : TestMedia::fewPictures(c.pictures, container);
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(path)) << decoder.getError();
            EXPECT_NEAR(decoder.getDuration(), c.length, 1e-3);
            cv::Mat frame;
            double seconds = -1.0, until = -1.0;
            int count = 0;
            while (decoder.grabFrame(seconds, until)) {
                ASSERT_TRUE(decoder.retrieveFrame(frame));
                ++count;
            }
            EXPECT_EQ(count, c.pictures);
            EXPECT_NEAR(until, c.length, 1e-3) << "the last picture's span";
        }
}

// A picture whose stamp left the line of its neighbours (0 in Matroska, 60 s early in MPEG-TS, a composition offset
// of -100 s in MP4, where the library leaves it out) is read in its place, between the two, and every picture
// around it keeps its own time; each picture lasts until the next one's time, the last one a period.
TEST(FFmpegDecoder, APictureWithADamagedStampIsPlacedBetweenItsNeighbours)
{
    constexpr int kDamaged = DamagedMedia::kDamagedPicture;
    for (const char* container : {"mkv", "ts", "mp4"}) {
        SCOPED_TRACE(container);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(DamagedMedia::damagedStamp(container))) << decoder.getError();
        cv::Mat frame;
        double seconds = -1.0, until = -1.0, before = -1.0;
        int picture = 0, read = 0;
        while (decoder.grabFrame(seconds, until)) {
            ASSERT_TRUE(decoder.retrieveFrame(frame));
            if (picture == kDamaged && TestMedia::frameIndexOf(frame) == kDamaged + 1)
                ++picture;
            ASSERT_EQ(TestMedia::frameIndexOf(frame), picture % 256) << "at " << seconds << " s";
            if (picture == kDamaged) {
                EXPECT_GT(seconds, (kDamaged - 1) / 30.0 + 1e-3);
                EXPECT_LE(seconds, (kDamaged + 1) / 30.0 + 1e-3);
            } else {
                ASSERT_NEAR(seconds, picture / 30.0, 1e-3) << picture;
            }
            if (read > 0)
                ASSERT_NEAR(before, seconds, 1e-9) << "the picture before lasts until this one's time";
            ASSERT_GE(until, seconds);
            before = until;
            ++picture;
            ++read;
        }
        EXPECT_EQ(picture, 300);
        EXPECT_GE(read, 299);
        EXPECT_NEAR(until, 10.0, 1e-3) << "the last picture lasts a period";
    }
}

// A raw stream past the open's walk (60 pictures here) is counted on in the background. The length becomes the
// pictures' own, also when its start tells nothing of its end (dull pictures of a hundred bytes, then busy ones
// of kilobytes, which scaled by bytes made 95 s of 8 s). A seek far past the walk, asked before the count got
// there, waits for it and lands on the key frame of its picture's group (key frames every 30 pictures), not on
// a key frame the walk met (before: a seek walked on at most the open's bound, and the caller decoded on from
// picture 60 or 90). The pictures keep their times by count all along.
TEST(FFmpegDecoder, ARawStreamIsCountedPastTheOpensWalkAndSeeksLandInTheGroupOfTheirPicture)
{
    for (const std::string& path : {TestMedia::rawTinyH264(), TestMedia::rawDullThenBusy(), TestMedia::rawH264()}) {
        SCOPED_TRACE(path);
        FFmpegDecoder decoder;
        decoder.setMeasurePictures(60);
        ASSERT_TRUE(decoder.open(path)) << decoder.getError();
        EXPECT_LE(decoder.getDuration(), 8.0);
        cv::Mat frame;
        double seconds = -1.0;
        for (const auto& [at, shown] : std::vector<std::pair<double, int>>{{7.5, 210}, {4.0, 120}, {7.99, 210}}) {
            ASSERT_TRUE(decoder.seek(at)) << at;
            ASSERT_TRUE(decoder.readFrame(frame, seconds)) << at;
            EXPECT_EQ(TestMedia::frameIndexOf(frame), shown) << at;
            EXPECT_NEAR(seconds, shown / 30.0, 1e-6) << at;
        }
        for (int index = 211; index < 240; ++index) {
            ASSERT_TRUE(decoder.readFrame(frame, seconds)) << index;
            ASSERT_EQ(TestMedia::frameIndexOf(frame), index);
            ASSERT_NEAR(seconds, index / 30.0, 1e-6);
        }
        EXPECT_FALSE(decoder.readFrame(frame, seconds));
        decoder.waitForTheCount();
        EXPECT_FALSE(decoder.isCounting());
        EXPECT_EQ(decoder.getDuration(), 8.0);
        EXPECT_EQ(decoder.getFrameCount(), 240);
    }
}

// Closing a video (or opening another) while its pictures are counted stops the count at once, however many are
// left: 2.5 million tiny pictures take seconds to count.
TEST(FFmpegDecoder, CloseStopsTheCountAtOnce)
{
    const std::string path = TestMedia::manyTinyPictures(250);
    // Made before the bound, which covers the close alone.
    const std::string another = TestMedia::rawTinyH264();
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "another video opened" : "closed");
        FFmpegDecoder decoder;
        decoder.setMeasurePictures(60);
        ASSERT_TRUE(decoder.open(path)) << decoder.getError();
        ASSERT_TRUE(decoder.isCounting());
        {
            TimeBound bound("a close while the pictures are counted", std::chrono::seconds(2 * TimeBound::kSlowBuild));
            if (reopen)
                ASSERT_TRUE(decoder.open(another));
            else
                decoder.close();
        }
        EXPECT_LT(decoder.getDuration(), 10.0);
        decoder.waitForTheCount();
    }
}

// A picture stamped 10^12 s after the others, in a file that declares that length or none: the video lasts a
// day, and its pictures are read as they come.
TEST(FFmpegDecoder, AVideoLastsAtMostADayWhateverItsPicturesTimes)
{
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "declares no length" : "declares 10^12 s");
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(TestMedia::farLastPicture(live))) << decoder.getError();
        EXPECT_EQ(decoder.getDuration(), FFmpegDecoder::kMaxLength);
        EXPECT_EQ(decoder.getFrameCount(), std::llround(FFmpegDecoder::kMaxLength * 10));
        cv::Mat frame;
        double seconds = -1.0;
        int count = 0;
        while (decoder.readFrame(frame, seconds))
            ++count;
        EXPECT_EQ(count, 30);
        EXPECT_NEAR(seconds, 1e12, 1.0);
    }
}

// A header that says 16 x 16 over larger pictures: one of 16384 x 4112 is refused by the decoder before it takes
// its 100 MB, one of 9000 x 64 (few pixels, but wider than any shown) is decoded and refused by the conversion;
// the 16 x 16 pictures before them are read.
TEST(FFmpegDecoder, PicturesLargerThanTheHeaderSaysAreRefused)
{
    struct Case {
        int width, height;
        bool decoded;
    };
    for (const Case& c : {Case{16384, 4112, false}, Case{9000, 64, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(TestMedia::understatedSize(c.width, c.height))) << decoder.getError();
        EXPECT_EQ(decoder.getWidth(), 16);
        cv::Mat frame;
        double seconds = 0.0;
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(decoder.grabFrame(seconds)) << i;
            ASSERT_TRUE(decoder.retrieveFrame(frame)) << i;
            ASSERT_EQ(frame.size(), cv::Size(16, 16));
        }
        EXPECT_EQ(decoder.grabFrame(seconds), c.decoded);
        if (c.decoded)
            EXPECT_FALSE(decoder.retrieveFrame(frame));
        EXPECT_FALSE(decoder.readFrame(frame, seconds)) << "nothing after it";
    }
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
        // Both would read "180 min".
        {"a tenth of a second over the limit", TestMedia::longDeclaredTrack(), 10799.9,
         "the sound track lasts 10800.0 s, more than the 10799.9 s that are kept in memory"},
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
