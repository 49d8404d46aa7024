/*
 * Runs a SocketClient against real loopback listeners and checks what comes out at its sinks, its
 * store and the server's end of the link. Client wires up the client under test, a listener
 * accepts its connection, and ServerEnd wraps the accepted socket to send packets and record what
 * the client sends. The client works on its own threads, so the tests poll with a deadline before
 * they check a result. The tests cover filtering of malformed input, retry and reconnect, a change
 * of address, and stopping in the middle of a connect.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "DataManager.h"
#include "ShareTestSupport.h"
#include "SocketClient.h"

using namespace sharetest;
using linktest::FullAcceptQueue;
using linktest::Listener;

namespace {

// A listener on a chosen loopback address, so that two servers can share one port.
struct AddressListener {
    // Stays -1 when bind or listen failed, which tests check before they rely on the listener.
    int fd = -1;
    // Port 0 lets the kernel choose a free port, which the caller then reads back with
    // getsockname.
    AddressListener(const char* address, uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets bind succeed on a port that still has old connections winding down.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~AddressListener()
    {
        if (fd >= 0)
            close(fd);
    }
    // Returns -1 when no client connects in time, otherwise a descriptor the caller owns and
    // normally hands to a ServerEnd.
    int accept(std::chrono::milliseconds within = linktest::kDeadline) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(within.count())) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// The server end of the client's connection, answering its pings.
struct ServerEnd {
    // Declared before the link so that it outlives it: members are destroyed in reverse order, and
    // the link reports to the recorder.
    linktest::Recorder recorder;
    std::unique_ptr<SocketConnection> link;
    explicit ServerEnd(int socket) : link(std::make_unique<SocketConnection>(socket))
    {
        // Attached before start, so that nothing arriving early is missed.
        recorder.attach(*link);
        link->start();
    }
    void send(uint8_t type, const Bytes& payload)
    {
        link->sendPacket(Packet{static_cast<Kelm_MessageType>(type), payload});
    }
};

Bytes deflate(const Bytes& raw)
{
    // compressBound gives the worst-case size. compress2 takes that room in n and leaves the
    // length used there, to which the buffer is then cut.
    Bytes out(compressBound(raw.size()));
    uLongf n = out.size();
    compress2(out.data(), &n, raw.data(), raw.size(), 9);
    out.resize(n);
    return out;
}

// Records follow each other with no separator; the length byte in each header tells where the next
// one begins.
Bytes join(const std::vector<Bytes>& records)
{
    Bytes all;
    for (const Bytes& r : records)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

// A client with two sinks, pointed at a listener on 127.0.0.1.
struct Client {
    // Declared before the client, so the sinks still exist while it is stopped and destroyed.
    CaptureSink first, second;
    SocketClient client;
    // Sets no address, so the client stays disabled until the test calls setRemoteSocketServerIp.
    explicit Client(DataManager* store, const std::string& port) : client(store)
    {
        client.addOutboundConnectionHandler(&first);
        client.addOutboundConnectionHandler(&second);
        client.setPort(port);
        client.spawnHandler();
    }
    ~Client() { client.stop(); }
};

struct TempFolder {
    std::filesystem::path path;
    TempFolder()
    {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_client_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(SocketClient, RecordsReachTheStoreAndEverySinkInArrivalOrder)
{
    TempFolder dbc; // no DBC: every message stays an unknown one
    DataManager store(dbc.path.string());
    Listener listener;
    Client c(&store, listener.service());
    c.client.setRemoteSocketServerIp("127.0.0.1");
    ServerEnd server(listener.accept());
    ASSERT_TRUE(eventually([&] { return c.client.isOpen(); }));

    Bytes shortRecord = record(1, 3);
    Bytes cutShort = record(99);
    cutShort.pop_back();
    Bytes tail = record(98);
    tail.resize(6); // a fragment shorter than a header ends the batch
    Bytes cutRecord = record(97);
    cutRecord.resize(12); // a record cut short ends the batch
    // One byte more than a batch may hold once inflated, though the zeros compress to very little.
    Bytes tooLong = deflate(Bytes(RecordBatch::kCapacity + 1, 0));

    server.send(KELM_DATA, record(0));
    server.send(KELM_DATA, shortRecord);
    server.send(KELM_DATA, cutShort); // length byte says 8, 7 arrive: dropped
    server.send(KELM_DATA, Bytes{1, 2});
    // A record may carry 64 data bytes but not 65: record 96 is skipped alone and record 4 after
    // it still arrives.
    server.send(KELM_COMPRESSED_DATA, deflate(join({record(2), record(3, 64), record(96, 65), record(4), tail})));
    server.send(KELM_COMPRESSED_DATA, deflate(join({record(5), cutRecord})));
    server.send(KELM_COMPRESSED_DATA, tooLong);              // inflates past 14400 bytes: dropped whole
    server.send(KELM_COMPRESSED_DATA, Bytes{0x78, 0x9c, 1}); // damaged stream
    server.send(KELM_COMPRESSED_DATA, {});
    // The payload is a well-formed record, so only the packet type keeps it from the sinks.
    for (uint8_t type : {3, 4, 5, 7})
        server.send(type, record(95));
    server.send(KELM_DATA, record(6));

    const std::vector<Bytes> expected = {record(0), shortRecord, record(2), record(3, 64),
                                         record(4), record(5),   record(6)};
    // Record 6 was sent last and order is kept, so once it is in, everything before it has been
    // handled. A bad record let through would make the comparison below fail.
    ASSERT_TRUE(eventually([&] { return c.first.count() >= expected.size(); }));
    EXPECT_EQ(c.first.snapshot(), expected);
    EXPECT_EQ(c.second.snapshot(), expected);
    EXPECT_EQ(c.client.malformedRecords(), 2u);

    // The store saw every record: one unknown message per identifier, its clock at the newest record.
    const auto unknown = store.getUnknownMessages();
    std::set<uint16_t> ids;
    for (const auto& [header, message] : unknown)
        ids.insert(header.id);
    std::set<uint16_t> expectedIds;
    for (const Bytes& r : expected)
        expectedIds.insert(PacketHeader::fromBytes(r.data()).id);
    // Records 96 to 99 share identifiers with good ones (96 % 16 = 0, as for record 0), so this
    // set alone would not reveal them.
    EXPECT_EQ(ids, expectedIds);
    // Record 6 carries time 6 ms, which the store gives in seconds.
    EXPECT_FLOAT_EQ(store.getTime(), 0.006f);
}

TEST(SocketClient, ConnectsRetriesAndReconnectsAfterADrop)
{
    // The probe closes when the lambda returns, which leaves a port number that was just free and
    // has no listener.
    const uint16_t port = [] {
        Listener probe;
        return probe.port;
    }();
    Client c(nullptr, std::to_string(port));
    c.client.setRemoteSocketServerIp("127.0.0.1"); // nothing listens yet
    ASSERT_TRUE(eventually([&] { return c.client.connectAttempts() >= 1; }));
    const auto firstAttempt = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return c.client.connectAttempts() >= 3; }));
    // Two pauses lie between the first and third attempts. The 50 ms allow for the clock being
    // read only after polling has noticed the first attempt.
    EXPECT_GE(std::chrono::steady_clock::now() - firstAttempt, 2 * SocketClient::kReconnectPause - 50ms);
    EXPECT_FALSE(c.client.isOpen());

    AddressListener listener("127.0.0.1", port);
    ASSERT_GE(listener.fd, 0);
    // Held by pointer so that the test can drop the connection midway while the listener stays
    // open for the reconnect.
    auto server = std::make_unique<ServerEnd>(listener.accept());
    ASSERT_TRUE(eventually([&] { return c.client.isOpen(); }));
    server->send(KELM_DATA, record(1));
    ASSERT_TRUE(eventually([&] { return c.first.count() == 1; }));

    uint8_t message[] = {0xAB, 0xCD};
    c.client.sendData(message, sizeof message, KELM_CANDATA_NO_ACK);
    ASSERT_TRUE(server->recorder.waitForPackets(1));
    {
        // The link's thread fills the recorder, so its packets are read under its mutex.
        std::lock_guard<std::mutex> lock(server->recorder.mutex);
        EXPECT_EQ(server->recorder.packets[0].type, KELM_CANDATA_NO_ACK);
        EXPECT_EQ(server->recorder.packets[0].payload, (Bytes{0xAB, 0xCD}));
    }

    server.reset(); // the server goes away: the client notices and connects again
    ASSERT_TRUE(eventually([&] { return !c.client.isOpen(); }));
    c.client.sendData(message, sizeof message, KELM_CANDATA); // no link: dropped quietly
    ServerEnd again(listener.accept());
    ASSERT_TRUE(eventually([&] { return c.client.isOpen(); }));
    again.send(KELM_DATA, record(2));
    // The sink still holds record 1 from before the drop, hence two.
    ASSERT_TRUE(eventually([&] { return c.first.count() == 2; }));

    c.client.disable(); // closes the link at once
    EXPECT_TRUE(again.recorder.waitForDisconnect());
    EXPECT_TRUE(eventually([&] { return !c.client.isOpen(); }));
}

TEST(SocketClient, NewAddressReplacesTheConnectionAndEnablesTheClient)
{
    AddressListener one("127.0.0.1", 0);
    ASSERT_GE(one.fd, 0);
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(one.fd, reinterpret_cast<sockaddr*>(&a), &n);
    const uint16_t port = ntohs(a.sin_port);
    // Both listeners can use one port because each binds its own address, so only the address
    // tells the servers apart.
    AddressListener two("127.0.0.2", port);
    if (two.fd < 0)
        GTEST_SKIP() << "127.0.0.2 is not a loopback address here";

    Client c(nullptr, std::to_string(port));
    EXPECT_FALSE(c.client.isEnabled());
    c.client.setRemoteSocketServerIp("127.0.0.1"); // also enables the disabled client
    EXPECT_TRUE(c.client.isEnabled());
    EXPECT_EQ(c.client.getRemoteIp(), "127.0.0.1");
    ServerEnd first(one.accept());
    ASSERT_TRUE(eventually([&] { return c.client.isOpen(); }));

    c.client.setRemoteSocketServerIp("127.0.0.2");
    EXPECT_TRUE(first.recorder.waitForDisconnect()) << "the old connection is closed";
    ServerEnd second(two.accept());
    ASSERT_TRUE(second.link->isConnected());
    second.send(KELM_DATA, record(1));
    ASSERT_TRUE(eventually([&] { return c.first.count() == 1; }));
}

TEST(SocketClient, NewAddressEndsAnAttemptOnTheOldOneThatNeverCompletes)
{
    FullAcceptQueue old;
    AddressListener two("127.0.0.2", old.listener.port);
    if (two.fd < 0)
        GTEST_SKIP() << "127.0.0.2 is not a loopback address here";

    Client c(nullptr, old.listener.service());
    c.client.setRemoteSocketServerIp("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return c.client.connectAttempts() >= 1; }));
    // An open link means the full queue did not hold the connect back, so there is no pending
    // attempt to test.
    if (c.client.isOpen())
        GTEST_SKIP() << "this network stack answers connects beyond the accept queue";

    c.client.setRemoteSocketServerIp("127.0.0.2");
    // The new listener gets a connection only if the client gives up the pending connect;
    // otherwise accept times out with -1.
    const int fd = two.accept();
    ASSERT_GE(fd, 0) << "the client is still waiting for the old address";
    ServerEnd server(fd);
    ASSERT_TRUE(eventually([&] { return c.client.isOpen(); }));
    server.send(KELM_DATA, record(1));
    ASSERT_TRUE(eventually([&] { return c.first.count() == 1; }));
}

TEST(SocketClient, StopEndsAnAttemptThatDisableLeavesRunning)
{
    FullAcceptQueue full;
    {
        SocketClient client;
        client.setPort(full.listener.service());
        client.spawnHandler();
        client.setRemoteSocketServerIp("127.0.0.1");
        // The attempt must be under way before disable, or there would be nothing for stop to
        // interrupt.
        ASSERT_TRUE(eventually([&] { return client.connectAttempts() >= 1; }));
        client.disable();
        EXPECT_EQ(client.connectAttempts(), 1u);
        if (client.isOpen())
            GTEST_SKIP() << "this network stack answers connects beyond the accept queue";
        const auto asked = std::chrono::steady_clock::now();
        client.stop();
        // The bound is far below the time a connect to an unresponsive peer normally takes to
        // fail, so passing means stop interrupted it.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "stop cuts the attempt short";
    }
}
