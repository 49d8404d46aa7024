/*
 * Runs the serial input against pseudo-terminals: bytes written to the terminal's master side must
 * come out as whole records in a sink and in the store, and data sent must arrive there as a type
 * byte followed by its payload. One group of tests drives a single connection over a fixed list of
 * nodes, the other a client that builds its connections from what a replaceable scanner reports.
 * Reading happens on another thread, so the tests wait for an open count, an open state or a
 * record count before they take a step that depends on it.
 */
#include <gtest/gtest.h>

#include <termios.h>

#include <mutex>

#include "DataManager.h"
#include "RecordTestSupport.h"
#include "USBClient.h"
#include "USBConnection.h"

using namespace recordtest;

namespace {

// Written in upper case because it also serves as the lookup key after a scan, where "10c4"/"ea60"
// is grouped under this form.
const std::pair<std::string, std::string> kIds{"10C4", "EA60"};

// Member order matters: the connection holds pointers to the store and sink and takes the
// terminal's path, so it is declared last and destroyed first.
struct ConnectionFixture : ::testing::Test {
    ScratchFolder dbc;
    DataManager store{dbc.path.string()};
    Pty pty;
    CollectingSink sink;
    // A node that does not open comes first: the connection goes on to the next one.
    USBConnection connection{&store, kIds, {"/nonexistent/ttyUSB9", pty.path}};
    void SetUp() override
    {
        connection.addOutboundConnectionHandler(&sink);
        connection.enable();
        connection.spawnHandler();
        // The count is 1 although the list has two nodes, so a failed open is not counted. Later
        // tests rely on this start and wait for 2 to see a reopening.
        ASSERT_TRUE(eventually([&] { return connection.getOpenCount() == 1; }));
    }
    void TearDown() override { connection.stop(); }
};

TEST_F(ConnectionFixture, LineIsSetUpRawAt115200)
{
    // Line settings belong to the terminal and not to one descriptor, so a second open of the node
    // reads back what the connection has set. O_NOCTTY keeps the terminal from becoming the test's
    // controlling terminal.
    const int fd = ::open(pty.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tty{};
    ASSERT_EQ(tcgetattr(fd, &tty), 0);
    ::close(fd);
    EXPECT_EQ(cfgetispeed(&tty), B115200);
    EXPECT_EQ(cfgetospeed(&tty), B115200);
    // The mask keeps the size, parity, stop-bit and flow-control flags; only CS8 may remain,
    // meaning eight data bits, no parity, one stop bit and no RTS/CTS.
    EXPECT_EQ(tty.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO | ECHOE | ISIG), 0u);
    EXPECT_EQ(tty.c_oflag & OPOST, 0u);
    // VMIN 0 with VTIME 1 lets a read return without data after a tenth of a second, so a reader
    // is not held forever by a quiet line.
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 1);
}

TEST_F(ConnectionFixture, MergedAndSplitRecordsArriveWhole)
{
    // Three records go out in a single write, so the reader has to find the borders from the
    // lengths. The last payload is carriage return and line feed, bytes that a line left in cooked
    // mode could translate or take as a line end.
    const std::vector<Bytes> merged{record(1, 0x101, 10, {1, 2, 3, 4, 5, 6, 7, 8}), record(2, 0x202, 11, {}),
                                    record(3, 0x303, 12, {0x0D, 0x0A})};
    ASSERT_TRUE(pty.write(concat(merged)));
    const Bytes split = record(1, 0x104, 13, {9, 8, 7, 6, 5, 4, 3, 2});
    // One write per byte: the reader can get the header and the payload in pieces and has to keep
    // the partial record between reads.
    for (uint8_t b : split)
        ASSERT_TRUE(pty.write({b}));
    ASSERT_TRUE(sink.waitForCount(4));
    const auto got = sink.records();
    EXPECT_EQ(got[0], merged[0]);
    EXPECT_EQ(got[1], merged[1]); // length 0: the 8-byte header alone
    EXPECT_EQ(got[2], merged[2]);
    EXPECT_EQ(got[3], split);
    // The store is fed alongside the sink. The keys leave the other fields at zero, yet they match
    // a record that carried eight bytes.
    const auto unknown = store.getUnknownMessages();
    EXPECT_EQ(unknown.count(PacketHeader{2, 0, 0x202, 0}), 1u);
    EXPECT_EQ(unknown.count(PacketHeader{1, 0, 0x104, 0}), 1u);
}

TEST_F(ConnectionFixture, LengthOverEightReopensAndPassesNothingOfIt)
{
    Bytes bad = record(1, 0x666, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(pty.write(bad));
    // The good record is written only after the second open, so that it cannot be discarded along
    // with the rest of the bad one.
    ASSERT_TRUE(eventually([&] { return connection.getOpenCount() == 2; }));
    const Bytes good = record(1, 0x105, 2, {5});
    ASSERT_TRUE(pty.write(good));
    ASSERT_TRUE(sink.waitForCount(1));
    EXPECT_EQ(sink.records(), std::vector<Bytes>{good});
    EXPECT_EQ(store.getUnknownMessages().count(PacketHeader{1, 0, 0x666, 0}), 0u);
}

TEST_F(ConnectionFixture, DisabledConnectionReadsAndDrops)
{
    connection.disable();
    // The bad record behind it makes the connection reopen, which shows that it has read past the
    // dropped one before it is enabled again.
    ASSERT_TRUE(pty.write(concat({record(1, 0x107, 1, {7}), record(1, 0x666, 1, Bytes(9))})));
    ASSERT_TRUE(eventually([&] { return connection.getOpenCount() == 2; }));
    connection.enable();
    const Bytes good = record(1, 0x108, 2, {8});
    ASSERT_TRUE(pty.write(good));
    ASSERT_TRUE(sink.waitForCount(1));
    EXPECT_EQ(sink.records(), std::vector<Bytes>{good});
    // While disabled, a record is kept from the store as well as from the sink.
    EXPECT_EQ(store.getUnknownMessages().count(PacketHeader{1, 0, 0x107, 0}), 0u);
}

// The two calls that must write nothing stand between two that write, so a stray byte from them
// would shift the five expected ones: 05 2D 2D from the first call, then 04 2D from the last,
// where 0x104 is cut to 0x04.
TEST_F(ConnectionFixture, SendWritesTypeByteAndPayloadInOneMessage)
{
    const uint8_t payload[] = {0x2D, 0x2D};
    connection.sendData(payload, 2, KELM_FLASH_DOWNLOAD);
    connection.sendData(payload, 0, KELM_CANDATA);                         // nothing
    connection.sendData(nullptr, 2, KELM_CANDATA);                         // nothing
    connection.sendData(payload, 1, static_cast<Kelm_MessageType>(0x104)); // low byte of the type
    EXPECT_EQ(pty.read(5), (Bytes{0x05, 0x2D, 0x2D, 0x04, 0x2D}));
}

TEST_F(ConnectionFixture, SendFromAnotherThreadWhileTheDeviceReopens)
{
    // Writes race with the device thread closing and reopening the node (each bad record closes it);
    // a write must only ever reach the open node, never a closed or reused descriptor.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const uint8_t payload[] = {0x11};
        while (!done.load())
            connection.sendData(payload, 1, KELM_CANDATA);
    });
    // Empties the master side, since a full terminal buffer would hold up the sender. The 20 ms
    // poll limit lets the loop notice the end even when nothing arrives.
    std::thread drain([&] {
        uint8_t buf[4096];
        while (!done.load()) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 20) == 1 && ::read(pty.master, buf, sizeof buf) < 0)
                break;
        }
    });
    // Failure is kept in a flag instead of asserted on the spot: a fatal assertion would return
    // with both threads still joinable, and destroying them would terminate the program.
    bool reopened = true;
    // Ten reopenings: the fixture's own open is number 1, so the counts awaited run from 2 to 11.
    for (uint64_t n = 2; n < 12 && reopened; ++n)
        reopened = pty.write(record(1, 0x666, 1, Bytes(9))) &&
                   eventually([&] { return connection.getOpenCount() >= n; });
    done = true;
    sender.join();
    drain.join();
    EXPECT_TRUE(reopened);
    EXPECT_TRUE(sink.records().empty());
}

// A udev stand-in whose list the test changes between scans.
class FakeScanner : public SerialDeviceScanner {
public:
    struct State {
        std::mutex mutex;
        // An empty list is a scan that succeeded and found no device; nullopt is a scan that
        // failed. The client must treat the two differently.
        std::optional<std::vector<SerialDeviceEntry>> entries = std::vector<SerialDeviceEntry>{};
    };
    explicit FakeScanner(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::optional<std::vector<SerialDeviceEntry>> scan() override
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->entries;
    }

private:
    std::shared_ptr<State> state;
};

// The test keeps its own share of the scanner's state, as the scanner itself is moved into the
// client. The sink is declared after the client and so destroyed before it, which is why TearDown
// stops the client first.
struct ClientFixture : ::testing::Test {
    ScratchFolder dbc;
    DataManager store{dbc.path.string()};
    std::shared_ptr<FakeScanner::State> devices = std::make_shared<FakeScanner::State>();
    USBClient client{&store, std::make_unique<FakeScanner>(devices)};
    CollectingSink sink;
    void set(std::optional<std::vector<SerialDeviceEntry>> entries)
    {
        std::lock_guard<std::mutex> lock(devices->mutex);
        devices->entries = std::move(entries);
    }
    void TearDown() override { client.stop(); }
};

TEST_F(ClientFixture, AcceptsReceiverIds)
{
    // Case is ignored, but length and blanks count for 10C4. For 1925 the product is compared as
    // text: "12345" lies between "0000" and "FFFF" because '1' sorts between '0' and 'F'.
    struct Case {
        std::string vendor, product;
        bool accepted;
    } cases[] = {
        {"10C4", "EA60", true},  {"10c4", "ea60", true},  {"1925", "0000", true},
        {"1925", "FFFF", true},  {"1925", "12345", true}, // string order only
        {"0403", "6001", false}, {"10C4", "", false},     {"10C4 ", "EA60", false},
        {"10C", "EA60", false},  {"10C4", "G000", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client.isInRange({c.vendor, c.product}), c.accepted) << c.vendor << ":" << c.product;
}

TEST_F(ClientFixture, ScanGroupsNodesPerIdPairAndKeepsStateWhenScanFails)
{
    set(std::vector<SerialDeviceEntry>{{"10c4", "ea60", "/dev/null-a"},
                                       {"0403", "6001", "/dev/null-b"},
                                       {"10C4", "EA60", "/dev/null-c"},
                                       {"1925", "0101", "/dev/null-d"}});
    // The first scan is finished when this returns, so the sets are checked without waiting.
    client.spawnHandler();
    const std::set<USBClient::Ids> expected{{"10C4", "EA60"}, {"1925", "0101"}};
    EXPECT_EQ(client.getVidPidSet(), expected);
    // Both spellings of the pair share one entry, and its nodes keep the order of the scan.
    EXPECT_EQ(client.getDeviceNodes(kIds), (std::vector<std::string>{"/dev/null-a", "/dev/null-c"}));
    EXPECT_FALSE(client.isOpen()); // none of the nodes opens

    set(std::nullopt);
    // The failed scan must leave the pairs as they were; the empty one after it clears them.
    client.updateDevices();
    EXPECT_EQ(client.getVidPidSet(), expected);
    set(std::vector<SerialDeviceEntry>{});
    client.updateDevices();
    EXPECT_TRUE(client.getVidPidSet().empty());
}

TEST_F(ClientFixture, HangUpRescanAndReplug)
{
    Pty first;
    set(std::vector<SerialDeviceEntry>{{"10C4", "EA60", first.path}});
    client.spawnHandler();
    client.addOutboundConnectionHandler(&sink); // attached after the scan: reaches the connection too
    client.enable();
    ASSERT_TRUE(eventually([&] { return client.isOpen(); }));
    const Bytes a = record(1, 0x201, 1, {1});
    ASSERT_TRUE(first.write(a));
    ASSERT_TRUE(sink.waitForCount(1));

    const uint8_t payload[] = {0x2D};
    client.sendData(payload, 1, KELM_CANDATA_NO_ACK);
    EXPECT_EQ(first.read(2), (Bytes{0x04, 0x2D}));

    // The receiver goes away: the line hangs up and its node disappears.
    first.hangUp();
    ASSERT_TRUE(eventually([&] { return !client.isOpen(); }));

    // It comes back under another node before the scan notices: the node list follows.
    Pty second;
    set(std::vector<SerialDeviceEntry>{{"10C4", "EA60", second.path}});
    // The pair is still listed, so its connection stays and only gets the new node. It is still
    // enabled too: the next record arrives without another call to enable.
    client.updateDevices();
    ASSERT_TRUE(eventually([&] { return client.isOpen(); }));
    const Bytes b = record(1, 0x202, 2, {2});
    ASSERT_TRUE(second.write(b));
    ASSERT_TRUE(sink.waitForCount(2));

    // Unplugged and seen by a scan: the connection is stopped and removed.
    second.hangUp();
    set(std::vector<SerialDeviceEntry>{});
    client.updateDevices();
    EXPECT_TRUE(client.getVidPidSet().empty());
    EXPECT_FALSE(client.isOpen());

    // Plugged back: a new connection, disabled until the input is enabled again.
    Pty third;
    set(std::vector<SerialDeviceEntry>{{"10C4", "EA60", third.path}});
    client.updateDevices();
    client.enable();
    ASSERT_TRUE(eventually([&] { return client.isOpen(); }));
    const Bytes c = record(1, 0x203, 3, {3});
    ASSERT_TRUE(third.write(c));
    ASSERT_TRUE(sink.waitForCount(3));
    // The sink was attached once, before the connection was replaced, and still gets the third
    // record: the client hands its handlers on to new connections.
    EXPECT_EQ(sink.records(), (std::vector<Bytes>{a, b, c}));
    const auto unknown = store.getUnknownMessages();
    EXPECT_EQ(unknown.count(PacketHeader{1, 0, 0x203, 0}), 1u);
}

} // namespace
