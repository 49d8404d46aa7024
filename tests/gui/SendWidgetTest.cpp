// The transmit panel: the frame record and the data text rules, the cyclic sender through a recording send
// function (count, period, type changes, stop in the middle of a period and during a send, stop on close), and
// the panel drawn in the shell.
#include "PanelHarness.h"
#include "TextLog.h"

#include "Menu.h"
#include "SendWidget.h"
#include "SocketClient.h"
#include "link/LinkTestSupport.h"
#include "link/RecordTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A send function that keeps what it was handed, with the time it was called.
struct Recorder {
    struct Sent {
        Bytes bytes;
        Kelm_MessageType type;
        Clock::time_point at;
    };
    SendWidget::SendFunction function()
    {
        return [this](const uint8_t* b, uint16_t n, Kelm_MessageType t) {
            std::lock_guard lock(mutex);
            sent.push_back({Bytes(b, b + n), t, Clock::now()});
            changed.notify_all();
        };
    }
    // Waits (at most 10 s) until n sends arrived; returns whether they did.
    bool waitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return sent.size();
    }
    std::vector<Sent> copy()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Sent> sent;
};

SendWidget::Settings canFrame(int type, int periodMs)
{
    SendWidget::Settings s;
    s.messageType = type;
    s.channel = 1;
    s.canIdText = "1A2";
    s.dataBytes = {0xAB, 0xCD};
    s.dataLength = 2;
    s.periodMs = periodMs;
    return s;
}

const Bytes FRAME = {0x01, 0x02, 0xA2, 0x01, 0, 0, 0, 0, 0xAB, 0xCD};

} // namespace

TEST(SendFrame, RecordAndDataTextRules)
{
    const uint8_t data[8] = {0xAB, 0xCD};
    EXPECT_EQ(SendWidget::frameRecord(1, "1A2", data, 2), FRAME);
    EXPECT_EQ(SendWidget::frameRecord(0, "", data, 0), Bytes(8, 0)) << "length 0: the header alone, id 0";
    EXPECT_EQ(SendWidget::frameRecord(300, "FFFF", data, 1), (Bytes{44, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0xAB}));

    struct Case {
        const char* text;
        int length;
        const char* rewritten;
    };
    const Case cases[] = {
        {"AB CD", 2, "AB CD"},
        {"ABC", 2, "AB 00"},
        {"ABCD", 2, "AB CD"},
        {"A B C D E F", 3, "AB CD EF"},
        {"", 2, "00 00"},
        {"FF", 0, ""},
        {"0102030405060708", 8, "01 02 03 04 05 06 07 08"},
    };
    for (const Case& c : cases) {
        uint8_t bytes[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
        SendWidget::parseHexText(c.text, bytes, c.length);
        EXPECT_EQ(SendWidget::hexText(bytes, c.length), c.rewritten) << c.text;
        EXPECT_EQ(bytes[c.length], 9) << "bytes past the length keep their values: " << c.text;
    }

    SendWidget panel(nullptr, nullptr);
    SendWidget::Settings s = canFrame(3, 0);
    s.channel = -5;
    s.dataLength = 2;
    panel.setSettings(s);
    EXPECT_EQ(panel.getSettings().periodMs, 1);
    EXPECT_EQ(panel.getSettings().channel, 0);
    EXPECT_EQ(panel.getDataHexText(), "AB CD");
    EXPECT_STREQ(SendWidget::typeName(5), "KELM_FLASH_DOWNLOAD");
    EXPECT_STREQ(SendWidget::typeName(6), "Unknown");
}

TEST(SendCycle, SendsEveryPeriodWithTheTypeItReadsEachTime)
{
    Recorder recorder;
    SendWidget panel(nullptr, nullptr);
    panel.setSendFunction(recorder.function());
    panel.setSettings(canFrame(KELM_CANDATA, 15));
    panel.startCycle();
    ASSERT_TRUE(recorder.waitFor(4));
    SendWidget::Settings s = canFrame(KELM_CANDATA_NO_ACK, 15);
    s.channel = 7;
    panel.setSettings(s);
    const size_t before = recorder.count();
    ASSERT_TRUE(recorder.waitFor(before + 2));
    panel.stopCycling();
    EXPECT_FALSE(panel.isCycling());
    const std::vector<Recorder::Sent> sent = recorder.copy();
    EXPECT_EQ(recorder.count(), sent.size()) << "nothing is sent after the stop returned";

    EXPECT_EQ(sent.front().bytes, FRAME);
    EXPECT_EQ(sent.front().type, KELM_CANDATA);
    EXPECT_EQ(sent.back().type, KELM_CANDATA_NO_ACK) << "a change applies from the next send on";
    EXPECT_EQ(sent.back().bytes[0], 7);
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i].at - sent[i - 1].at, std::chrono::milliseconds(14)) << "gap " << i;
}

TEST(SendCycle, OnlyCanFramesGoOutCyclically)
{
    Recorder recorder;
    SendWidget panel(nullptr, nullptr);
    panel.setSendFunction(recorder.function());
    panel.setSettings(canFrame(KELM_CANDATA, 1));
    panel.startCycle();
    ASSERT_TRUE(recorder.waitFor(1));
    panel.setSettings(canFrame(KELM_FLASH_DOWNLOAD, 1));
    // The sender reads the new type within a period: wait for the send of the old type in flight, if any.
    const size_t atSwitch = recorder.count() + 1;
    {
        std::unique_lock lock(recorder.mutex);
        recorder.changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return recorder.sent.size() > atSwitch; });
    }
    for (const Recorder::Sent& s : recorder.copy())
        EXPECT_EQ(s.type, KELM_CANDATA);
    EXPECT_TRUE(panel.isCycling()) << "it keeps its period, sending nothing, until stopped";
    panel.setSettings(canFrame(KELM_CANDATA, 1));
    ASSERT_TRUE(recorder.waitFor(recorder.count() + 1));
    panel.stopCycling();
}

TEST(SendCycle, StopEndsTheWaitAtOnceAndWaitsForASendInFlight)
{
    Recorder recorder;
    {
        SendWidget panel(nullptr, nullptr);
        panel.setSendFunction(recorder.function());
        panel.setSettings(canFrame(KELM_CANDATA, 3'600'000));
        panel.startCycle();
        ASSERT_TRUE(recorder.waitFor(1));
        panel.stopCycling(); // an hour's wait ends now
        EXPECT_EQ(recorder.count(), 1u);
    }

    // A send that blocks: the stop returns only after it completed.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> completed{false};
    SendWidget panel(nullptr, nullptr);
    panel.setSettings(canFrame(KELM_CANDATA, 1));
    panel.setSendFunction([&](const uint8_t*, uint16_t, Kelm_MessageType) {
        if (!completed.load()) {
            entered.set_value();
            released.wait();
            completed.store(true);
        }
    });
    panel.startCycle();
    entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] {
        panel.stopCycling();
        return completed.load();
    });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(stopped.get());
}

class SendPanel : public PanelHarness {};

TEST_F(SendPanel, DrawsByTypeSendsOnceAndStopsItsSenderWhenClosed)
{
    auto* panel = addPanel<TextLogged<SendWidget>>();
    place(panel, ImVec2(0, 0), ImVec2(900, 700));
    Recorder recorder;
    panel->setSendFunction(recorder.function());
    start();
    EXPECT_TRUE(panel->shows("Message type 'KELM_DATA' not implemented")) << panel->text;

    panel->setSettings(canFrame(KELM_CANDATA, 5));
    ASSERT_TRUE(turn());
    EXPECT_TRUE(panel->shows("CAN Data - Transmit Message")) << panel->text;
    EXPECT_TRUE(panel->shows("ID: 0x01A2 (2 bytes)")) << panel->text;
    const ImGuiID w = windowOf(panel)->ID;
    ImGui::ActivateItemByID(ImHashStr("Send Once", 0, w));
    frames(2);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.copy()[0].bytes, FRAME);
    EXPECT_EQ(recorder.copy()[0].type, KELM_CANDATA);

    // Cycling, then a type without a frame view: the stop button stays on screen.
    ImGui::ActivateItemByID(ImHashStr("Enable Cycle Time", 0, w));
    frames(2);
    ImGui::ActivateItemByID(ImHashStr("Start Cycle", 0, w));
    frames(2);
    ASSERT_TRUE(panel->isCycling());
    ASSERT_TRUE(recorder.waitFor(3));
    panel->setSettings(canFrame(KELM_FLASH_DOWNLOAD, 5));
    ASSERT_TRUE(turn());
    EXPECT_TRUE(panel->shows("Flash Download Request")) << panel->text;
    EXPECT_TRUE(panel->shows("Transmitting every 5 ms")) << panel->text;
    ImGui::ActivateItemByID(ImHashStr("Stop Cycle", 0, w));
    frames(2);
    EXPECT_FALSE(panel->isCycling());

    // Closing the window ends a running sender before the panel goes (a sender left running would end the
    // program when its thread object is destroyed, and would write to a freed panel under ASan).
    panel->setSettings(canFrame(KELM_CANDATA, 5));
    panel->startCycle();
    ASSERT_TRUE(recorder.waitFor(recorder.count() + 1));
    panel->setOpen(false);
    frames(2);
    for (Widget* other : gui->getWidgets())
        EXPECT_NE(other, panel);
}

// A car that reads nothing: the frames the link could not send within the bound are dropped, and the loss shows on
// the panel and in the status strip.
TEST_F(SendPanel, FramesTheLinkCouldNotSendInTimeShowAsDropped)
{
    linktest::ScopedSendTiming timing(std::chrono::seconds(60), std::chrono::milliseconds(200));
    linktest::Listener car;
    auto* socket = static_cast<SocketClient*>(controller()->getConnectionManager()->getConnectionHandler(SOCKET));
    socket->setPort(car.service());
    controller()->setRemoteSocketServerIp("127.0.0.1");
    controller()->switchToConnectionHandler(SOCKET);
    const int peer = car.accept();
    ASSERT_GE(peer, 0);
    linktest::stopReading(peer);

    auto* panel = addPanel<TextLogged<SendWidget>>();
    place(panel, ImVec2(0, 200), ImVec2(900, 500));
    bool stripShowsLoss = false;
    gui->getMenu()->setItemProbe(
        [&](const std::string& path, ImVec2, ImVec2) { stripShowsLoss = stripShowsLoss || path == "strip/txDropped"; });
    start();
    panel->setSettings(canFrame(KELM_CANDATA, 1));
    ASSERT_TRUE(turn());
    const char* loss = "frames dropped: the link could not send them within 1 s";
    EXPECT_FALSE(panel->shows(loss)) << panel->text;
    EXPECT_FALSE(stripShowsLoss);

    // Far more than the link's small buffers hold, handed over at once once the link is up.
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(recordtest::eventually([&] { return controller()->isConnectionHandlerOpen(); }));
    for (int i = 0; i < 5000; ++i)
        panel->sendCANMessage(1, "1A2", reinterpret_cast<const char*>(data), 8, KELM_CANDATA);
    ASSERT_TRUE(recordtest::eventually([&] { return controller()->getDroppedLateFrames() > 0; }));
    ASSERT_TRUE(turn());
    EXPECT_TRUE(panel->shows(loss)) << panel->text;
    EXPECT_TRUE(stripShowsLoss);
    close(peer);
}

// The rows fit the panel's width: at the width a new panel opens with and on a narrow one, the eight byte fields
// (the widest row) shrink and then continue on a second row rather than run past the panel's right edge.
TEST_F(SendPanel, EightDataBytesStayInsideThePanel)
{
    if (!loadFonts())
        GTEST_SKIP() << "the program's fonts are missing";
    auto* panel = addPanel<SendWidget>();
    SendWidget::Settings frame = canFrame(KELM_CANDATA, 1000);
    frame.dataBytes = {255, 255, 255, 255, 255, 255, 255, 255};
    frame.dataLength = 8;
    panel->setSettings(frame);
    for (const float width : {500.0f, 260.0f}) {
        SCOPED_TRACE(testing::Message() << "panel " << width << " px wide");
        place(panel, ImVec2(0, 40), ImVec2(width, 500));
        frames(3);
        const ImGuiWindow* w = windowOf(panel);
        ASSERT_NE(w, nullptr);
        ASSERT_FLOAT_EQ(w->Size.x, width);
        EXPECT_LE(w->DC.CursorMaxPos.x, w->WorkRect.Max.x) << "a row runs past the panel's right edge";
    }
}
