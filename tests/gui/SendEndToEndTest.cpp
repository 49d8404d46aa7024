// The transmit panel's cyclic frames through the program's TCP input to a record_server that logs what its client
// sends: the frames arrive as sent, with their type, and a period apart.
#include "link/ToolProcess.h"

#include "KelmController.h"
#include "OfflineController.h"
#include "SendWidget.h"
#include "SocketClient.h"
#include "TestWorkFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

struct Arrival {
    long long us;
    std::string rest; // "type=T len=N data=HEX"
};

std::vector<Arrival> framesOfType(const std::string& path, const std::string& type)
{
    std::vector<Arrival> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Arrival a;
        fields >> a.us;
        std::getline(fields >> std::ws, a.rest);
        if (a.rest.rfind("type=" + type + " ", 0) == 0)
            out.push_back(a);
    }
    return out;
}

template <typename F>
bool waitUntil(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(SendEndToEnd, CyclicFramesReachThePeerThroughTheSocketInput)
{
    TestWorkFolder work{"kelm_send_e2e_"};
    const std::string log = (std::filesystem::current_path() / "client.log").string();
    ToolProcess server("record_server", {"--receive", "--port", "0", "--log", log, "--timeout", "120"});
    const std::string port = server.listeningPort(std::chrono::seconds(20));
    ASSERT_FALSE(port.empty());

    KelmController controller(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    auto* socket = static_cast<SocketClient*>(controller.getConnectionManager()->getConnectionHandler(SOCKET));
    socket->setPort(port);
    controller.setRemoteSocketServerIp("127.0.0.1");
    controller.switchToConnectionHandler(SOCKET);
    ASSERT_TRUE(waitUntil([&] { return controller.isConnectionHandlerOpen(); }));

    constexpr int periodMs = 20;
    constexpr size_t count = 6;
    SendWidget panel(&controller, nullptr); // sends with the controller's sendData
    SendWidget::Settings s;
    s.messageType = KELM_CANDATA_NO_ACK;
    s.channel = 1;
    s.canIdText = "1A2";
    s.dataBytes = {0xAB, 0xCD};
    s.dataLength = 2;
    s.periodMs = periodMs;
    panel.setSettings(s);
    panel.startCycle();
    ASSERT_TRUE(waitUntil([&] { return framesOfType(log, "4").size() >= count; }));
    panel.stopCycling();

    const std::vector<Arrival> frames = framesOfType(log, "4");
    for (const Arrival& a : frames)
        EXPECT_EQ(a.rest, "type=4 len=10 data=0102a20100000000abcd");
    // Each frame leaves a full period after the previous send returned. Arrival times at the peer jitter (on a
    // busy machine a first frame held up on its way was seen to shorten the span by 9 ms), so the span is only
    // required to hold half its periods: frames sent without waiting, or far too often, still fail.
    const long long span = frames[count - 1].us - frames[0].us;
    EXPECT_GE(span, static_cast<long long>(count - 1) * periodMs * 1000 / 2) << span;
}
