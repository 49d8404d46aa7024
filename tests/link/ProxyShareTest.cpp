/*
 * Runs a ProxyShare over loopback TCP against three kinds of relay: one that accepts, one whose
 * port is closed, and one whose accept queue is full. Each test first sets the port and spawns the
 * outbound handler through RunningProxy, then gives the relay's address, which enables the share.
 * Records go in through enqueueData, and the outcome is judged by what the relay's recorder
 * collected and by the share's own state and counters.
 */
#include <gtest/gtest.h>

#include "ProxyShare.h"
#include "ShareTestSupport.h"

using namespace sharetest;
using linktest::FullAcceptQueue;
using linktest::Listener;

namespace {

// The relay: accepts the proxy share's connection and unpacks what it sends.
struct Relay {
    Listener listener;
    linktest::Recorder recorder;
    // Declared after the recorder so that it is destroyed first: the link's callbacks hold a
    // pointer to the recorder.
    std::unique_ptr<SocketConnection> link;

    bool accept()
    {
        const int fd = listener.accept();
        if (fd < 0)
            return false;
        link = std::make_unique<SocketConnection>(fd);
        // Attached before start, so a batch that arrives right away is not missed.
        recorder.attach(*link);
        link->start();
        return true;
    }
    std::vector<Packet> packets()
    {
        // The callbacks append under this mutex, so the test gets a copy made while holding it.
        std::lock_guard<std::mutex> lock(recorder.mutex);
        return recorder.packets;
    }
};

struct RunningProxy {
    ProxyShare proxy;
    explicit RunningProxy(const std::string& port)
    {
        proxy.setPort(port);
        proxy.spawnOutboundHandler();
    }
};

} // namespace

TEST(ProxyShare, SendsBatchesToTheRelayAndClosesTheLinkWhenDisabled)
{
    Relay relay;
    RunningProxy p(relay.listener.service());
    EXPECT_FALSE(p.proxy.isHandlerEnabled());
    p.proxy.setRemoteIp("127.0.0.1"); // also enables it
    EXPECT_TRUE(p.proxy.isHandlerEnabled());
    EXPECT_EQ(p.proxy.getRemoteIp(), "127.0.0.1");
    ASSERT_TRUE(relay.accept());
    ASSERT_TRUE(eventually([&] { return p.proxy.isConnected(); }));

    for (uint32_t i = 0; i < 200; ++i)
        p.proxy.enqueueData(record(i));
    ASSERT_TRUE(relay.recorder.waitForPackets(1));
    const std::vector<Packet> packets = relay.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, KELM_COMPRESSED_DATA);
    const std::vector<Bytes> records = unpack(packets[0]);
    ASSERT_EQ(records.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(records[i], record(i));

    p.proxy.disable();
    EXPECT_TRUE(relay.recorder.waitForDisconnect()) << "disabling closes the link at once";
    EXPECT_TRUE(eventually([&] { return !p.proxy.isConnected(); }));
    // As many records as made up the first batch; had they been queued, sentBatches could rise to
    // 2.
    for (uint32_t i = 0; i < 200; ++i)
        p.proxy.enqueueData(record(i)); // not queued
    EXPECT_EQ(p.proxy.sentBatches(), 1u);
}

TEST(ProxyShare, UnreachableRelayIsRetriedAndItsBatchesDropped)
{
    const std::string port = [] {
        // The probe closes when the lambda returns, which leaves a port number with no listener
        // behind it.
        Listener probe;
        return probe.service();
    }();
    RunningProxy p(port);
    p.proxy.setRemoteIp("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return p.proxy.connectAttempts() >= 1; }));
    const auto first = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < 200; ++i)
        p.proxy.enqueueData(record(i));
    ASSERT_TRUE(eventually([&] { return p.proxy.connectAttempts() >= 3; }));
    // Two pauses lie between attempts 1 and 3. The 50 ms allow for the clock being read a little
    // after attempt 1 was made.
    EXPECT_GE(std::chrono::steady_clock::now() - first, 2 * ProxyShare::kReconnectPause - 50ms);
    EXPECT_FALSE(p.proxy.isConnected());
    EXPECT_EQ(p.proxy.sentBatches(), 0u);
    EXPECT_EQ(p.proxy.droppedRecords(), 0u) << "batches without a link are not counted as a reader falling behind";
}

TEST(ProxyShare, StopEndsBothThreadsDuringAnAttemptThatNeverCompletes)
{
    // Outlives the proxy in the inner block, so the queue stays full while stop runs.
    FullAcceptQueue full;
    {
        RunningProxy p(full.listener.service());
        p.proxy.setRemoteIp("127.0.0.1");
        ASSERT_TRUE(eventually([&] { return p.proxy.connectAttempts() >= 1; }));
        if (p.proxy.isConnected())
            GTEST_SKIP() << "this network stack answers connects beyond the accept queue";
        const auto asked = std::chrono::steady_clock::now();
        p.proxy.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        p.proxy.enqueueData(record(1)); // after stop: dropped
    }
}
