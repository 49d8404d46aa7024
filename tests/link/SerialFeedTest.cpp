#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "RecordTestSupport.h"
#include "USBConnection.h"

extern char** environ;

using namespace recordtest;

namespace {

// tools/serial_feed started as a child; its standard output is read line by line.
struct FeedProcess {
    pid_t pid = -1;
    int out = -1;
    std::string buffered;

    explicit FeedProcess(std::vector<std::string> args) {
        const std::string path = std::string(KELM_BINARY_DIR) + "/tools/serial_feed";
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
    }
    ~FeedProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    std::string readLine() {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            const size_t nl = buffered.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered.substr(0, nl);
                buffered.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return "";
            char buf[256];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return "";
            buffered.append(buf, static_cast<size_t>(n));
        }
    }
};

TEST(SerialFeed, ReceiverStandInFeedsTheUsbInput) {
    ScratchFolder scratch;
    std::vector<Bytes> log;
    for (uint32_t i = 0; i < 200; ++i) {
        Bytes data(i % 9);
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i + k);
        log.push_back(record(1, static_cast<uint16_t>(0x100 + i % 16), i, data));
    }
    Bytes file = concat(log);
    file.insert(file.end(), {1, 8, 0});  // a cut tail is not sent
    writeFile(scratch.path / "feed.bin", file);

    FeedProcess feed({"--pty", (scratch.path / "feed.bin").string()});
    ASSERT_GT(feed.pid, 0);
    const std::string node = feed.readLine();
    ASSERT_FALSE(node.empty());

    CollectingSink sink;
    USBConnection connection(nullptr, {"1925", "0001"}, {node});
    connection.addOutboundConnectionHandler(&sink);
    connection.enable();
    connection.spawnHandler();
    const bool all = sink.waitForCount(log.size());
    const std::string summary = feed.readLine();
    connection.stop();
    ASSERT_TRUE(all) << sink.records().size() << " records, " << connection.getOpenCount() << " opens; feed said: " << summary;
    EXPECT_EQ(sink.records(), log);
    EXPECT_EQ(summary, "sent 200 records " + std::to_string(concat(log).size()) + " bytes");
}

}  // namespace
