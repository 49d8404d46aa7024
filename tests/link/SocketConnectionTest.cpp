#include <gtest/gtest.h>

#include <netdb.h>
#include <signal.h>

#include <memory>
#include <thread>

#include "LinkTestSupport.h"
#include "SocketConnection.h"

using namespace linktest;

namespace {

// A link connected to the listener, and the raw socket that the listener accepted for it.
struct LinkToRawPeer {
    Listener listener;
    Recorder recorder;
    std::unique_ptr<SocketConnection> link = std::make_unique<SocketConnection>();
    int peer = -1;
    LinkToRawPeer()
    {
        recorder.attach(*link);
        EXPECT_TRUE(link->connectAndStart("127.0.0.1", listener.service(), {}));
        peer = listener.accept();
        EXPECT_GE(peer, 0);
    }
    ~LinkToRawPeer()
    {
        link.reset();
        if (peer >= 0)
            close(peer);
    }
};

// Two links of the record protocol talking to each other: one connected, one around the accepted socket.
struct LinkPair {
    Listener listener;
    Recorder connectingSide, acceptingSide;
    std::unique_ptr<SocketConnection> connecting = std::make_unique<SocketConnection>();
    std::unique_ptr<SocketConnection> accepting;
    LinkPair()
    {
        connectingSide.attach(*connecting);
        EXPECT_TRUE(connecting->connectAndStart("127.0.0.1", listener.service(), {}));
        accepting = std::make_unique<SocketConnection>(listener.accept());
        acceptingSide.attach(*accepting);
        accepting->start();
    }
};


} // namespace

TEST(SocketConnection, FramesArriveWholeAndInOrderWhateverTheSplit)
{
    const Bytes stream = [] {
        Bytes s;
        for (const Bytes& f : {frame(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), frame(255, {}),
                               frame(7, {}), frame(2, Bytes(5000, 0x33)), frame(3, {0xEE})})
            s.insert(s.end(), f.begin(), f.end());
        return s;
    }();
    for (bool byteByByte : {true, false}) {
        LinkToRawPeer t;
        if (byteByByte) {
            for (uint8_t b : stream)
                ASSERT_TRUE(writeAll(t.peer, {b}));
        } else {
            ASSERT_TRUE(writeAll(t.peer, stream));
        }
        ASSERT_TRUE(t.recorder.waitForPackets(4)) << byteByByte;
        std::lock_guard<std::mutex> lock(t.recorder.mutex);
        ASSERT_EQ(t.recorder.packets.size(), 4u) << "the ping reaches no callback";
        EXPECT_EQ(t.recorder.packets[0].type, 1);
        EXPECT_EQ(t.recorder.packets[0].payload.size(), 16u);
        EXPECT_EQ(t.recorder.packets[1].type, 7);
        EXPECT_TRUE(t.recorder.packets[1].payload.empty());
        EXPECT_EQ(t.recorder.packets[2].payload, Bytes(5000, 0x33));
        EXPECT_EQ(t.recorder.packets[3].type, 3);
        EXPECT_EQ(t.recorder.packets[3].payload, Bytes{0xEE});
    }
}

TEST(SocketConnection, EveryPayloadLengthCrossesBothWays)
{
    const size_t lengths[] = {0, 1, 2, 3, 8, 255, 256, 0, 4095, 4096, 4097, 65535, 0, 72};
    LinkPair pair;
    for (SocketConnection* from : {pair.connecting.get(), pair.accepting.get()}) {
        Recorder& to = from == pair.connecting.get() ? pair.acceptingSide : pair.connectingSide;
        uint8_t type = 0;
        for (size_t n : lengths) {
            Bytes payload(n);
            for (size_t i = 0; i < n; ++i)
                payload[i] = static_cast<uint8_t>(i * 31 + n);
            from->sendPacket(Packet{static_cast<Kelm_MessageType>(type++), payload});
            // A payload that does not fit the length field must not go out as a corrupt frame.
            if (n == 65535)
                from->sendPacket(Packet{KELM_DATA, Bytes(65536, 1)});
        }
        ASSERT_TRUE(to.waitForPackets(std::size(lengths)));
        std::lock_guard<std::mutex> lock(to.mutex);
        ASSERT_EQ(to.packets.size(), std::size(lengths));
        for (size_t k = 0; k < std::size(lengths); ++k) {
            EXPECT_EQ(to.packets[k].type, k) << k;
            ASSERT_EQ(to.packets[k].payload.size(), lengths[k]) << k;
            for (size_t i = 0; i < lengths[k]; ++i)
                ASSERT_EQ(to.packets[k].payload[i], static_cast<uint8_t>(i * 31 + lengths[k])) << k << "@" << i;
        }
    }
    EXPECT_EQ(pair.connectingSide.disconnectCount(), 0);
    EXPECT_EQ(pair.acceptingSide.disconnectCount(), 0);
}

TEST(SocketConnection, LinksThatPingEachOtherStayUp)
{
    // A wide margin between period and time-out, so a loaded machine does not drop a healthy link.
    ScopedTiming timing(20ms, 400ms);
    LinkPair pair;
    // Several ping time-outs pass; both sides keep each other alive without any data.
    EXPECT_FALSE(pair.connectingSide.waitForDisconnect(1300ms));
    EXPECT_EQ(pair.acceptingSide.disconnectCount(), 0);
    EXPECT_TRUE(pair.connecting->isConnected());
    EXPECT_TRUE(pair.accepting->isConnected());
}

TEST(SocketConnection, PeerThatSendsDataButNoPingsIsDropped)
{
    // Room for many checks before the time-out, so a health thread that a loaded machine keeps waiting
    // still gets its two pings out first.
    ScopedTiming timing(20ms, 1000ms);
    const auto start = std::chrono::steady_clock::now();
    LinkToRawPeer t;
    ASSERT_TRUE(writeAll(t.peer, frame(1, Bytes(16, 1))));
    // The link pings its silent peer on every check until it gives up.
    EXPECT_EQ(readBytes(t.peer, 6), (Bytes{0xFF, 0, 0, 0xFF, 0, 0}));
    ASSERT_TRUE(t.recorder.waitForDisconnect());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_FALSE(t.link->isConnected());
    EXPECT_TRUE(peerClosed(t.peer));
    EXPECT_EQ(t.recorder.disconnectCount(), 1);
    std::lock_guard<std::mutex> lock(t.recorder.mutex);
    EXPECT_EQ(t.recorder.packets.size(), 1u);
}

TEST(SocketConnection, PeerResetWhileSendingTakesLinkDownOnceWithoutSigpipe)
{
    // The default disposition would end this test process if a send raised SIGPIPE.
    auto previous = signal(SIGPIPE, SIG_DFL);
    {
        LinkToRawPeer t;
        const Packet big{KELM_DATA, Bytes(60000, 0x42)};
        for (int i = 0; i < 50; ++i)
            t.link->sendPacket(big);
        ASSERT_FALSE(readBytes(t.peer, 1000).empty());
        linger hard{1, 0};
        setsockopt(t.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(t.peer); // reset: the receiver and the sender may both fail at once
        t.peer = -1;
        // Keep the sender busy until it runs into the reset.
        for (int i = 0; i < 200 && t.link->isConnected(); ++i)
            t.link->sendPacket(big);
        ASSERT_TRUE(t.recorder.waitForDisconnect());
        t.link->sendPacket(big); // a link that is down drops what it is given
        t.link->stop();
        EXPECT_EQ(t.recorder.disconnectCount(), 1);
    }
    signal(SIGPIPE, previous);
}

TEST(SocketConnection, ConcurrentDisconnectionsCallTheCallbackOnce)
{
    LinkToRawPeer t;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { t.link->triggerDisconnection(); });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(peerClosed(t.peer)) << "the socket is shut down at once";
    EXPECT_FALSE(t.link->isConnected());
    t.link->stop();
    EXPECT_EQ(t.recorder.disconnectCount(), 1);
}

TEST(SocketConnection, StopFromEveryState)
{
    { // Idle: never connected
        SocketConnection idle;
        idle.sendPacket(Packet{KELM_DATA, {1}});
        idle.stop();
        idle.stop();
        idle.start(); // no socket: nothing starts
        EXPECT_FALSE(idle.isConnected());
    }
    { // an accepted socket that never started is closed by stop
        Listener l;
        int raw = rawConnect(l.port);
        {
            SocketConnection accepted(l.accept());
            EXPECT_FALSE(accepted.isConnected());
            accepted.stop();
            EXPECT_TRUE(peerClosed(raw));
        }
        close(raw);
    }
    { // Up: stop closes the connection without reporting a disconnection
        LinkToRawPeer t;
        t.link->stop();
        EXPECT_TRUE(peerClosed(t.peer));
        EXPECT_FALSE(t.link->isConnected());
        t.link->sendPacket(Packet{KELM_DATA, {1}});
        t.link->start(); // a link serves one connection only
        EXPECT_FALSE(t.link->isConnected());
        EXPECT_EQ(t.recorder.disconnectCount(), 0);
    }
    { // Down: the peer left, the threads ended on their own; stop joins them
        LinkToRawPeer t;
        close(t.peer);
        t.peer = -1;
        ASSERT_TRUE(t.recorder.waitForDisconnect());
        t.link->stop();
        t.link->stop();
        EXPECT_EQ(t.recorder.disconnectCount(), 1);
    }
    { // Up, destroyed without stop
        LinkToRawPeer t;
        t.link.reset();
        EXPECT_TRUE(peerClosed(t.peer));
        EXPECT_EQ(t.recorder.disconnectCount(), 0);
    }
    { // a link pair torn down from the accepting side: the connecting side notices
        LinkPair pair;
        pair.accepting->stop();
        EXPECT_TRUE(pair.connectingSide.waitForDisconnect());
        EXPECT_EQ(pair.acceptingSide.disconnectCount(), 0);
    }
}

TEST(SocketConnection, ConnectFailuresReturnFalse)
{
    std::string closedPort;
    {
        Listener l;
        closedPort = l.service();
    }
    SocketConnection refused;
    EXPECT_FALSE(refused.connectAndStart("127.0.0.1", closedPort, {}));
    EXPECT_FALSE(refused.isConnected());
    SocketConnection unresolved;
    EXPECT_FALSE(unresolved.connectAndStart("", closedPort, {}));

    Listener l;
    SocketConnection twice;
    ASSERT_TRUE(twice.connectAndStart("localhost", l.service(), {}));
    EXPECT_FALSE(twice.connectAndStart("127.0.0.1", l.service(), {})) << "one connection per link";
}

TEST(SocketConnection, AbortEndsAConnectThatNeverCompletes)
{
    int asked = 0;
    SocketConnection link;
    bool connected;
    {
        FullAcceptQueue full;
        connected = link.connectAndStart("127.0.0.1", full.listener.service(), [&] { return ++asked >= 3; });
    }
    if (connected)
        GTEST_SKIP() << "this network stack answers connects beyond the accept queue";
    EXPECT_EQ(asked, 3) << "abort is asked before every poll and ends the attempt";
}

TEST(SocketConnection, ConnectTriesEveryResolvedAddress)
{
    Listener l; // IPv4 only
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(l.port);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(l.port);
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_protocol = IPPROTO_TCP;
    second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
    second.ai_addrlen = sizeof v4;
    addrinfo first = second;
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
    first.ai_addrlen = sizeof v6;
    first.ai_next = &second;
    // Like a name that resolves to ::1 first while the server listens on IPv4 only.
    const int fd = SocketConnection::connectToAny(&first, {});
    ASSERT_GE(fd, 0);
    const int accepted = l.accept();
    EXPECT_GE(accepted, 0);
    close(accepted);
    close(fd);
    EXPECT_EQ(SocketConnection::connectToAny(&first, [] { return true; }), -1) << "abort before any attempt";
}

TEST(SocketConnection, PeerThatStopsReadingIsTakenDownAfterTheSendTimeout)
{
    constexpr auto sendTimeout = 500ms;
    ScopedSendTiming timing(sendTimeout);
    LinkToRawPeer t;
    stopReading(t.peer);
    testing::internal::CaptureStderr();
    const Packet big{KELM_DATA, Bytes(60000, 0x42)};
    // More than the kernel's buffers of both ends hold, so a write stalls. No write stalls before the first frame
    // is queued, so the link must stay up for at least the time-out from then on.
    const auto firstQueued = std::chrono::steady_clock::now();
    for (int i = 0; i < 150 && t.link->isConnected(); ++i)
        t.link->sendPacket(big);
    const bool down = t.recorder.waitForDisconnect();
    const auto upFor = std::chrono::steady_clock::now() - firstQueued;
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(down);
    EXPECT_GE(upFor, sendTimeout) << "taken down before the peer had read nothing for the time-out";
    EXPECT_FALSE(t.link->isConnected()) << "the link shows as down, so its owner reconnects";
    EXPECT_EQ(t.recorder.disconnectCount(), 1);
    EXPECT_NE(log.find("link 127.0.0.1:" + t.listener.service() +
                       ": the peer has read nothing for 500 ms; the link "
                       "is taken down"),
              std::string::npos)
        << log;
}

TEST(SocketConnection, AFullSendQueueDropsTheOldestFramesAndCountsThem)
{
    ScopedSendTiming timing(60s);
    LinkToRawPeer t;
    stopReading(t.peer);
    const Packet big{KELM_DATA, Bytes(60000, 0x42)};
    constexpr uint32_t bigs = 150, smalls = 3 * SocketConnection::kMaxQueuedPackets;
    for (uint32_t i = 0; i < bigs; ++i)
        t.link->sendPacket(big);
    for (uint32_t n = 0; n < smalls; ++n)
        t.link->sendPacket(Packet{KELM_DATA, {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}});
    EXPECT_LE(t.link->pendingPackets(), SocketConnection::kMaxQueuedPackets);
    const uint64_t dropped = t.link->droppedPackets();
    EXPECT_GT(dropped, 0u);
    EXPECT_TRUE(t.link->isConnected());

    // Once the peer reads again, what was kept arrives in order and ends with the newest frame.
    FrameReader reader{t.peer};
    Packet got;
    uint64_t arrived = 0;
    int64_t lastSmall = -1;
    while (lastSmall != int64_t{smalls} - 1) {
        ASSERT_TRUE(reader.next(got)) << "after " << arrived << " frames";
        ++arrived;
        const Bytes& payload = got.payload;
        if (payload.size() == 4) {
            const int64_t n = payload[0] | payload[1] << 8 | payload[2] << 16 | int64_t{payload[3]} << 24;
            EXPECT_GT(n, lastSmall);
            lastSmall = n;
        } else {
            EXPECT_EQ(lastSmall, -1) << "every large frame went before the small ones";
        }
    }
    EXPECT_EQ(arrived + dropped, uint64_t{bigs} + smalls) << "every frame either arrived or was counted";
    EXPECT_TRUE(t.link->isConnected());
}

TEST(SocketConnection, APeerThatReadsLosesNothingHoweverMuchPassesThrough)
{
    // Twice the queue's byte bound in all, in bursts the peer keeps up with: the bound counts what waits,
    // not what ever went through.
    LinkPair pair;
    const Packet big{KELM_DATA, Bytes(60000, 0x42)};
    const size_t bursts = 2 * SocketConnection::kMaxQueuedBytes / (50 * big.payload.size()) + 1;
    for (size_t b = 1; b <= bursts; ++b) {
        for (int i = 0; i < 50; ++i)
            pair.connecting->sendPacket(big);
        ASSERT_TRUE(pair.acceptingSide.waitForPackets(50 * b));
    }
    EXPECT_EQ(pair.connecting->droppedPackets(), 0u);
}

TEST(SocketConnection, FramesForTheCarThatCannotBeSentInTimeAreDroppedAndCounted)
{
    ScopedSendTiming timing(60s, 500ms);
    Listener listener;
    Recorder recorder;
    SocketConnection link;
    recorder.attach(link);
    link.keepSendBufferSmall();
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t reported = 0;
    link.setOnLateFramesDropped([&](uint64_t n) {
        std::lock_guard<std::mutex> lock(mutex);
        reported += n;
        changed.notify_all();
    });
    ASSERT_TRUE(link.connectAndStart("127.0.0.1", listener.service(), {}));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    stopReading(peer);
    testing::internal::CaptureStderr();

    // Twenty seconds of frames at one a millisecond, handed over while the peer reads nothing: the small buffers
    // take a few, the rest age in the queue and are dropped there, counted, while the peer still reads nothing.
    constexpr uint32_t sent = 20000;
    auto canFrame = [](uint32_t n) {
        return Packet{KELM_CANDATA, {1, 8, 0xA2, 0x01, 0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)}};
    };
    for (uint32_t n = 0; n < sent; ++n)
        link.sendFresh(canFrame(n));
    link.sendPacket(Packet{KELM_DATA, {0xEE}}); // no age bound: waits as long as it takes
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, kDeadline, [&] { return link.pendingPackets() <= 1; }));
    }
    const uint64_t dropped = link.droppedLateFrames();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GT(dropped, sent / 2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(reported, dropped);
    }
    const size_t line = log.find("link 127.0.0.1:" + listener.service() + ": ");
    EXPECT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find(" frames dropped that were not sent within 500 ms\n", line), std::string::npos) << log;

    // A frame queued now goes out as soon as the peer reads again, behind only what the small buffers held.
    link.sendFresh(canFrame(sent));
    FrameReader reader{peer};
    Packet p;
    uint64_t arrived = 0;
    int64_t last = -1;
    bool sawUnbounded = false;
    for (;;) {
        ASSERT_TRUE(reader.next(p)) << "after " << arrived << " frames";
        if (p.type == KELM_DATA) {
            sawUnbounded = true;
            continue;
        }
        ASSERT_EQ(p.payload.size(), 11u);
        const int64_t n = p.payload[8] | p.payload[9] << 8 | p.payload[10] << 16;
        EXPECT_GT(n, last) << "in order";
        last = n;
        if (n == sent)
            break;
        ++arrived;
    }
    EXPECT_TRUE(sawUnbounded);
    EXPECT_EQ(arrived + dropped, sent) << "every frame either arrived or was counted";
    // Only what the kernel's buffers held arrived late: the link's small one and the peer's (16 KB asked for, some
    // 2,500 frames of this size in all here), never the seconds of frames a growing buffer would take.
    EXPECT_LT(arrived, sent / 4);
    EXPECT_TRUE(link.isConnected());
    EXPECT_EQ(link.droppedPackets(), 0u);
    close(peer);
}
