// What the video reader refuses, with the reason the panel shows, and the length it gives a video whose
// container declares another; the sound-track reader refuses what is not a regular file alike.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "TestMedia.h"
#include "TimeBound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace {

// Runs `open` beside the test. An open of the FIFO that has not come back within a few seconds is stuck there
// waiting for a writer: writers are opened and closed until it comes back (a reader that opens the FIFO again
// is let go again), so that the fault fails the test instead of hanging it, and a bound ends the program should
// nothing let it go.
bool openWithoutWaiting(const std::string& fifo, const std::function<bool()>& open)
{
    TimeBound bound("an open beside a FIFO", std::chrono::seconds(60 * TimeBound::kSlowBuild));
    auto opened = std::async(std::launch::async, open);
    if (opened.wait_for(std::chrono::seconds(5 * TimeBound::kSlowBuild)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waited for a writer";
        while (opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    }
    return opened.get();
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
