// The live path end to end, with record_server as a separate process: it streams a generated CAN log,
// the live client puts every record into a store loaded with the log's DBC and hands it to the share
// server, and two workstations reading the share receive every record in order. The store's decoded
// values are compared with the expected decodes of the log.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "CandumpFrame.h"
#include "DataManager.h"
#include "ShareTestSupport.h"
#include "SocketClient.h"
#include "SocketServer.h"
#include "ToolProcess.h"

using namespace sharetest;
namespace fs = std::filesystem;

namespace {

const std::string kTestData = KELM_TESTDATA_DIR;


struct Frame {
    uint16_t id;
    Bytes data;
};

// The frames of a candump log in order, read by the reader record_server uses; records carry 16-bit
// identifiers, so record_server skips the frames whose identifier is longer.
std::vector<Frame> readCandump(const std::string& path)
{
    std::vector<Frame> frames;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::optional<CandumpFrame> c = CandumpFrame::parse(line);
        if (!c || !c->lengthValid || !c->timeMs() || c->id > 0xFFFF)
            continue;
        frames.push_back({static_cast<uint16_t>(c->id), Bytes(c->data, c->data + c->length)});
    }
    return frames;
}

struct TempFolder {
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kelm_e2e_XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

} // namespace

TEST(ShareEndToEnd, LogStreamsThroughClientStoreAndShareToTwoWorkstations)
{
    const std::string log = kTestData + "/logs/generated/tesla_can.log";
    const std::vector<Frame> frames = readCandump(log);
    ASSERT_GT(frames.size(), 1900u);

    TempFolder dbc;
    fs::copy_file(kTestData + "/dbc/opendbc/tesla_can.dbc", dbc.path / "CAN0_tesla_can.dbc");
    // Every signal of the last frame of each message must hold that frame's decoded value (frames cut
    // short, which the store reads padded with zeros, are left out).
    std::map<uint16_t, nlohmann::json> lastLine;
    std::set<uint16_t> unknownIds;
    std::map<std::string, std::set<std::string>> messagesOfSignal; // a name shared by messages is ambiguous
    std::ifstream in(kTestData + "/expected/tesla_can.jsonl");
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line);
        if (!j.contains("id") || j["id"].get<uint32_t>() > 0xFFFF)
            continue;
        const auto id = j["id"].get<uint16_t>();
        lastLine[id] = j;
        if (j.value("error", "") == "unknown id")
            unknownIds.insert(id);
        if (j.contains("signals"))
            for (const auto& [key, value] : j["signals"].items())
                messagesOfSignal[key.substr(key.find('.') + 1)].insert(key.substr(0, key.find('.')));
    }
    auto checkDecodes = [&](DataManager& store) {
        int compared = 0;
        for (const auto& [id, j] : lastLine) {
            if (!j.contains("signals"))
                continue;
            for (const auto& [key, value] : j["signals"].items()) {
                const std::string name = key.substr(key.find('.') + 1);
                if (messagesOfSignal[name].size() > 1)
                    continue;
                ASSERT_TRUE(store.getSimpleDataSignals().count(name)) << name;
                const DataPoint point = store.getDataPointAt(name, "RealTime", -1, "");
                const double want = value.get<double>();
                EXPECT_NEAR(point.value, want, 1e-4 + 1e-6 * std::abs(want)) << key << " (id " << id << ")";
                ++compared;
            }
        }
        EXPECT_GT(compared, 300);
        std::set<uint16_t> unknownInStore;
        for (const auto& [header, message] : store.getUnknownMessages())
            unknownInStore.insert(header.id);
        EXPECT_EQ(unknownInStore, unknownIds);
    };

    SocketServer share("0");
    share.spawnOutboundHandler();
    share.enable();
    ASSERT_TRUE(eventually([&] { return share.listeningPort() != 0; }));
    ShareReader first, second;
    ASSERT_TRUE(first.connect(share.listeningPort()));
    ASSERT_TRUE(second.connect(share.listeningPort()));
    ASSERT_TRUE(eventually([&] { return share.clientCount() == 2; }));

    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed batches" : "one record per frame");
        std::vector<std::string> args = {"--candump", log, "--rate", "0"};
        if (compressed)
            args.push_back("--compressed");
        args.insert(args.end(), {"--port", "0", "--once", "--timeout", "60"});
        ToolProcess server("record_server", args);
        const std::string port = server.listeningPort();
        ASSERT_FALSE(port.empty());
        DataManager store(dbc.path.string()); // each pass starts the log's clock at 0 again
        SocketClient client(&store);
        client.addOutboundConnectionHandler(&share);
        client.setPort(port);
        client.spawnHandler();
        client.setRemoteSocketServerIp("127.0.0.1");
        const size_t expected = frames.size() * (compressed ? 2 : 1);
        for (ShareReader* reader : {&first, &second}) {
            ASSERT_TRUE(reader->waitForRecords(expected)) << reader->recordCount();
            const std::vector<Bytes> got = reader->records();
            ASSERT_EQ(got.size(), expected);
            for (size_t i = 0; i < frames.size(); ++i) {
                const Bytes& r = got[expected - frames.size() + i];
                const PacketHeader h = PacketHeader::fromBytes(r.data());
                ASSERT_EQ(h.bus, 0) << i;
                ASSERT_EQ(h.id, frames[i].id) << i;
                ASSERT_EQ(Bytes(r.begin() + 8, r.end()), frames[i].data) << i;
                if (i > 0) {
                    ASSERT_GT(h.timestamp,
                              PacketHeader::fromBytes(got[expected - frames.size() + i - 1].data()).timestamp);
                }
            }
        }
        client.stop();
        checkDecodes(store);
    }
    EXPECT_EQ(share.droppedRecords(), 0u);
}
