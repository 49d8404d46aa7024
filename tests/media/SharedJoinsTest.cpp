// The joins of a file are searched for once for all its readers and again once it is written again; a reader's stop
// ends its own search or wait at once and spoils nothing for the others; and reads that return fewer bytes than
// asked, as a network or FUSE mount's may, leave no stamp unmoved.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "SharedJoins.h"
#include "StampJoins.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Joins = std::vector<StampJoins::Join>;

// A camera's clip of `seconds`, stamped from its own start, with sound.
std::string clip(int seconds)
{
    const std::string d = std::to_string(seconds);
    return TestMedia::make("share_clip_" + d + ".ts",
                           "-f lavfi -i testsrc=s=160x120:r=25:d=" + d + " -f lavfi -i sine=f=440:r=48000:d=" + d +
                               " -c:v libx264 -preset ultrafast -bf 2 -g 50 -pix_fmt yuv420p -c:a aac -f mpegts");
}

// Clips of 6 s and 4 s joined by cat, the long one first or last: the same size, the join elsewhere.
std::string joinedPair(bool longFirst)
{
    const std::string a = clip(longFirst ? 6 : 4), b = clip(longFirst ? 4 : 6);
    const std::string name = longFirst ? "share_6_4.ts" : "share_4_6.ts";
    return TestMedia::madeOnce(name, [&](const std::string& file) {
        ASSERT_EQ(std::system(("cat '" + a + "' '" + b + "' > '" + file + "'").c_str()), 0);
    });
}

// The pair with a third clip of 4 s after it: two joins.
std::string threeClips()
{
    const std::string parts = "'" + joinedPair(true) + "' '" + clip(4) + "'";
    return TestMedia::madeOnce("share_three.ts", [&](const std::string& file) {
        ASSERT_EQ(std::system(("cat " + parts + " > '" + file + "'").c_str()), 0);
    });
}

std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The file's bytes held in memory, read whole.
StampJoins::Reader memoryReader(const std::vector<uint8_t>& bytes)
{
    return [&bytes](int64_t at, uint8_t* into, int64_t size) -> int64_t {
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes.size()) - at, 0, size);
        std::memcpy(into, bytes.data() + at, static_cast<size_t>(n));
        return n;
    };
}

// The joins a search of the whole file finds, with nothing shared.
Joins searched(const std::string& path)
{
    const std::vector<uint8_t> bytes = bytesOf(path);
    return StampJoins::find(memoryReader(bytes), static_cast<int64_t>(bytes.size()));
}

Joins joinsOpened(const std::string& path)
{
    FFmpegFileInput input;
    std::string why;
    EXPECT_EQ(input.open(path, why), FFmpegFileInput::Result::Opened) << why;
    return input.joins();
}

bool same(const Joins& a, const Joins& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.position == y.position && x.offset == y.offset; });
}

int64_t searches() { return SharedJoins::program().searches(); }

using std::chrono::seconds;

} // namespace

// The panel's pictures, the count of its pictures, its sound, the sound's search and the sound alignment each open
// the file: one search serves them all. Before, each open searched the file again.
TEST(SharedJoins, EveryReaderOfAFileTakesOneSearch)
{
    const std::string path = TestMedia::copy(joinedPair(true), "share_readers.ts");
    const Joins expected = searched(path);
    ASSERT_EQ(expected.size(), 1u);
    const int64_t before = searches();
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(path)) << decoder.getError();
    EXPECT_NEAR(decoder.getDuration(), 10.0, 0.05);
    FFmpegAudioExtractor sound;
    ASSERT_TRUE(sound.open(path)) << sound.getError();
    EXPECT_TRUE(same(joinsOpened(path), expected));
    EXPECT_TRUE(same(joinsOpened(path), expected));
    EXPECT_EQ(searches() - before, 1);
}

// A file written again is searched again, whatever of its name, size and times stays: its joins are the new bytes'.
TEST(SharedJoins, AFileWrittenAgainIsSearchedAgain)
{
    const std::string longFirst = joinedPair(true), shortFirst = joinedPair(false);
    ASSERT_EQ(std::filesystem::file_size(longFirst), std::filesystem::file_size(shortFirst));
    const Joins appendedJoins = searched(threeClips());
    ASSERT_EQ(appendedJoins.size(), 2u);
    struct Edit {
        const char* name;
        // Rewritten in place (the same inode) at the same size, or the third clip appended.
        bool inPlace;
        // The modification time put back to what it was.
        bool timeKept;
    };
    for (const Edit edit : {Edit{"rewritten", true, false}, Edit{"rewritten, time kept", true, true},
                            Edit{"appended to", false, false}}) {
        SCOPED_TRACE(edit.name);
        const std::string path = TestMedia::copy(longFirst, std::string("share_edit_") + edit.name);
        ASSERT_TRUE(same(joinsOpened(path), searched(longFirst)));
        struct stat was {};
        ASSERT_EQ(::stat(path.c_str(), &was), 0);
        const std::vector<uint8_t> bytes = bytesOf(edit.inPlace ? shortFirst : clip(4));
        // The file system counts its times in ticks of a few milliseconds: it is written until its change is seen.
        for (struct stat now = was;
             now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;) {
            const int fd = ::open(path.c_str(), O_WRONLY | (edit.inPlace ? 0 : O_APPEND));
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            ::close(fd);
            if (edit.timeKept) {
                const struct timespec times[2] = {was.st_atim, was.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            }
            ASSERT_EQ(::stat(path.c_str(), &now), 0);
            if (!edit.inPlace)
                break;
        }
        const Joins expected = edit.inPlace ? searched(shortFirst) : appendedJoins;
        ASSERT_TRUE(same(searched(path), expected));
        EXPECT_TRUE(same(joinsOpened(path), expected));
    }
}

// A reader stopped while another searches the file ends its wait at once; the search goes on and is kept for the
// readers after it. Before, a close waited for a search of a 4 GB file through (tenths of seconds to minutes).
TEST(SharedJoins, AStoppedReaderEndsItsOwnWaitOnly)
{
    const std::vector<uint8_t> bytes = bytesOf(joinedPair(true));
    const Joins expected = searched(joinedPair(true));
    const SharedJoins::Identity file{1, 2, static_cast<int64_t>(bytes.size()), 3, 4};
    SharedJoins shared;
    std::promise<void> reading, go;
    std::shared_future<void> released = go.get_future().share();
    bool first = true;
    // The searching reader's first read waits to be let go (for 20 s at most, so that no fault hangs the test).
    const StampJoins::Reader held = [&](int64_t at, uint8_t* into, int64_t size) {
        if (std::exchange(first, false)) {
            reading.set_value();
            released.wait_for(seconds(20));
        }
        return memoryReader(bytes)(at, into, size);
    };
    auto searching = std::async(std::launch::async, [&] { return shared.joinsOf(file, held, {}); });
    reading.get_future().wait();
    std::atomic<bool> stop{false};
    auto waiting = std::async(std::launch::async,
                              [&] { return shared.joinsOf(file, memoryReader(bytes), [&] { return stop.load(); }); });
    stop.store(true);
    const bool ended = waiting.wait_for(seconds(5)) == std::future_status::ready;
    go.set_value();
    EXPECT_TRUE(ended) << "the stopped reader still waits for the search";
    EXPECT_FALSE(waiting.get().has_value());
    const auto found = searching.get();
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(same(*found, expected));
    // The search is kept: a reader after it reads nothing.
    const StampJoins::Reader failing = [](int64_t, uint8_t*, int64_t) -> int64_t { return -1; };
    const auto kept = shared.joinsOf(file, failing, {});
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(same(*kept, expected));
    EXPECT_EQ(shared.searches(), 1);
}

// A search stopped by its own reader ends there and keeps nothing: a reader waiting for it searches the file whole
// itself, and a search in which a read failed is kept by no one either.
TEST(SharedJoins, AStoppedSearchKeepsNothing)
{
    const std::vector<uint8_t> bytes = bytesOf(joinedPair(true));
    const Joins expected = searched(joinedPair(true));
    const SharedJoins::Identity file{1, 2, static_cast<int64_t>(bytes.size()), 3, 4};
    SharedJoins shared;
    std::promise<void> reading, go;
    std::shared_future<void> released = go.get_future().share();
    int reads = 0;
    const StampJoins::Reader held = [&](int64_t at, uint8_t* into, int64_t size) {
        if (reads++ == 0) {
            reading.set_value();
            released.wait_for(seconds(20));
        }
        return memoryReader(bytes)(at, into, size);
    };
    std::atomic<bool> stop{false};
    auto stopped =
        std::async(std::launch::async, [&] { return shared.joinsOf(file, held, [&] { return stop.load(); }); });
    reading.get_future().wait();
    // Left waiting for a search that is no more, the reader would wait for ever: it gives up after 20 s.
    std::atomic<bool> giveUp{false};
    auto waiting = std::async(std::launch::async,
                              [&] { return shared.joinsOf(file, memoryReader(bytes), [&] { return giveUp.load(); }); });
    stop.store(true);
    go.set_value();
    EXPECT_FALSE(stopped.get().has_value());
    EXPECT_EQ(reads, 1);
    giveUp.store(waiting.wait_for(seconds(20)) != std::future_status::ready);
    const auto taken = waiting.get();
    ASSERT_TRUE(taken.has_value()) << "the waiting reader was not woken";
    EXPECT_TRUE(same(*taken, expected));
    EXPECT_EQ(shared.searches(), 2);

    // A read failing half way: no joins, and the next reader searches again.
    const SharedJoins::Identity other{1, 3, static_cast<int64_t>(bytes.size()), 3, 4};
    int left = 2;
    const StampJoins::Reader failing = [&](int64_t at, uint8_t* into, int64_t size) -> int64_t {
        return --left < 0 ? -1 : memoryReader(bytes)(at, into, size);
    };
    const auto failed = shared.joinsOf(other, failing, {});
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->empty());
    const auto again = shared.joinsOf(other, memoryReader(bytes), {});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(same(*again, expected));
    EXPECT_EQ(shared.searches(), 4);
}

// Whichever read of a search fails, no join is found: one found before the failure may be followed by one missed.
TEST(SharedJoins, AFailedReadEndsTheSearchWithNoJoins)
{
    const std::vector<uint8_t> bytes = bytesOf(threeClips());
    const auto size = static_cast<int64_t>(bytes.size());
    int reads = 0;
    const StampJoins::Reader counted = [&](int64_t at, uint8_t* into, int64_t n) {
        ++reads;
        return memoryReader(bytes)(at, into, n);
    };
    ASSERT_EQ(StampJoins::find(counted, size).size(), 2u);
    for (int failing = 1; failing <= reads; ++failing) {
        int n = 0;
        const StampJoins::Reader failingAt = [&](int64_t at, uint8_t* into, int64_t size) -> int64_t {
            return ++n >= failing ? -1 : memoryReader(bytes)(at, into, size);
        };
        EXPECT_TRUE(StampJoins::find(failingAt, size).empty()) << "read " << failing << " of " << reads << " failed";
    }
}

// An open stopped in its search, if only for a moment, is refused: opened, the file would play with no joins. The
// next open finds them.
TEST(SharedJoins, AnOpenStoppedInItsSearchIsRefused)
{
    const std::string path = TestMedia::copy(joinedPair(true), "share_stopped_open.ts");
    int asked = 0;
    const AVIOInterruptCB once{[](void* count) { return ++*static_cast<int*>(count) == 3 ? 1 : 0; }, &asked};
    FFmpegFileInput input;
    std::string why;
    EXPECT_EQ(input.open(path, why, once), FFmpegFileInput::Result::ContentRefused);
    EXPECT_GE(asked, 3);
    EXPECT_EQ(input.format(), nullptr);
    const int64_t before = searches();
    EXPECT_TRUE(same(joinsOpened(path), searched(path)));
    EXPECT_EQ(searches() - before, 1);
}

namespace {

// Reads of 1 to 300 bytes, whatever was asked.
ssize_t shortRead(int fd, void* into, size_t size, off_t at)
{
    return ::pread(fd, into, std::min<size_t>(size, 1 + static_cast<size_t>(at / 7 % 300)), at);
}

// Every packet the library reads: its stream, stamps, place and size.
std::vector<std::tuple<int, int64_t, int64_t, int64_t, int>> packetsOf(const std::string& path)
{
    FFmpegFileInput input;
    std::string why;
    EXPECT_EQ(input.open(path, why), FFmpegFileInput::Result::Opened) << why;
    std::vector<std::tuple<int, int64_t, int64_t, int64_t, int>> packets;
    AVPacket* packet = av_packet_alloc();
    while (input.format() && av_read_frame(input.format(), packet) >= 0) {
        packets.emplace_back(packet->stream_index, packet->pts, packet->dts, packet->pos, packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return packets;
}

} // namespace

// Reads that return fewer bytes than asked find the same joins and hand the library the same packets, every stamp
// moved, whether the joins are searched through them or were known before. Before, a short read ended the search (no
// joins: the second clip's pictures lay over the first's), and a packet cut by the library's buffer kept its stamps
// when its rest came short.
TEST(SharedJoins, ShortReadsLeaveNoStampUnmoved)
{
    const std::string path = joinedPair(true);
    const auto whole = packetsOf(path);
    ASSERT_FALSE(whole.empty());
    for (const bool searchedBefore : {false, true}) {
        SCOPED_TRACE(searchedBefore ? "joins known before" : "joins searched through short reads");
        // A file of its own, so that its joins are searched through the short reads, or through whole ones first.
        const std::string copy =
            TestMedia::copy(path, searchedBefore ? "share_short_reads_known.ts" : "share_short_reads.ts");
        if (searchedBefore)
            joinsOpened(copy);
        FFmpegFileInput::readThroughForTests(&shortRead);
        const Joins joins = joinsOpened(copy);
        const auto shortly = packetsOf(copy);
        FFmpegFileInput::readThroughForTests(nullptr);
        EXPECT_TRUE(same(joins, searched(path)));
        ASSERT_EQ(shortly.size(), whole.size());
        int differ = 0;
        for (size_t i = 0; i < whole.size(); ++i)
            if (shortly[i] != whole[i] && ++differ <= 3)
                ADD_FAILURE() << "packet " << i << " at byte " << std::get<3>(whole[i]) << ": dts "
                              << std::get<2>(shortly[i]) << ", not " << std::get<2>(whole[i]);
        EXPECT_EQ(differ, 0) << "of " << whole.size() << " packets";
    }
}
