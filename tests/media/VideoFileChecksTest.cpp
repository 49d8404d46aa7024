// What the video reader refuses, with the reason the panel shows, and the length it gives a video whose
// container declares another; the sound-track readers refuse what is not a regular file alike, and no reader
// opens what a file names.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "TestMedia.h"
#include "FifoUnblocker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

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

// A listener on 127.0.0.1 that counts the connections made to it and closes each at once, so that a reader that
// did connect gets an end of stream (and the test its failure) instead of waiting for an answer.
class ConnectionCounter {
public:
    ConnectionCounter()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listener on 127.0.0.1";
        port = ntohs(address.sin_port);
        watcher = std::thread([this] {
            while (!done.load()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) != 1)
                    continue;
                const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    ++connections;
                    ::close(peer);
                }
            }
        });
    }
    ~ConnectionCounter()
    {
        done.store(true);
        watcher.join();
        ::close(fd);
    }
    ConnectionCounter(const ConnectionCounter&) = delete;
    ConnectionCounter& operator=(const ConnectionCounter&) = delete;

    int fd = -1;
    int port = 0;
    std::atomic<int> connections{0};

private:
    std::atomic<bool> done{false};
    std::thread watcher;
};

// Text files named like videos that are playlists, in a folder of their own with a pipe beside them: one list
// names an address on a listener here, the others the pipe. The library reads such a list as a video made of its
// entries, fetched from any address or file.
struct Playlists {
    Playlists()
    {
        char pattern[] = "/tmp/kelm_playlist_XXXXXX";
        dir = mkdtemp(pattern);
        pipe = (dir / "pipe.ts").string();
        if (mkfifo(pipe.c_str(), 0600) != 0)
            ADD_FAILURE() << "no pipe at " << pipe;
        const auto hls = [](const std::string& entry) {
            return "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + entry + "\n#EXT-X-ENDLIST\n";
        };
        paths = {
            write("clip.mp4", hls("http://127.0.0.1:" + std::to_string(listener.port) + "/x.ts")),
            write("piped.mp4", hls("pipe.ts")),
            write("list.mkv", "ffconcat version 1.0\nfile pipe.ts\n"),
        };
    }
    ~Playlists() { std::filesystem::remove_all(dir); }
    Playlists(const Playlists&) = delete;
    Playlists& operator=(const Playlists&) = delete;

    std::filesystem::path dir;
    std::string pipe;
    ConnectionCounter listener;
    std::vector<std::string> paths;

private:
    std::string write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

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
        {TestMedia::photo(), "it is a picture, not a video"},
        {TestMedia::animation(),
         "it is CompuServe Graphics Interchange Format (GIF), not a video or sound that a camera or recorder writes"},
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

// Each reader of a chosen file (the pictures, the sound for Sync Audio, and the shared input the playback's sound
// opens) refuses a playlist as such before it opens any entry: the listener its entry names sees no connection,
// and the pipe holds no open.
TEST(FFmpegFileInput, APlaylistIsRefusedByEveryReaderWithoutOpeningAnythingItNames)
{
    const Playlists playlists;
    const std::string why = "it is a playlist, not a video";
    struct Reader {
        const char* name;
        std::function<std::string(const std::string&)> refusal;
    } readers[] = {
        {"pictures",
         [](const std::string& path) {
             FFmpegDecoder decoder;
             return decoder.open(path) ? "opened" : decoder.getError();
         }},
        {"sound for Sync Audio",
         [](const std::string& path) {
             FFmpegAudioExtractor extractor;
             return extractor.open(path) ? "opened" : extractor.getError();
         }},
        {"shared input",
         [](const std::string& path) {
             FFmpegFileInput input;
             std::string refused;
             return input.open(path, refused) == FFmpegFileInput::Result::FormatRefused ? refused : "not refused";
         }},
    };
    for (const std::string& path : playlists.paths)
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + ", " + path);
            std::string refusal;
            openWithoutWaiting(playlists.pipe, [&] {
                refusal = reader.refusal(path);
                return false;
            });
            EXPECT_THAT(refusal, testing::HasSubstr(why));
        }
    EXPECT_EQ(playlists.listener.connections.load(), 0) << "a reader connected to the address the playlist names";
}

// Behind the format check, what a file names stays closed on its own: a playlist let through to its reader, which
// opens its entries while it reads the header, reaches neither the listener nor the pipe, and the file is refused.
// The concatenation list opens its entry in a reader it makes inside itself, which is handed the empty list of
// protocols but not our refusal of opens: that list is held by the protocols alone.
TEST(FFmpegFileInput, WhatAFileNamesStaysClosedWhenItsFormatIsLetThrough)
{
    const Playlists playlists;
    for (const std::string& path : playlists.paths) {
        SCOPED_TRACE(path);
        FFmpegFileInput input;
        std::string why;
        FFmpegFileInput::Result result = FFmpegFileInput::Result::Opened;
        openWithoutWaiting(playlists.pipe, [&] {
            result = input.openAnyFormatForTests(path, why);
            return false;
        });
        EXPECT_EQ(result, FFmpegFileInput::Result::ContentRefused) << why;
    }
    EXPECT_EQ(playlists.listener.connections.load(), 0) << "the reader connected to the address the playlist names";
}
