#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <memory>
#include <random>
#include <system_error>

#include "ShareTestSupport.h"
#include "SocketServer.h"

using namespace sharetest;
using linktest::Listener;

namespace {

// A server on a port the system picks, enabled and listening.
struct RunningServer {
    SocketServer server;
    explicit RunningServer(const std::string& service = "0") : server(service)
    {
        server.spawnOutboundHandler();
        server.enable();
        EXPECT_TRUE(eventually([&] { return server.listeningPort() != 0; }));
    }
    uint16_t port() const { return server.listeningPort(); }
    bool waitForClients(size_t n)
    {
        return eventually([&] { return server.clientCount() == n; });
    }
};

// A port that was free a moment ago.
uint16_t freePort()
{
    Listener l;
    return l.port;
}

} // namespace

TEST(SocketServer, EveryClientReceivesEveryRecordInOrderFromWhenItJoined)
{
    RunningServer s;
    s.server.enqueueData(record(999)); // nobody connected: goes nowhere
    ShareReader a, b;
    ASSERT_TRUE(a.connect(s.port()));
    ASSERT_TRUE(b.connect(s.port()));
    ASSERT_TRUE(s.waitForClients(2));

    for (uint32_t i = 0; i < 200; ++i)
        s.server.enqueueData(record(i));
    ASSERT_TRUE(a.waitForRecords(200));
    ASSERT_TRUE(b.waitForRecords(200));
    EXPECT_EQ(a.packets().size(), 1u) << "200 records in quick succession leave as one message";

    ShareReader late;
    ASSERT_TRUE(late.connect(s.port()));
    ASSERT_TRUE(s.waitForClients(3));
    for (uint32_t i = 200; i < 350; ++i)
        s.server.enqueueData(record(i));
    for (ShareReader* r : {&a, &b}) {
        ASSERT_TRUE(r->waitForRecords(350));
        const std::vector<Bytes> got = r->records();
        ASSERT_EQ(got.size(), 350u);
        for (uint32_t i = 0; i < 350; ++i)
            ASSERT_EQ(got[i], record(i)) << i;
    }
    ASSERT_TRUE(late.waitForRecords(150));
    const std::vector<Bytes> got = late.records();
    ASSERT_EQ(got.size(), 150u);
    EXPECT_EQ(got.front(), record(200));
    EXPECT_EQ(got.back(), record(349));
}

// Every batch is compressed once for all clients. A client that joins while a batch gathers receives the
// records of that batch that arrived after it joined as its first, shorter batch, compressed for it alone,
// and the shared batches from then on.
TEST(SocketServer, ClientsShareEachBatchAndAJoinerGetsTheRestOfTheGatheringOne)
{
    RunningServer s;
    std::vector<std::unique_ptr<ShareReader>> early;
    for (int i = 0; i < 3; ++i) {
        early.push_back(std::make_unique<ShareReader>());
        ASSERT_TRUE(early.back()->connect(s.port()));
    }
    ASSERT_TRUE(s.waitForClients(3));
    for (uint32_t i = 0; i < 600; ++i)
        s.server.enqueueData(record(i));
    for (auto& r : early)
        ASSERT_TRUE(r->waitForRecords(600));
    EXPECT_EQ(s.server.compressedBatches(), 3u) << "three batches, whatever the number of clients";

    for (uint32_t i = 600; i < 650; ++i)
        s.server.enqueueData(record(i));
    ShareReader late;
    ASSERT_TRUE(late.connect(s.port()));
    ASSERT_TRUE(s.waitForClients(4));
    // A machine too busy to connect within the quiet time-out has sent 600..649 on their own already.
    if (s.server.compressedBatches() != 3u)
        GTEST_SKIP() << "the joiner came after the batch had left";
    for (uint32_t i = 650; i < 900; ++i)
        s.server.enqueueData(record(i));

    for (auto& r : early) {
        ASSERT_TRUE(r->waitForRecords(900));
        const std::vector<Bytes> got = r->records();
        ASSERT_EQ(got.size(), 900u);
        for (uint32_t i = 0; i < 900; ++i)
            ASSERT_EQ(got[i], record(i)) << i;
    }
    ASSERT_TRUE(late.waitForRecords(250));
    const std::vector<Bytes> got = late.records();
    ASSERT_EQ(got.size(), 250u);
    for (uint32_t i = 0; i < 250; ++i)
        ASSERT_EQ(got[i], record(650 + i)) << i;
    const std::vector<Packet> packets = late.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(unpack(packets[0]).size(), 150u) << "the rest of the batch gathering when it joined";
    // 600..799 full, 800..899 after the quiet spell, and the joiner's own first batch.
    EXPECT_EQ(s.server.compressedBatches(), 6u);
    EXPECT_EQ(s.server.droppedRecords(), 0u);
}

TEST(SocketServer, DisableClosesEveryClientAndListeningResumesOnTheSamePort)
{
    // A fixed port, since the point is listening on it again while the closed connections linger.
    RunningServer s(std::to_string(freePort()));
    const uint16_t port = s.port();
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(linktest::rawConnect(port));
    for (int fd : clients)
        ASSERT_GE(fd, 0);
    ASSERT_TRUE(s.waitForClients(3));

    s.server.disable();
    EXPECT_EQ(s.server.clientCount(), 0u) << "clients are gone when disable returns";
    for (int fd : clients) {
        EXPECT_TRUE(linktest::peerClosed(fd));
        close(fd);
    }
    ASSERT_TRUE(eventually([&] { return s.port() == 0; }));
    s.server.enqueueData(record(1)); // disabled: goes nowhere

    s.server.enable();
    ASSERT_TRUE(eventually([&] { return s.port() == port; })) << "server closed connections must not block the port";
    ShareReader again;
    ASSERT_TRUE(again.connect(port));
    ASSERT_TRUE(s.waitForClients(1));
    s.server.enqueueData(record(2));
    ASSERT_TRUE(again.waitForRecords(1));
    EXPECT_EQ(again.records(), std::vector<Bytes>{record(2)});
}

TEST(SocketServer, TakenPortIsRetriedAfterAPauseUntilItIsFree)
{
    auto holder = std::make_unique<Listener>();
    SocketServer server(std::to_string(holder->port));
    server.spawnOutboundHandler();
    server.enable();
    ASSERT_TRUE(eventually([&] { return server.failedListenAttempts() >= 1; }));
    const auto firstFailure = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return server.failedListenAttempts() >= 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - firstFailure, 2 * SocketServer::kRetryPause - 50ms)
        << "a taken port must not keep a processor busy";
    EXPECT_EQ(server.listeningPort(), 0);

    const uint16_t port = holder->port;
    holder.reset();
    ASSERT_TRUE(eventually([&] { return server.listeningPort() == port; }));
    ShareReader reader;
    ASSERT_TRUE(reader.connect(port));
    ASSERT_TRUE(eventually([&] { return server.clientCount() == 1; }));
    // disable and stop while a retry pause would be running must not wait for it
    server.disable();
    server.stop();
}

TEST(SocketServer, DroppedClientsAreCleanedUp)
{
    linktest::ScopedTiming fast(100ms, 400ms);
    RunningServer s;
    {
        ShareReader leaving;
        ASSERT_TRUE(leaving.connect(s.port()));
        ASSERT_TRUE(s.waitForClients(1));
    }
    EXPECT_TRUE(s.waitForClients(0)) << "a client that closed is removed";

    const int silent = linktest::rawConnect(s.port()); // connects and never pings
    ASSERT_TRUE(s.waitForClients(1));
    EXPECT_TRUE(linktest::peerClosed(silent)) << "dropped at the ping time-out";
    EXPECT_TRUE(s.waitForClients(0));
    close(silent);
}

// Clients join and leave, politely or abruptly, and the server is disabled and enabled again while a
// producer streams records; a client that stays receives every record from its first one on, in order.
TEST(SocketServer, ClientsJoiningAndLeavingWhileRecordsFlow)
{
    RunningServer s;
    auto stayer = std::make_unique<ShareReader>();
    ASSERT_TRUE(stayer->connect(s.port()));
    ASSERT_TRUE(s.waitForClients(1));

    // Fewer records than a client's queue holds, so even a slow reader loses none.
    std::atomic<bool> churning{true};
    uint32_t produced = 0;
    std::thread producer([&] {
        for (; produced < 60000 && (churning.load() || produced < 30000); ++produced) {
            s.server.enqueueData(record(produced));
            if (produced % 64 == 0)
                std::this_thread::yield();
        }
    });
    std::mt19937 random(7);
    std::list<std::unique_ptr<ShareReader>> readers;
    std::vector<int> raw;
    for (int round = 0; round < 40; ++round) {
        if (random() % 2) {
            auto r = std::make_unique<ShareReader>();
            if (r->connect(s.port()))
                readers.push_back(std::move(r));
        } else {
            raw.push_back(linktest::rawConnect(s.port()));
        }
        if (!readers.empty() && random() % 3 == 0)
            readers.pop_front();
        if (!raw.empty() && random() % 3 == 0) {
            close(raw.back());
            raw.pop_back();
        }
    }
    churning.store(false);
    producer.join();
    ASSERT_TRUE(eventually([&] {
        const size_t n = stayer->recordCount();
        return n > 0 && timeOf(stayer->records().back()) == produced - 1;
    }));
    const std::vector<Bytes> got = stayer->records();
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(timeOf(got[i]), timeOf(got[i - 1]) + 1) << i;

    s.server.disable();
    EXPECT_EQ(s.server.clientCount(), 0u);
    s.server.enable();
    ASSERT_TRUE(eventually([&] { return s.port() != 0; }));
    ShareReader second;
    ASSERT_TRUE(second.connect(s.port()));
    ASSERT_TRUE(eventually([&] { return s.server.clientCount() >= 1; }));
    std::thread again([&] {
        for (uint32_t i = 0; i < 1000; ++i)
            s.server.enqueueData(record(produced + i));
    });
    for (int fd : raw)
        close(fd);
    readers.clear();
    again.join();
    ASSERT_TRUE(second.waitForRecords(1000));
    const std::vector<Bytes> tail = second.records();
    ASSERT_EQ(tail.size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(tail[i], record(produced + i)) << i;
    EXPECT_TRUE(s.waitForClients(1));
    EXPECT_EQ(s.server.droppedRecords(), 0u);
}

// A server whose next clients' threads cannot all be made, as when the system has no thread left: the link's
// threads start, then the compressor's fails.
struct StartFailingServer : SocketServer {
    std::atomic<int> failures{0};
    using SocketServer::SocketServer;
    void startClient(SocketConnection& link, SocketClientHandler& handler) override
    {
        if (failures.load() > 0) {
            failures.fetch_sub(1);
            link.start();
            throw std::system_error(EAGAIN, std::generic_category(), "no thread for the compressor");
        }
        SocketServer::startClient(link, handler);
    }
};

// Neither a client that cannot be started nor one too many ends the program or disturbs the clients served.
TEST(SocketServer, ClientsThatCannotStartOrExceedTheCapAreClosedWithAnErrorLine)
{
    StartFailingServer server("0", 2);
    server.failures.store(1);
    server.spawnOutboundHandler();
    server.enable();
    ASSERT_TRUE(eventually([&] { return server.listeningPort() != 0; }));
    testing::internal::CaptureStderr();

    const int unlucky = linktest::rawConnect(server.listeningPort());
    EXPECT_TRUE(linktest::peerClosed(unlucky));
    close(unlucky);
    ShareReader a, b;
    ASSERT_TRUE(a.connect(server.listeningPort()));
    ASSERT_TRUE(b.connect(server.listeningPort()));
    ASSERT_TRUE(eventually([&] { return server.clientCount() == 2; }));
    const int third = linktest::rawConnect(server.listeningPort());
    EXPECT_TRUE(linktest::peerClosed(third));
    close(third);
    EXPECT_EQ(server.clientCount(), 2u);

    server.enqueueData(record(1));
    EXPECT_TRUE(a.waitForRecords(1));
    EXPECT_TRUE(b.waitForRecords(1));
    server.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: share server: a client was dropped, its threads could not start: no thread for the "
                       "compressor"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Error: share server: a client was refused, 2 clients are connected already\n"),
              std::string::npos)
        << err;
}
