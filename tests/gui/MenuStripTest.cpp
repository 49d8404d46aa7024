// The status strip: link quality from "RSSI", the recorded size, the share server's address, the erase
// confirmation; and the local address detection.
#include "MenuFixture.h"

#include <arpa/inet.h>

#include <cmath>
#include <limits>

TEST(MenuRssi, ValueIsTruncatedAndTakenAsSigned8BitOrZeroWhenItCannotBe)
{
    const std::pair<float, int> cases[] = {
        {-100.0f, -100},
        {-70.9f, -70},
        {200.0f, -56},
        {-40.0f, -40},
        {0.0f, 0},
        {127.0f, 127},
        {128.0f, -128},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
        {1e20f, 0},
        {-1e20f, 0},
    };
    for (const auto& [value, dbm] : cases)
        EXPECT_EQ(Menu::rssiFromValue(value), dbm) << value;
}

TEST(MenuRssi, GlyphGoesFromRedAtMinus100ToGreenAtMinus40)
{
    auto packed = [](int rssi) { return ImGui::ColorConvertFloat4ToU32(Menu::rssiColor(rssi)); };
    EXPECT_EQ(packed(-100), IM_COL32(255, 0, 0, 255));
    EXPECT_EQ(packed(-40), IM_COL32(0, 255, 0, 255));
    EXPECT_EQ(packed(0), IM_COL32(0, 255, 0, 255)) << "saturated";
    const ImVec4 mid = Menu::rssiColor(-70);
    EXPECT_FLOAT_EQ(mid.x, 0.5f);
    EXPECT_FLOAT_EQ(mid.y, 0.5f);
}

class MenuStrip : public MenuFixture {};

TEST_F(MenuStrip, LinkQualityIsReadFromTheStoreAtTheCursor)
{
    EXPECT_EQ(menu->getRssi(), 0) << "no reading yet";
    // Radio pseudo-record: bus 0, id 0xFFFF, dBm = byte 4 - 127 (200 - 127 = 73; then 2 - 127 = -125).
    auto rssiRecord = [&](uint8_t raw) {
        std::vector<uint8_t> record = {0, 8, 0xFF, 0xFF, raw, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        controller->getDataManager()->unpackData("RealTime", record);
    };
    rssiRecord(57); // -70 dBm
    frame();
    EXPECT_EQ(menu->getRssi(), -70);
}

TEST_F(MenuStrip, ShareServerShowsItsAddressDetectedOnceAndNAWithoutNetwork)
{
    int detections = 0;
    std::string address;
    menu->setAddressSource([&] {
        ++detections;
        return address;
    });
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
    EXPECT_TRUE(menu->getLocalIPv4().empty());
    EXPECT_TRUE(rects.count("strip/address")) << "N/A is shown";
    const int whileFailing = detections;
    frame();
    EXPECT_EQ(detections, whileFailing + 1) << "detection repeats while it fails";
    address = "10.1.2.3";
    frame();
    frame();
    EXPECT_EQ(menu->getLocalIPv4(), "10.1.2.3");
    const int once = detections;
    address = "10.9.9.9";
    frame();
    EXPECT_EQ(detections, once) << "kept while the server stays on";
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
    EXPECT_EQ(menu->getLocalIPv4(), "10.9.9.9") << "switched off and on: detected anew";
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
}

TEST_F(MenuStrip, SinksShowOffOnceTheFirstCloseRequestStoppedThem)
{
    // Wide enough for every state with the share's address on the bar itself, none folded into its menu.
    ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
    gui->toggleAdvancedMode();
    frame();
    ASSERT_TRUE(click("Settings/Dummy Log"));
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
    ASSERT_TRUE(click("Settings/Socket/Proxy Share"));
    // "ON" and "OFF" differ in width, which the probe of each status text gives.
    const float on = ImGui::CalcTextSize("ON").x, off = ImGui::CalcTextSize("OFF").x;
    ASSERT_NE(on, off);
    auto shown = [&](const char* status) {
        const auto& r = rects.at(std::string("strip/") + status);
        return r.second.x - r.first.x;
    };
    for (const char* status : {"dummyLogger", "socketServer", "proxyShare"})
        EXPECT_FLOAT_EQ(shown(status), on) << status;

    ASSERT_TRUE(gui->handleCloseRequest());
    // With nothing recorded this turn ends the loop, after drawing the bar as the turns of the name choice do.
    rects.clear();
    turn();
    EXPECT_FALSE(controller->isDummyLoggerEnabled());
    for (const char* status : {"dummyLogger", "socketServer", "proxyShare"})
        EXPECT_FLOAT_EQ(shown(status), off) << status;
    EXPECT_TRUE(menu->isDummyLogEnabled()) << "the switch is kept for the workspace saved at the end";
}

TEST_F(MenuStrip, EraseDeletesTheCurrentRecordingAndNoLeavesIt)
{
    // A row for the recorder: a known message moves the store's clock (VCU_Energy, bus 0, id 259).
    auto record = [&](uint32_t t) {
        std::vector<uint8_t> r = {
            0, 8, 0x03, 0x01, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24), 1, 0, 0, 0, 0, 0, 0, 0};
        controller->getDataManager()->unpackData("RealTime", r);
    };
    auto waitOpen = [&] {
        for (int i = 0; i < 2000000 && !controller->isCSVOpen(); ++i)
            std::this_thread::yield();
        return controller->isCSVOpen();
    };
    record(100);
    record(200);
    ASSERT_TRUE(waitOpen());
    const std::string first = controller->getCSVName();

    ASSERT_TRUE(click("CSV/Erase CSV data"));
    frame();
    ASSERT_TRUE(rects.count("Erase CSV Data/No"));
    const auto no = rects["Erase CSV Data/No"];
    clickAt(ImVec2((no.first.x + no.second.x) / 2, (no.first.y + no.second.y) / 2));
    EXPECT_TRUE(controller->isCSVOpen());

    ASSERT_TRUE(click("CSV/Erase CSV data"));
    frame();
    const auto yes = rects["Erase CSV Data/Yes"];
    clickAt(ImVec2((yes.first.x + yes.second.x) / 2, (yes.first.y + yes.second.y) / 2));
    EXPECT_FALSE(controller->isCSVOpen());
    EXPECT_FALSE(std::filesystem::exists(first)) << first;
    // The recorder starts a new file with the next row.
    record(300);
    record(400);
    EXPECT_TRUE(waitOpen());
}

TEST(MenuAddress, DetectionGivesDottedTextOrNothing)
{
    // Whatever the machine's network: either a usable address or the empty text, never 0.0.0.0.
    KelmGUI gui(nullptr);
    Menu menu(nullptr, &gui);
    const std::string a = menu.detectLocalIPv4();
    if (!a.empty()) {
        in_addr parsed{};
        EXPECT_EQ(inet_pton(AF_INET, a.c_str(), &parsed), 1) << a;
        EXPECT_NE(a, "0.0.0.0");
    }
}
