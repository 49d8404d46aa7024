/*
 * Runs the controller and its connection manager end to end, in a temporary working folder,
 * against a local record server or a socket peer inside the test. Records arrive over a socket,
 * are decoded into live values and logged to a file, and that file is then replayed through a
 * second controller, which must give the same values. Link threads work while the test thread
 * looks on, so results are polled with a time limit. An input gets its port and address before it
 * is made current, because making it current is what starts it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "ConnectionManager.h"
#include "KelmController.h"
#include "LinkTestSupport.h"
#include "OfflineController.h"
#include "SocketClient.h"
#include "ToolProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits (bounded) until `done` holds, polling; false at the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20))
{
    // A steady clock keeps the limit right even when the system time is changed during the wait.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::yield();
    }
    // One last check after the deadline: if this thread was held up past the limit, a condition
    // that came true meanwhile still counts.
    return done();
}

// A working folder of its own, as the program runs in one ("data/" goes there).
struct TempWorkdir {
    // Declared first in each test, so it is destroyed last, after the controllers that may still
    // hold files open in the folder.
    fs::path dir, previous;
    TempWorkdir()
    {
        previous = fs::current_path();
        dir = fs::temp_directory_path() / ("kelm_controller_" + std::to_string(::getpid()));
        // The process id keeps parallel runs apart, but ids are reused, so a folder left by an
        // ended run is cleared first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    ~TempWorkdir()
    {
        // Leave the folder before deleting it: otherwise the process would be left with a working
        // directory that no longer exists.
        fs::current_path(previous);
        fs::remove_all(dir);
    }
};

KelmController::Options testOptions() { return offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"); }

// Records of VCU_Energy (bus 0, id 259): perSOC = i in byte 0, every 10 ms.
void writeRecordLog(const fs::path& path, int count)
{
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < count; ++i) {
        const uint32_t t = 10u * static_cast<uint32_t>(i);
        // Byte 0 is the bus, byte 1 the data length 8, bytes 2 and 3 the id low byte first (0x0103
        // = 259), bytes 4 to 7 the time stamp low byte first, and the rest is data. For i = 30 the
        // time is 300 = 0x012C, stored as 2C 01 00 00. The value byte wraps at 256, so a larger
        // count would repeat values.
        const uint8_t rec[16] = {
            0, 8, 0x03, 0x01, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24), uint8_t(i), 0, 0,
            0, 0, 0,    0,    0};
        out.write(reinterpret_cast<const char*>(rec), sizeof rec);
    }
}


// The live values so far, copied under the buffer's lock: the test reads while the input thread may
// still be appending.
std::vector<float> liveValues(KelmController& c, const std::string& signal)
{
    // Stays empty when the signal or its "RealTime" buffer is absent, so a caller polling for a
    // count simply goes on waiting.
    std::vector<float> values;
    auto it = c.getSimpleDataSignals().find(signal);
    DataBuffer* b = it == c.getSimpleDataSignals().end() ? nullptr : it->second->getDataBufferReference("RealTime");
    if (!b)
        return values;
    std::vector<DataPoint> points;
    int n = b->getSize();
    do { // more may arrive before the lock is taken: then again with room for them
        // A returned count above the room offered means that not everything fitted. With 40 points
        // at first there is room for 104; if the copy reports 110, the next pass offers 174.
        points.resize(static_cast<size_t>(n) + 64);
        n = b->copyPoints(points.data(), static_cast<int>(points.size()));
    } while (n > static_cast<int>(points.size()));
    for (int i = 0; i < n; ++i)
        values.push_back(points[static_cast<size_t>(i)].value);
    return values;
}

} // namespace

// Takes the records along the whole path twice: server, socket, live values and log file first,
// then log file, replay and live values. Equal values at the end show that the log holds what the
// socket delivered.
TEST(KelmController, SocketInputThenReplayOfTheLoggedRecords)
{
    TempWorkdir work;
    constexpr int kRecords = 50;
    writeRecordLog(work.dir / "source.bin", kRecords);
    // Port 0 lets the system pick a free port, so the number has to be read back from the server
    // before the client can be set up.
    ToolProcess server("record_server", {"--records", (work.dir / "source.bin").string(), "--port", "0", "--once",
                                         "--timeout", "30", "--rate", "0"});
    const std::string port = server.listeningPort(std::chrono::seconds(20));
    ASSERT_FALSE(port.empty());

    // Lives outside the block because it must outlast the controller it is copied from.
    std::vector<float> received;
    {
        KelmController controller(testOptions());
        EXPECT_FALSE(controller.isSocketServerEnabled());
        // Logging is switched on before the input starts, otherwise the first records could pass
        // before the logger takes any.
        controller.enableDummyLogger();
        auto* socket = static_cast<SocketClient*>(controller.getConnectionManager()->getConnectionHandler(SOCKET));
        socket->setPort(port);
        controller.setRemoteSocketServerIp("127.0.0.1");
        EXPECT_FALSE(socket->isEnabled()) << "a socket input that is not current stays quiet";
        controller.switchToConnectionHandler(SOCKET);
        ASSERT_TRUE(waitFor([&] { return liveValues(controller, "perSOC").size() == kRecords; }));
        received = liveValues(controller, "perSOC");
        EXPECT_EQ(received.back(), float(kRecords - 1));
        // Index -1 addresses the newest point, here 49, the value of the last of the 50 records.
        EXPECT_EQ(controller.getDataPointAt("perSOC", "RealTime", -1, "").value, float(kRecords - 1));
    } // all link threads end here; the record log is complete

    // The log's name is not known in advance, so the folder is searched by prefix; exactly one
    // match proves that one enabled period made one file.
    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(work.dir / "data"))
        if (e.path().filename().string().rfind("dummy_data_", 0) == 0)
            logs.push_back(e.path());
    ASSERT_EQ(logs.size(), 1u);

    KelmController replay(testOptions());
    // The replay input is made current before the load, since a load is ignored while another
    // input is current.
    replay.switchToConnectionHandler(DUMMY);
    // Factor 0 drops the waits between records; otherwise the 10 ms steps would be replayed in
    // real time.
    replay.setDummySpeed(0);
    replay.loadDummyAcquisition(logs[0].string());
    ASSERT_TRUE(waitFor([&] { return liveValues(replay, "perSOC").size() == kRecords; }));
    // Exact float comparison is right here: both sides decode the same bytes in the same way.
    EXPECT_EQ(liveValues(replay, "perSOC"), received);
}

// Covers what the controller does without a link: reading and writing its workspace section,
// renaming files, and answering requests that cannot be met.
TEST(KelmController, WorkspaceSectionAndRename)
{
    TempWorkdir work;
    KelmController controller(testOptions());
    // "yes" is a string where a bool is wanted and is skipped, while the valid neighbour in the
    // same section is still applied.
    nlohmann::json doc = {{"connectionManager", {{"SocketServer", "yes"}, {"DummyLogger", true}}}};
    controller.loadFromJson(&doc);
    EXPECT_FALSE(controller.isSocketServerEnabled()) << "a value of another type changes nothing";
    EXPECT_TRUE(controller.isDummyLoggerEnabled());
    nlohmann::json saved;
    controller.toJson(&saved);
    // The saved section lists all three switches as bools, including ProxyShare, which the loaded
    // document did not mention.
    EXPECT_EQ(saved["connectionManager"],
              (nlohmann::json{{"ProxyShare", false}, {"SocketServer", false}, {"DummyLogger", true}}));

    // Relative names land in the temporary working folder. Both files exist, so the first rename
    // below would overwrite b if it were not refused.
    std::ofstream("a.csv.gz") << "a";
    std::ofstream("b.csv.gz") << "b";
    std::string error;
    EXPECT_FALSE(controller.renameCSVFile("a.csv.gz", "b.csv.gz", &error)) << "another file is kept";
    EXPECT_NE(error.find("already exists"), std::string::npos);
    // Source and target are the same file, so the check for an existing target must not refuse it.
    EXPECT_TRUE(controller.renameCSVFile("a.csv.gz", "a.csv.gz"));
    EXPECT_TRUE(controller.renameCSVFile("a.csv.gz", "c.csv.gz"));
    EXPECT_TRUE(fs::exists("c.csv.gz"));
    // Capturing has to begin before the call, which passes no error string and is expected to
    // report on stderr.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(controller.renameCSVFile("missing.csv.gz", "d.csv.gz"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: Source file does not exist."), std::string::npos);
    EXPECT_NE(err.find("Error during rename: "), std::string::npos);

    // The test has connected no device, so the request ends in an error status that can be read
    // back instead of an exception.
    controller.sendBootloaderIdRequest();
    EXPECT_EQ(controller.getProgrammerStatus(), "Connect Error");
    controller.setBootloaderError("");
    EXPECT_EQ(controller.getBootloaderError(), "");
    // An unknown signal gives a point with value 0, so callers cannot tell it from a real zero by
    // the value alone.
    EXPECT_EQ(controller.getDataPointAt("absent", "RealTime", 1, "").value, 0.0f);
}

// The connection manager's edges: its state right after construction, a switch to the input already current,
// a replay load that only the replay input acts on, a replay section without the manager's own, and the exact
// flash download request.
TEST(ConnectionManager, EdgesOfConstructionSwitchingReplayAndTheFlashRequest)
{
    TempWorkdir work;
    writeRecordLog(work.dir / "log.bin", 20);
    KelmController controller(testOptions());
    ConnectionManager* manager = controller.getConnectionManager();
    ConnectionHandler* usb = manager->getConnectionHandler(USB);
    ConnectionHandler* socket = manager->getConnectionHandler(SOCKET);
    ConnectionHandler* replay = manager->getConnectionHandler(DUMMY);
    EXPECT_EQ(manager->getCurrentHandlerType(), USB);
    EXPECT_TRUE(usb->isEnabled());
    EXPECT_FALSE(socket->isEnabled());
    EXPECT_FALSE(replay->isEnabled());
    // Joined with "or" under EXPECT_FALSE, so one switch that is on is enough to fail.
    EXPECT_FALSE(manager->isProxyShareEnabled() || manager->isSocketServerEnabled() || manager->isDummyLoggerEnabled());

    manager->switchToConnectionHandler(USB);
    EXPECT_EQ(manager->getCurrentHandlerType(), USB);
    EXPECT_TRUE(usb->isEnabled()) << "switching to the current input leaves it enabled";

    // The file exists and holds 20 whole records, so a replay that stays closed can only be due to
    // the input not being current.
    manager->loadDummyData((work.dir / "log.bin").string());
    EXPECT_FALSE(replay->isOpen()) << "only the replay input loads, and it is not current";

    // 2 differs from the 7 in the document, so the two checks below can tell an ignored section
    // from an applied one.
    manager->setDummySpeed(2.0f);
    nlohmann::json doc = {{"dummyClient", {{"dummySpeed", 7.0}}}};
    manager->loadFromJson(&doc);
    EXPECT_EQ(manager->getDummySpeed(), 2.0f) << "no \"connectionManager\": the inputs read nothing";
    // An empty object is enough: the key's presence lets the inputs read their sections, not its
    // content.
    doc["connectionManager"] = nlohmann::json::object();
    manager->loadFromJson(&doc);
    EXPECT_EQ(manager->getDummySpeed(), 7.0f);

    // The request travels through the current input: here the socket input, to a peer of the test.
    linktest::Listener peer;
    // The peer is already listening on a port of its own, so the client can connect as soon as the
    // switch enables it.
    static_cast<SocketClient*>(socket)->setPort(peer.service());
    manager->setRemoteSocketServerIp("127.0.0.1");
    manager->switchToConnectionHandler(SOCKET);
    const int accepted = peer.accept();
    ASSERT_GE(accepted, 0);
    SocketConnection link(accepted);
    linktest::Recorder got;
    // Attached before the link starts, so that no packet can arrive while nobody records.
    got.attach(link);
    link.start();
    // The peer's accept can return before the manager's side has marked itself open, so sending
    // straight away would be a race.
    ASSERT_TRUE(waitFor([&] { return manager->isConnectionHandlerOpenAndEnabled(); }));
    manager->sendFlashDownloadRequest();
    ASSERT_TRUE(got.waitForPackets(1));
    EXPECT_EQ(got.packets[0].type, 5);
    EXPECT_EQ(got.packets[0].payload, (std::vector<uint8_t>{'-', '-'}));
    // The recorder is declared after the link and is destroyed before it, so the link is stopped
    // while its receiver still exists.
    link.stop();
}
