// What of the decoding library's messages reaches the terminal as an error.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FFmpegLog.h"
#include "TestMedia.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// A decoder that starts inside a group skips the pictures before the first key picture and says why: that is no
// error; the same words from a decoder that has shown pictures tell of damage, and every other error stays one.
TEST(FFmpegLog, MissingParameterSetsAndReferencesBeforeTheFirstPictureAreNoError)
{
    struct Case {
        int level;
        const char* format;
        bool pictureShown, error;
        bool abandoned = false;
    };
    const Case cases[] = {
        {AV_LOG_ERROR, "non-existing PPS %u referenced\n", false, false},
        {AV_LOG_ERROR, "decode_slice_header error\n", false, false},
        {AV_LOG_ERROR, "no frame!\n", false, false},
        {AV_LOG_ERROR, "mmco: unref short failure\n", false, false},
        {AV_LOG_ERROR, "PPS id out of range: %d\n", false, false},
        {AV_LOG_ERROR, "Could not find ref with POC %d\n", false, false},
        {AV_LOG_ERROR, "non-existing PPS %u referenced\n", true, true},
        {AV_LOG_ERROR, "Could not find ref with POC %d\n", true, true},
        {AV_LOG_ERROR, "moov atom not found\n", false, true},
        {AV_LOG_ERROR, "Invalid NAL unit size (%d > %d).\n", false, true},
        {AV_LOG_FATAL, "non-existing PPS %u referenced in a longer sentence\n", false, true},
        {AV_LOG_WARNING, "moov atom not found\n", true, false},
        // MPEG-2 pictures before any sequence header.
        {AV_LOG_ERROR, "Invalid frame dimensions %dx%d.\n", false, false},
        {AV_LOG_ERROR, "Invalid frame dimensions %dx%d.\n", true, true},
        // A demuxer's read cut short by a seek given up, and the same read failing of itself.
        {AV_LOG_ERROR, "read_timestamp() failed in the middle\n", true, false, true},
        {AV_LOG_ERROR, "read_timestamp() failed in the middle\n", true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FFmpegLog::isError(c.level, c.format, c.pictureShown, c.abandoned), c.error)
            << c.format << " at level " << c.level << (c.pictureShown ? " after" : " before") << " the first picture"
            << (c.abandoned ? ", reads given up" : "");
}

// A camera's MPEG-TS cut inside a group opens, plays every picture from the first key picture on, gives its sound
// and leaves the terminal quiet: no "Error: video library: [h264] non-existing PPS 0 referenced", no
// "decode_slice_header error" and no "no frame!".
TEST(FFmpegLog, AFileCutInsideAGroupPlaysWithoutAnError)
{
    const std::string file = TestMedia::cutInsideAGroup();
    testing::internal::CaptureStderr();
    int pictures = 0;
    {
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(file)) << decoder.getError();
        cv::Mat picture;
        double seconds = 0.0;
        while (decoder.readFrame(picture, seconds))
            ++pictures;
    }
    {
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(file)) << extractor.getError();
        std::vector<float> samples;
        EXPECT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pictures, 4 * 25);
}

// An MPEG-2 TS cut after its only sequence header: the open is refused with its reason, and the terminal stays
// quiet. Before, the probe printed "Error: video library: [mpeg2video] Invalid frame dimensions 0x0.".
TEST(FFmpegLog, AnMpeg2StreamWithoutASequenceHeaderIsRefusedWithoutAnError)
{
    const std::string whole =
        TestMedia::make("mpeg2_one_group.ts", "-f lavfi -i testsrc=s=32x24:r=25:d=4 -c:v mpeg2video -g 1000 -f mpegts");
    const std::string cut = whole + ".headless.ts";
    {
        // Whole packets of 188 bytes from the 21st on: the sequence header is in the first picture's.
        std::ifstream in(whole, std::ios::binary);
        in.seekg(20 * 188);
        std::ofstream(cut, std::ios::binary) << in.rdbuf();
    }
    testing::internal::CaptureStderr();
    FFmpegDecoder decoder;
    EXPECT_FALSE(decoder.open(cut));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(decoder.getError(), "the size of its pictures cannot be read");
}

// Seeks in an MPEG-TS search its stamps; one given up for a newer one at any step of the search leaves the terminal
// quiet, and the newer one lands. Before, it printed "Error: video library: [mpegts] read_timestamp() failed in the
// middle".
TEST(FFmpegLog, ASeekGivenUpForANewOneLeavesNoError)
{
    const std::string file = TestMedia::make(
        "two_minutes.ts", "-f lavfi -i testsrc=s=32x24:r=25:d=120 -c:v libx264 -preset ultrafast -g 250 -f mpegts");
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(file)) << decoder.getError();
    testing::internal::CaptureStderr();
    for (int steps = 1; steps <= 12; ++steps) {
        int asked = 0;
        EXPECT_FALSE(decoder.seek(77.0, [&] { return ++asked > steps; })) << steps;
        EXPECT_TRUE(decoder.seek(40.0)) << steps;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    cv::Mat picture;
    double seconds = 0.0;
    ASSERT_TRUE(decoder.readFrame(picture, seconds));
    EXPECT_NEAR(seconds, 40.0, 0.001);
}

// Seeks into an honest stream refreshed a column at a time, with B-pictures, decode from where a refresh begins: the
// decoder meets pictures that refer to ones before it and says so before its first picture from there, though every
// picture it shows is whole (RefreshedPictures). The terminal stays quiet. Before, each container printed "Error:
// video library: [h264] mmco: unref short failure" and "... number of reference frames (0+4) exceeds max (3;
// probably corrupt input), discarding one". The same stream with a reference picture taken out at 5 s, read on from
// such a seek, still says so when it meets the damage.
TEST(FFmpegLog, SeeksFromWhereARefreshBeginsLeaveNoError)
{
    for (const char* container : {"mp4", "ts", "h264"}) {
        SCOPED_TRACE(container);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(TestMedia::intraRefresh(true, container))) << decoder.getError();
        FFmpegLog::forgetPrinted();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 20; ++i) {
            const double t = 1.05 + i * 0.43;
            EXPECT_TRUE(decoder.seek(t)) << t;
            double seconds = 0.0, until = 0.0;
            while (decoder.grabFrame(seconds, until) && until <= t) {
            }
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    const std::string damaged = TestMedia::intraRefreshWithoutAReference();
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(damaged)) << decoder.getError();
    FFmpegLog::forgetPrinted();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(decoder.seek(4.5));
    double seconds = 0.0, until = 0.0;
    while (decoder.grabFrame(seconds, until) && until <= 6.0) {
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: video library: [h264] "), std::string::npos);
}

} // namespace
