// What of the decoding library's messages reaches the terminal as an error.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FFmpegLog.h"
#include "TestMedia.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(FFmpegLog::isError(c.level, c.format, c.pictureShown), c.error)
            << c.format << " at level " << c.level << (c.pictureShown ? " after" : " before") << " the first picture";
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

} // namespace
