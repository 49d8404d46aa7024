// The search for the key picture a seek decodes from, in MPEG-TS (no index): what it reads, its bound, and that a
// request to give up ends it between packets (the panel's own seeks and closes are tested with the panel).
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "KeyPictureSearch.h"
#include "TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

namespace {

// A file opened for the search as the decoder opens it: probed, then its first picture stamped `zero`.
struct Searched {
    explicit Searched(const std::string& path)
    {
        std::string why;
        if (input.open(path, why) != FFmpegFileInput::Result::Opened ||
            avformat_find_stream_info(input.format(), nullptr) < 0)
            return;
        stream = av_find_best_stream(input.format(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream >= 0)
            zero = input.format()->streams[stream]->start_time;
    }
    ~Searched() { av_packet_free(&pending); }
    // Seeks to `seconds` from the first picture; `read` is set to the bytes the file's reader read meanwhile.
    KeyPictureSearch::Result seek(double seconds, int64_t bytes, int64_t& read,
                                  const std::function<bool()>& giveUp = {})
    {
        const int64_t before = input.format()->pb->bytes_read;
        const double unit = av_q2d(input.format()->streams[stream]->time_base);
        const KeyPictureSearch::Result result = KeyPictureSearch::seek(
            input.format(), stream, zero, zero + std::llround(seconds / unit), pending, bytes, giveUp);
        read = input.format()->pb->bytes_read - before;
        return result;
    }
    double pendingSeconds() const
    {
        return static_cast<double>(pending->pts - zero) * av_q2d(input.format()->streams[stream]->time_base);
    }

    FFmpegFileInput input;
    AVPacket* pending = av_packet_alloc();
    int stream = -1;
    int64_t zero = 0;
};

constexpr int64_t kMiB = int64_t(1) << 20;

} // namespace

// 30 s of one group padded to 3.75 MB a second: a seek to 28 s finds the key picture at the start. Each step of the
// search reads only what the one before it did not, 16 s of the group (60 MB, not the 31 s and 116 MB of steps that
// each read again what the one before read), and a search asked to give up stops between two packets.
TEST(KeyPictureSearch, AStepReadsOnlyWhatTheOneBeforeDidNotAndAskedToGiveUpStopsBetweenPackets)
{
    const std::string path = TestMedia::oneKeyPadded();
    const double perSecond = static_cast<double>(std::filesystem::file_size(path)) / 30.0;
    Searched file(path);
    ASSERT_GE(file.stream, 0);
    int64_t read = 0;
    ASSERT_EQ(file.seek(28.0, KeyPictureSearch::kBytes, read), KeyPictureSearch::Result::KeyPicture);
    EXPECT_NEAR(file.pendingSeconds(), 0.0, 1e-3);
    EXPECT_LT(static_cast<double>(read), 20.0 * perSecond) << "16 s of the group, and the seeks' own reads";
    EXPECT_GT(static_cast<double>(read), 15.0 * perSecond);

    int asked = 0;
    EXPECT_EQ(file.seek(28.0, KeyPictureSearch::kBytes, read, [&] { return ++asked == 40; }),
              KeyPictureSearch::Result::GaveUp);
    EXPECT_EQ(asked, 40) << "not one packet more";
    EXPECT_EQ(file.pending->size, 0);
}

// A group longer than the search's bound (one key picture, then 300 s of pictures): the search reads no more than
// the bound and leaves the file where a seek to the time lands, and the decoder shows the pictures from there. With
// the bound it has, the same seek reads the whole group and finds its key picture.
TEST(KeyPictureSearch, AGroupLongerThanTheBoundIsDecodedFromWhereTheSeekLands)
{
    const std::string path = TestMedia::keyGroups(10, 300, 100000, "ts");
    constexpr int64_t kBound = 128 * 1024;
    ASSERT_GT(std::filesystem::file_size(path), 4u * kBound);
    Searched file(path);
    ASSERT_GE(file.stream, 0);
    int64_t read = 0;
    EXPECT_EQ(file.seek(250.0, kBound, read), KeyPictureSearch::Result::Landed);
    EXPECT_EQ(file.pending->size, 0);
    // The reader reads 64 KiB at a time.
    EXPECT_LE(read, kBound + 64 * 1024) << "the bound over all the steps";
    EXPECT_EQ(file.seek(250.0, KeyPictureSearch::kBytes, read), KeyPictureSearch::Result::KeyPicture);
    EXPECT_NEAR(file.pendingSeconds(), 0.0, 1e-3);

    FFmpegDecoder decoder;
    decoder.setKeySearchBytes(kBound);
    ASSERT_TRUE(decoder.open(path)) << decoder.getError();
    ASSERT_TRUE(decoder.seek(250.0));
    cv::Mat frame;
    double seconds = -1.0;
    ASSERT_TRUE(decoder.readFrame(frame, seconds)) << "pictures shown from where the seek landed";
    EXPECT_GT(seconds, 240.0);
    EXPECT_LT(seconds, 251.0);
}
