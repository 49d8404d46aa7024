/*
 * Checks the two functions that open a path for reading or for writing and accept nothing but
 * regular files. Both return a descriptor, or -1 with the reason in a string; that string is
 * emptied when the system call itself failed, and errno then tells the cause. Each test works in
 * its own temporary directory and presets the string, so a stale value cannot pass for a result.
 */
#include "RegularFile.h"

#include "FifoUnblocker.h"
#include "TimeBound.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

TEST(RegularFile, OnlyARegularFileIsOpenedAndNothingWaitsForAWriter)
{
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/kelm_regular_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string text = (dir / "a.txt").string(), fifo = (dir / "pipe.mp4").string();
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is opened below.
    std::ofstream(text) << "abc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::string why = "left over";
    const int fd = openRegularFile(text, &why);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(why, "");
    // The descriptor reads as usual: not in non-blocking mode, and closed on exec.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char read3[4] = {};
    EXPECT_EQ(read(fd, read3, 3), 3);
    EXPECT_STREQ(read3, "abc");
    close(fd);

    // A FIFO without a writer would hold a blocking open for ever; this returns at once.
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/zero")}) {
        // Emptied on each round, or the message from the previous path would satisfy the check.
        why.clear();
        FifoUnblocker unblocker(path);
        EXPECT_EQ(openRegularFile(path, &why), -1) << path;
        EXPECT_EQ(unblocker.released(), std::set<std::string>{}) << "an open that waited for a writer";
        EXPECT_EQ(why, "not a regular file") << path;
    }
    why = "left over";
    // Zeroed first so that ENOENT can only come from the call below.
    errno = 0;
    EXPECT_EQ(openRegularFile((dir / "missing").string(), &why), -1);
    EXPECT_EQ(why, "");
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove_all(dir);
}

TEST(RegularFile, OnlyARegularFileIsWrittenAndNothingWaitsForAReader)
{
    char pattern[] = "/tmp/kelm_regular_XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::string text = (dir / "a.txt").string(), fresh = (dir / "new.bin").string(),
                      fifo = (dir / "pipe.bin").string();
    std::ofstream(text) << "old content";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO without a reader would hold a blocking open for ever.
    const TimeBound bound("opening for writing", FifoUnblocker::kBound);

    for (const std::string& path : {text, fresh}) {
        std::string why = "left over";
        const int fd = createRegularFile(path, &why);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(why, "");
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(write(fd, "new", 3), 3);
        close(fd);
        // "new" is shorter than "old content": without truncation the line read back would be "new
        // content".
        std::string content;
        std::getline(std::ifstream(path), content);
        EXPECT_EQ(content, "new") << "an existing file is emptied, a new one made";
    }

    // A FIFO is refused whether a reader holds it or not, and a device is never emptied.
    std::string why;
    // A non-blocking open for reading succeeds without a writer. While this reader exists, a
    // non-blocking open for writing would succeed too, so the refusal has to come from the file's
    // type and not from a failed open.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(createRegularFile(fifo, &why), -1) << "a FIFO with a reader";
    EXPECT_EQ(why, "not a regular file");
    // Closed before the loop, which tries the same FIFO without a reader.
    close(reader);
    for (const std::string& path : {fifo, dir.string(), std::string("/dev/null")}) {
        why.clear();
        EXPECT_EQ(createRegularFile(path, &why), -1) << path;
        EXPECT_EQ(why, "not a regular file") << path;
    }
    why = "left over";
    errno = 0;
    // A missing file would simply be created, so the directory has to be missing to get ENOENT.
    EXPECT_EQ(createRegularFile((dir / "missing" / "a.bin").string(), &why), -1);
    EXPECT_EQ(why, "");
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove_all(dir);
}
