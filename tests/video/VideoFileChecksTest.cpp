// What the video reader refuses, with the reason the panel shows, and the length it gives a video whose
// container declares another; the sound-track reader refuses what is not a regular file alike.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "TestMedia.h"
#include "FifoUnblocker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

// Runs `open`; an open of the FIFO still waiting for a writer after a few seconds is let go by one, so that the
// fault fails the test instead of hanging it.
bool openWithoutWaiting(const std::string& fifo, const std::function<bool()>& open)
{
    const FifoUnblocker unblocker(fifo);
    const bool opened = open();
    EXPECT_TRUE(unblocker.released().empty()) << "the open waited for a writer";
    return opened;
}

} // namespace

TEST(FFmpegDecoder, RefusesWhatItCannotShowAndSaysWhyWithoutWaitingOnAPipe)
{
    char pattern[] = "/tmp/kelm_video_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string fifo = (dir / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, why;
    } cases[] = {
        {fifo, "not a regular file"},
        {dir.string(), "not a regular file"},
        {TestMedia::missing(), "No such file or directory"},
        {TestMedia::toneOnly(), "no picture stream"},
        {TestMedia::hugePictures(), "pictures of 16000 x 16000, more than 8192 on a side"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FFmpegDecoder decoder;
        EXPECT_FALSE(openWithoutWaiting(fifo, [&] { return decoder.open(c.path); }));
        EXPECT_EQ(decoder.getError(), c.why);
        decoder.close();
        EXPECT_FALSE(decoder.isOpened());
    }
    std::filesystem::remove_all(dir);
}

// The sound track is read by a reader of its own, on its own thread, from the same path: a FIFO in its place
// is refused there too, not waited on.
TEST(FFmpegAudioExtractor, RefusesWhatIsNotARegularFileWithoutWaitingOnAPipe)
{
    char pattern[] = "/tmp/kelm_sound_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string fifo = (dir / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.string()}) {
        SCOPED_TRACE(path);
        FFmpegAudioExtractor extractor;
        EXPECT_FALSE(openWithoutWaiting(fifo, [&] { return extractor.open(path); }));
        EXPECT_EQ(extractor.getError(), "cannot open " + path + ": not a regular file");
    }
    std::filesystem::remove_all(dir);
}

TEST(FFmpegDecoder, LengthAndFrameCountComeFromThePicturesNotFromTheContainersClaim)
{
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(TestMedia::longDeclaredContainer()));
    EXPECT_DOUBLE_EQ(decoder.getDuration(), 4.0) << "the header says 55 hours";
    EXPECT_EQ(decoder.getFrameCount(), 120);
    // The length was read at the end of the file; reading starts at the first picture all the same.
    cv::Mat frame;
    double seconds = -1.0;
    ASSERT_TRUE(decoder.readFrame(frame, seconds));
    EXPECT_EQ(seconds, 0.0);
    int count = 1;
    while (decoder.readFrame(frame, seconds))
        ++count;
    EXPECT_EQ(count, 120);
}
