/*
 * Runs the record_server program as a separate process and talks to it over loopback through a
 * SocketConnection. startServer launches it with a test's arguments, and connectTo reads the port
 * it reports and connects. In the streaming tests a Recorder collects the frames, recordsOf turns
 * them back into records, and expectRebasedTimes checks their timestamps. In the receiving test
 * the traffic runs the other way, and the server's summary line and exit status give the verdict.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "LinkTestSupport.h"
#include "ToolProcess.h"
#include "PacketHeader.h"
#include "RecordBatch.h"

using namespace linktest;

namespace {

// The record server serving one peer on a free port; it stops by itself after 30 s at the latest.
ToolProcess startServer(std::vector<std::string> args)
{
    // Port 0 lets the system pick a free port, which connectTo then learns from the server.
    args.insert(args.end(), {"--port", "0", "--once", "--timeout", "30"});
    return ToolProcess("record_server", args);
}

// Connects the link to the started server; what the link receives goes to the recorder, when there is one.
::testing::AssertionResult connectTo(ToolProcess& server, SocketConnection& link, Recorder* recorder = nullptr)
{
    const std::string port = server.listeningPort();
    if (port.empty())
        return ::testing::AssertionFailure() << "the record server reported no port";
    // Attached before connecting, since frames may arrive as soon as the connection stands.
    if (recorder)
        recorder->attach(link);
    if (!link.connectAndStart("127.0.0.1", port, {}))
        return ::testing::AssertionFailure() << "no connection to port " << port;
    return ::testing::AssertionSuccess();
}


// Flattens frames into records in arrival order: a data frame's payload is one record, a
// compressed frame may hold up to 200. Frames of other types are passed over, so callers compare
// the number of records themselves.
std::vector<Bytes> recordsOf(const std::vector<Packet>& packets)
{
    std::vector<Bytes> records;
    for (const Packet& p : packets) {
        if (p.type == KELM_DATA) {
            records.push_back(p.payload);
        } else if (p.type == KELM_COMPRESSED_DATA) {
            int inBatch = 0;
            EXPECT_TRUE(RecordBatch::forEachRecord(p.payload.data(), p.payload.size(), [&](const uint8_t* r, size_t n) {
                records.emplace_back(r, r + n);
                ++inBatch;
            }));
            EXPECT_LE(inBatch, 200);
        }
    }
    return records;
}

// Timestamps must start at 0 and rise strictly, so two neighbours with equal times fail. A failed
// ASSERT in here ends only this helper, not the calling test.
void expectRebasedTimes(const std::vector<Bytes>& records)
{
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(PacketHeader::fromBytes(records[0].data()).timestamp, 0u);
    for (size_t i = 1; i < records.size(); ++i)
        ASSERT_GT(PacketHeader::fromBytes(records[i].data()).timestamp,
                  PacketHeader::fromBytes(records[i - 1].data()).timestamp)
            << i;
}

} // namespace

TEST(RecordServer, StreamsGeneratedRecordsOnePerFrameAndPrintsWhatItReceives)
{
    ToolProcess server = startServer({"--generate", "--count", "300", "--rate", "0", "--print"});
    // Declared before the link, so it still exists while the link is being destroyed.
    Recorder recorder;
    SocketConnection link;
    ASSERT_TRUE(connectTo(server, link, &recorder));
    ASSERT_TRUE(recorder.waitForPackets(300));
    link.sendPacket(Packet{KELM_CANDATA, {0xAB, 0xCD}});
    // Reading this line before stopping the link makes sure the server has handled the packet
    // before the connection ends.
    EXPECT_EQ(server.readLine(), "rx type=3 len=2 data=abcd");
    link.stop();
    EXPECT_EQ(server.exitStatus(), 0);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    ASSERT_EQ(recorder.packets.size(), 300u);
    for (const Packet& p : recorder.packets) {
        ASSERT_EQ(p.type, KELM_DATA);
        // 8 header bytes plus 8 data bytes; byte 1 of the record is the data length.
        ASSERT_EQ(p.payload.size(), 16u);
        EXPECT_EQ(p.payload[1], 8);
    }
    expectRebasedTimes(recordsOf(recorder.packets));
}

TEST(RecordServer, StreamsACandumpLogInCompressedBatches)
{
    const std::string log = std::string(KELM_TESTDATA_DIR) + "/logs/bench/tesla_can_bench_sample.log";
    // Expected: every frame whose identifier fits the record's 16 bits, data as in the log.
    std::vector<Bytes> expectedData;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        // Skips ") " and finds the space after the interface name. In "(1.000) can2 101#0102" the
        // ')' is at 6, so the search starts at 8 and gives sp = 12; with hash = 16 the identifier
        // is the 3 characters from 13, "101". Lines without '#' are dropped before stoul could
        // throw on them.
        const size_t sp = line.find(' ', line.find(')') + 2), hash = line.find('#');
        if (hash == std::string::npos || std::stoul(line.substr(sp + 1, hash - sp - 1), nullptr, 16) > 0xFFFF)
            continue;
        Bytes data;
        // Two hex digits per byte; the i + 1 bound leaves out a lone last character.
        for (size_t i = hash + 1; i + 1 < line.size(); i += 2)
            data.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        expectedData.push_back(data);
    }
    ASSERT_GT(expectedData.size(), 1000u);

    ToolProcess server = startServer({"--candump", log, "--rate", "0", "--compressed"});
    Recorder recorder;
    SocketConnection link;
    ASSERT_TRUE(connectTo(server, link, &recorder));
    // Rounds up, so a partly filled last batch counts too: 1001 records would need 1200 / 200 = 6
    // batches.
    const size_t batches = (expectedData.size() + 199) / 200;
    ASSERT_TRUE(recorder.waitForPackets(batches));
    link.stop();
    EXPECT_EQ(server.exitStatus(), 0);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    const std::vector<Bytes> records = recordsOf(recorder.packets);
    ASSERT_EQ(records.size(), expectedData.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i][0], 0) << "bus of can0";
        ASSERT_EQ(Bytes(records[i].begin() + 8, records[i].end()), expectedData[i]) << i;
    }
    expectRebasedTimes(records);
}

TEST(RecordServer, ACandumpLogServesItsWholeFrameLinesOnly)
{
    // Lines the decode tool refuses or marks invalid are not served; a long number ending the interface name
    // gives the bus modulo 256 (it once ended the server).
    const std::string log =
        (std::filesystem::temp_directory_path() / ("kelm_candump_" + std::to_string(getpid()) + ".log")).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server is started on it.
    std::ofstream(log) << "(1.000) can2 101#0102\n"
                          "(1.001) can0 ERROR\n"
                          "(1.002) can99999999999 102#03\n"         // 99999999999 = 0x174876E7FF
                          "(1.003) can0 064#F001FFFFFFFFFFFFFFFF\n" // 10 bytes on classic CAN
                          "(1.004) can0 1ABCDEF0#00\n"              // beyond 16 bits: skipped
                          "(1.005) can0 7FF#R\n"                    // remote request: no data
                          "(1.006) can0 103#04.05 T\n"
                          "(1.007) can0 104#0\n"        // half a byte
                          "(1.008) can0 00000105#06\n"; // 29-bit form, fits 16 bits
    // The bus, then the identifier's low byte followed by the data: 7FF#R gives {0xFF} alone, and
    // 103#04.05 gives {0x03, 0x04, 0x05}. Five of the nine lines survive.
    const std::vector<std::pair<uint8_t, Bytes>> expected = {
        {2, {0x01, 0x01, 0x02}}, {0xFF, {0x02, 0x03}}, {0, {0xFF}}, {0, {0x03, 0x04, 0x05}}, {0, {0x05, 0x06}}};

    ToolProcess server = startServer({"--candump", log, "--rate", "0"});
    Recorder recorder;
    SocketConnection link;
    ASSERT_TRUE(connectTo(server, link, &recorder));
    ASSERT_TRUE(recorder.waitForPackets(expected.size()));
    link.stop();
    EXPECT_EQ(server.exitStatus(), 0);
    std::filesystem::remove(log);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    const std::vector<Bytes> records = recordsOf(recorder.packets);
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const PacketHeader h = PacketHeader::fromBytes(records[i].data());
        EXPECT_EQ(h.bus, expected[i].first) << i;
        // The identifier's low byte, then the data bytes.
        Bytes got{static_cast<uint8_t>(h.id)};
        got.insert(got.end(), records[i].begin() + 8, records[i].end());
        EXPECT_EQ(got, expected[i].second) << i;
        EXPECT_EQ(h.length, records[i].size() - 8) << i;
    }
    expectRebasedTimes(records);
}

TEST(RecordServer, ReceiveModeChecksWhatAShareSends)
{
    // A 16-byte record: filler 0x11 throughout, then the header written over its front, which
    // leaves 8 data bytes.
    auto record = [](uint32_t t) {
        Bytes r(16, 0x11);
        PacketHeader{1, 8, 0x123, t}.toBytes(r.data());
        return r;
    };
    struct Case {
        const char* name;
        bool corrupt;
        int status;
        const char* summary;
    };
    // 451 records are 200 + 200 + 50 in three batches plus one in a data frame, hence 4 frames.
    // The oversized batch adds a frame, a batch and an error but no records, and turns the
    // expected exit status into 1.
    for (const Case& c :
         {Case{"sound stream", false, 0, "received records=451 frames=4 data=1 batches=3 other=0 errors=0"},
          Case{"batch past 14400 bytes", true, 1, "received records=451 frames=5 data=1 batches=4 other=0 errors=1"}}) {
        ToolProcess server = startServer({"--receive", "--expect", "451"});
        SocketConnection link;
        ASSERT_TRUE(connectTo(server, link)) << c.name;
        if (c.corrupt) {
            // Sent first, so the server has judged it before the expected records make it report.
            Bytes tooMuch(RecordBatch::kCapacity + 1, 0);
            // compressBound gives the worst-case size, so the output is sure to fit. n goes in as
            // that capacity and comes back as the compressed length, to which packed is then cut.
            Bytes packed(compressBound(tooMuch.size()));
            uLongf n = packed.size();
            compress2(packed.data(), &n, tooMuch.data(), tooMuch.size(), 9);
            packed.resize(n);
            link.sendPacket(Packet{KELM_COMPRESSED_DATA, packed});
        }
        // Runs on across the batches: times 0 to 449 go out in batches and 450 in the data frame.
        uint32_t t = 0;
        for (int size : {200, 200, 50}) {
            RecordBatch batch;
            for (int i = 0; i < size; ++i) {
                Bytes r = record(t++);
                batch.append(r.data(), r.size());
            }
            link.sendPacket(Packet{KELM_COMPRESSED_DATA, batch.compress()});
        }
        link.sendPacket(Packet{KELM_DATA, record(t++)});
        // rfind with position 0 can match only at the start, so this is a prefix test and the line
        // may go on after the summary.
        EXPECT_EQ(server.readLine().rfind(c.summary, 0), 0u) << c.name;
        EXPECT_EQ(server.exitStatus(), c.status) << c.name;
    }
}
