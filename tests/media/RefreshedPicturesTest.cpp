// Seeks in H.264 refreshed a column at a time, as low-latency cameras write it: one key picture, the first, then
// key pictures where each refresh begins, whose pictures are whole only some pictures later.
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "KeyPictureSearch.h"
#include "RecoveryPoint.h"
#include "ShownPictures.h"
#include "TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kContainers[] = {"mp4", "mkv", "ts", "h264"};

} // namespace

// 100 seeks over the 10 s, in each container, with and without B-pictures: each shows the picture the decode from
// the start shows at its time. Before, a seek into the first pictures of a refresh decoded from the key picture
// where it begins, and showed a picture up to 6 later (the decoder hides the pictures before the first whole one);
// in the raw stream, counted by pictures, it showed the picture 6 later at the time of the one asked for.
TEST(RefreshedPictures, ASeekShowsWhatTheDecodeFromTheStartShows)
{
    for (const bool bPictures : {false, true})
        for (const char* container : kContainers) {
            SCOPED_TRACE(testing::Message() << container << (bPictures ? ", B-pictures" : ""));
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(TestMedia::intraRefresh(bPictures, container))) << decoder.getError();
            const std::vector<Shown> fromTheStart = readAll(decoder);
            ASSERT_EQ(fromTheStart.size(), 300u);
            for (size_t n = 0; n < fromTheStart.size(); ++n)
                ASSERT_EQ(fromTheStart[n].index, static_cast<int>(n % 256)) << "from the start, picture " << n;
            EXPECT_EQ(seeksDisagreeing(decoder, fromTheStart, 0.01, 0.0997), 0) << "of 100 seeks";
        }
}

// Seeks into a stream of big pictures in an MPEG-TS, whose search for the key picture a refresh before reads a lot:
// pictures of 1.5 MB a second and a search allowed 4 MB, 2.6 s of them, as 512 MB are of 4K pictures at 200 MB a
// second. Each seek by stamps of an MPEG-TS reads some 15 pictures. Every seek from just after a refresh's start
// to its end shows the picture of its time. Before, 49 of 100 seeks spent the bytes and decoded from where they
// landed: a picture refreshed in part, the wrong number in the test pattern.
TEST(RefreshedPictures, TheSearchFindsTheRefreshBeforeWithinItsBytesInABigStream)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::intraRefreshGrained())) << decoder.getError();
    decoder.setKeySearchBytes(4'000'000);
    cv::Mat frame;
    int wrong = 0;
    for (int i = 0; i < 100; ++i) {
        const double t = 0.01 + i * 0.0997;
        ASSERT_TRUE(decoder.seek(t)) << t;
        double seconds = 0.0, until = 0.0;
        bool found = false;
        while (!found && decoder.grabFrame(seconds, until))
            found = until > t + 1e-6;
        ASSERT_TRUE(found && decoder.retrieveFrame(frame)) << t;
        // The picture of t, numbered by its time at 30 a second.
        const int expected = static_cast<int>(std::floor(t * 30.0 + 1e-6));
        const int index = TestMedia::frameIndexOf(frame);
        if ((index != expected % 256 || std::fabs(seconds - expected / 30.0) > 1e-3) && ++wrong <= 3)
            ADD_FAILURE() << "seek to " << t << " s: picture " << index << " at " << seconds << " s, not "
                          << expected % 256;
    }
    EXPECT_EQ(wrong, 0) << "of 100 seeks";
}

// The search decodes from the latest key picture whose pictures are whole by the time asked for, not from the
// file's first one: the refresh that begins at 2 s is whole at 2.2 s (6 pictures on). The one that begins at 8 s
// (frame number 0) is never made whole after a seek: the decoder, which has no picture before it, drops it.
TEST(RefreshedPictures, TheSearchFindsTheLatestKeyPictureWholeByTheTime)
{
    for (const char* container : {"mp4", "mkv", "ts"}) {
        SCOPED_TRACE(container);
        FFmpegFileInput input;
        std::string why;
        ASSERT_EQ(input.open(TestMedia::intraRefresh(false, container), why), FFmpegFileInput::Result::Opened) << why;
        AVFormatContext* format = input.format();
        ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ASSERT_GE(stream, 0);
        const int64_t zero = format->streams[stream]->start_time;
        const double unit = av_q2d(format->streams[stream]->time_base);
        AVPacket* pending = av_packet_alloc();
        for (const auto& [seconds, key] : {std::pair{2.1, 1.0}, {2.2, 2.0}, {2.9, 2.0}, {0.1, 0.0}, {8.3, 7.0}}) {
            ASSERT_EQ(KeyPictureSearch::seek(format, stream, zero, zero + std::llround(seconds / unit), pending),
                      KeyPictureSearch::Result::KeyPicture)
                << seconds;
            EXPECT_NEAR(static_cast<double>(pending->pts - zero) * unit, key, 1e-3) << "seek to " << seconds << " s";
        }
        av_packet_free(&pending);
    }
}

// A camera's recovery point message after others in the same unit, one of them holding bytes that keep start codes
// out (0 0 3): the count is read past them. Packets as an MPEG-TS carries them: a sequence header (frame numbers of 4
// bits), the messages, a reference P slice of frame number 5 (0 for the last case).
TEST(RefreshedPictures, TheRecoveryCountIsReadAfterOtherMessages)
{
    const std::vector<uint8_t> sequence = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x0A, 0xC0};
    // A message of 17 bytes holding 0 0 1 (written 0 0 3 1), then the recovery point: 5 frames, exact.
    std::vector<uint8_t> messages = {0, 0, 0, 1, 0x06, 5, 17, 0, 0, 3, 1};
    messages.insert(messages.end(), 14, 0x11);
    messages.insert(messages.end(), {6, 2, 0x34, 0x00, 0x80});
    const auto slice = [](bool reference, int frame) {
        return std::vector<uint8_t>{
            0,   0, 0, 1, static_cast<uint8_t>(reference ? 0x41 : 0x01), static_cast<uint8_t>(0xE0 | (frame << 1) | 1),
            0x80};
    };
    const auto packet = [](std::vector<std::vector<uint8_t>> units, std::vector<uint8_t>& bytes, AVPacket& p) {
        bytes.clear();
        for (const auto& unit : units)
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        p.data = bytes.data();
        p.size = static_cast<int>(bytes.size());
    };
    AVCodecParameters* codec = avcodec_parameters_alloc();
    codec->codec_id = AV_CODEC_ID_H264;
    RecoveryPoint recovery(codec);
    std::vector<uint8_t> bytes;
    AVPacket p{};
    packet({sequence, messages, slice(true, 5)}, bytes, p);
    ASSERT_EQ(recovery.start(&p), RecoveryPoint::Start::Later);
    // The fifth reference picture after it is the first whole one; pictures no other refers to do not count.
    std::vector<RecoveryPoint::Next> met;
    for (const bool reference : {true, false, true, true, true, false, true, true}) {
        packet({slice(reference, 0)}, bytes, p);
        met.push_back(recovery.next(&p));
    }
    using N = RecoveryPoint::Next;
    EXPECT_EQ(met, (std::vector<N>{N::PassedOver, N::PassedOver, N::PassedOver, N::PassedOver, N::PassedOver,
                                   N::PassedOver, N::FirstWhole, N::Shown}));
    // Of frame number 0, after a seek the decoder drops it.
    packet({messages, slice(true, 0)}, bytes, p);
    EXPECT_EQ(recovery.start(&p), RecoveryPoint::Start::Never);
    avcodec_parameters_free(&codec);
}
