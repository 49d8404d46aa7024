// The shutdown-circuit page: the chain built from signal names, the voltage colour and the chain's colour
// rule as tables; in the shell over live records of the sample DBC: links and their colours, placement by
// the sliders, the shared lock, the context menu on the canvas, and scales that push no font.
#include "PanelHarness.h"

#include "SDCWidget.h"

#include <imnodes_internal.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>

namespace {

using Look = SDCWidget::NodeLook;
using Line = SDCWidget::StateLine;

constexpr uint32_t red = SDCWidget::openRed;
constexpr uint32_t green = SDCWidget::closedGreen;
constexpr uint32_t yellow = SDCWidget::yellow;
constexpr uint32_t at24 = IM_COL32(128, 255, 0, 255);

TEST(SDCChain, NamesBecomeNodesWithGroupLabelVoltageAndStateSignal)
{
    const std::set<std::string> store = {"bSDC_Front_Bots", "vSDC_Front_Bots", "bSDC_Rear_Imd", "xbSDC_Left_Estop",
                                         "qSDC_Tsms_Ams",   "bSDC_Tsms_Ams",   "bSDCx",         "bSDC_1_2"};
    const auto exists = [&](const std::string& s) { return store.count(s) > 0; };
    const auto chain = SDCWidget::buildChain(
        {"bSDC_Front_Bots", "bSDC_1_2", "bSDC_Rear_Imd", "bSDCx", "qSDC_Tsms_Ams", "xbSDC_Left_Estop"}, exists);
    struct Row {
        const char* stem;
        const char* group;
        const char* label;
        bool hasVoltage;
        const char* stateSignal;
    };
    const Row expected[] = {
        {"SDC_Front_Bots", "SDC_Front", "Bots", true, "bSDC_Front_Bots"},
        {"SDC_Rear_Imd", "SDC_Rear", "Imd", false, "bSDC_Rear_Imd"},
        // Not starting with "b": read through "b" + stem when that exists...
        {"SDC_Tsms_Ams", "SDC_Tsms", "Ams", false, "bSDC_Tsms_Ams"},
        // ...else through the node's own signal, not a missing one that would read "open" for ever.
        {"bSDC_Left_Estop", "SDC_Left", "Estop", false, "xbSDC_Left_Estop"},
    };
    ASSERT_EQ(chain.size(), std::size(expected)) << "names without SDC_, letters, _ and letters are left out";
    for (size_t i = 0; i < chain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain[i].stem, expected[i].stem);
        EXPECT_EQ(chain[i].group, expected[i].group);
        EXPECT_EQ(chain[i].label, expected[i].label);
        EXPECT_EQ(chain[i].index, static_cast<int64_t>(i));
        EXPECT_EQ(chain[i].hasVoltage, expected[i].hasVoltage);
        EXPECT_EQ(chain[i].stateSignal, expected[i].stateSignal);
        EXPECT_EQ(chain[i].voltageSignal, "v" + chain[i].stem);
    }
}

TEST(SDCChain, VoltageColourFromYellowAt23ToGreenAt25)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, uint32_t> cases[] = {
        {24.0f, at24},
        {23.0f, yellow},
        {-5.0f, yellow},
        {25.0f, green},
        {1e30f, green},
        {-1e30f, yellow},
        {23.5f, IM_COL32(192, 255, 0, 255)}, // k = 63.75 -> 63
        {nan, yellow},
        {inf, yellow},
        {-inf, yellow},
    };
    for (const auto& [volts, colour] : cases)
        EXPECT_EQ(SDCWidget::voltageColor(volts), colour) << volts;
}

TEST(SDCChain, LinkColourRunsDownTheChain)
{
    struct Case {
        const char* what;
        std::vector<bool> hasVoltage;
        std::vector<SDCWidget::Reading> readings;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"all shut",
         {false, false, false},
         {{false, 0}, {false, 0}, {false, 0}},
         {{green, Line::Shut}, {green, Line::Shut}, {green, Line::Shut}}},
        {"first open node says OPEN, later ones an empty line; red runs on",
         {false, false, false, false, false},
         {{false, 0}, {true, 0}, {false, 0}, {true, 0}, {false, 0}},
         {{green, Line::Shut}, {red, Line::Open}, {red, Line::Shut}, {red, Line::Empty}, {red, Line::Shut}}},
        {"a voltage sets its own colour, which the next nodes take over",
         {false, false, true, false},
         {{false, 0}, {true, 0}, {false, 24.0f}, {false, 0}},
         {{green, Line::Shut}, {red, Line::Open}, {at24, Line::Shut}, {at24, Line::Shut}}},
        {"an open node is red whatever its voltage; a first node with a voltage takes it",
         {true, true, false},
         {{false, 23.0f}, {true, 30.0f}, {false, 0}},
         {{yellow, Line::Shut}, {red, Line::Open}, {red, Line::Shut}}},
        {"a voltage that is no number is yellow",
         {false, true},
         {{false, 0}, {false, NAN}},
         {{green, Line::Shut}, {yellow, Line::Shut}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SdcNode> chain(c.hasVoltage.size());
        for (size_t i = 0; i < chain.size(); ++i) {
            chain[i].index = static_cast<int64_t>(i);
            chain[i].hasVoltage = c.hasVoltage[i];
        }
        const auto looks = SDCWidget::chainLooks(chain, c.readings);
        ASSERT_EQ(looks.size(), c.looks.size());
        for (size_t i = 0; i < looks.size(); ++i) {
            EXPECT_EQ(looks[i].linkColor, c.looks[i].linkColor) << i;
            EXPECT_EQ(looks[i].line, c.looks[i].line) << i;
        }
    }
}

class SDCPage : public PanelHarness {
protected:
    void SetUp() override
    {
        work.linkResources();
        SDCWidget::resetShared();
        PanelHarness::SetUp();
    }
    void TearDown() override
    {
        PanelHarness::TearDown();
        SDCWidget::resetShared();
    }
    // AMS_ShutdownCircuit (bus 1, id 528): one bit per node, 1 closed. AMS_ShutdownVoltages (529): four
    // voltages in tenths of a volt. Each pair 10 ms after the last (an older record is not decoded).
    void feedCircuit(uint8_t closedBits, std::array<uint16_t, 4> decivolts)
    {
        clock += 10;
        feed(1, 528, clock, {closedBits});
        feed(1, 529, clock,
             {static_cast<uint8_t>(decivolts[0] & 0xFF), static_cast<uint8_t>(decivolts[0] >> 8),
              static_cast<uint8_t>(decivolts[1] & 0xFF), static_cast<uint8_t>(decivolts[1] >> 8),
              static_cast<uint8_t>(decivolts[2] & 0xFF), static_cast<uint8_t>(decivolts[2] >> 8),
              static_cast<uint8_t>(decivolts[3] & 0xFF), static_cast<uint8_t>(decivolts[3] >> 8)});
    }
    uint32_t clock = 1000;
    static ImNodesContext& nodes() { return *ImNodes::GetCurrentContext(); }
    static ImRect nodeRect(int i) { return nodes().nodes.at(i).rect; }
};

// Chain in name order: Front_Bots (V), Front_Inertia (V), Left_Estop, Rear_Bspd (V), Rear_Imd (V), Right_Estop,
// Tsms_Ams. Left and right E-stops open; 24.0, 25.0, 23.0 and 30.0 V.
TEST_F(SDCPage, LinksJoinTheChainInItsColours)
{
    start();
    auto* page = addPanel<SDCWidget>();
    place(page, ImVec2(0, 40), ImVec2(1280, 300));
    feedCircuit(0b1110011, {240, 250, 230, 300});
    frames(2);
    ASSERT_EQ(page->getNodes().size(), 7u);
    EXPECT_EQ(page->getNodes()[2].label, "Estop");
    EXPECT_EQ(page->getNodes()[0].group, "SDC_Front");

    const auto& links = nodes().links;
    const uint32_t expected[] = {green, red, yellow, green, red, red};
    ASSERT_EQ(links.size(), std::size(expected));
    for (size_t k = 0; k < links.size(); ++k) {
        const int i = static_cast<int>(k) + 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(links[k].id, 2 * i + 100);
        EXPECT_EQ(links[k].startAttribute, 2 * i - 1);
        EXPECT_EQ(links[k].endAttribute, 2 * i);
        EXPECT_TRUE(links[k].drawn);
        EXPECT_EQ(links[k].color, expected[k]);
    }
    EXPECT_EQ(nodes().pins.count(0), 0u) << "the first node has no input pin";
    EXPECT_EQ(nodes().pins.count(13), 1u);

    // In a row at y 10, 30 pixels apart.
    for (int i = 1; i < 7; ++i) {
        EXPECT_FLOAT_EQ(nodeRect(i).Min.x - nodeRect(i - 1).Max.x, 30.0f) << i;
        EXPECT_FLOAT_EQ(nodeRect(i).Min.y, nodeRect(0).Min.y);
    }
    EXPECT_FLOAT_EQ(ImNodes::GetNodeEditorSpacePos(0).y, 10.0f);

    // The circuit closes: every link green, but the one after the 23 V node yellow.
    feedCircuit(0b1111111, {240, 250, 230, 300});
    frames(1);
    const uint32_t closed[] = {green, green, yellow, green, green, green};
    for (size_t k = 0; k < std::size(closed); ++k)
        EXPECT_EQ(nodes().links[k].color, closed[k]) << k;
}

TEST_F(SDCPage, ScaleAndSpacingPlaceTheNodesAndScalesThatAreNoSizePushNoFont)
{
    start();
    auto* page = addPanel<SDCWidget>();
    place(page, ImVec2(0, 40), ImVec2(1280, 300));
    ASSERT_FALSE(gui->getFontsLoaded().empty()) << "the fonts of resources/font";
    const float pad = 2 * ImNodes::GetStyle().NodePadding.x;
    auto contentWidth = [&](float scale) {
        page->setSDCScale(scale);
        frames(2);
        return ImNodes::GetNodeDimensions(0).x - pad;
    };
    const float small = contentWidth(0.8f);
    const float large = contentWidth(1.2f);
    // Text widths are whole pixels.
    EXPECT_NEAR(small, large * 0.88f / 1.32f, 1.0f) << "texts drawn at 1.1 x the scale";

    page->setSDCXSpacing(25.0f);
    frames(2);
    EXPECT_FLOAT_EQ(nodeRect(1).Min.x - nodeRect(0).Max.x, 25.0f);

    // A loaded scale of 0 (or one that is not a number) pushes no font, and nothing is popped either.
    for (const float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        page->setSDCScale(bad);
        frames(2);
        EXPECT_GT(ImNodes::GetNodeDimensions(0).x, pad) << bad;
    }
}

TEST_F(SDCPage, TheCanvasMenuUnlocksEveryPageAndFreeNodesKeepWhereTheyAreDragged)
{
    start();
    auto* first = addPanel<SDCWidget>();
    auto* second = addPanel<SDCWidget>();
    place(first, ImVec2(0, 40), ImVec2(1280, 300));
    place(second, ImVec2(0, 400), ImVec2(1280, 300));
    frames(2);

    // Right click on the first page's canvas, "Edit", "Lock nodes in place".
    click(ImVec2(900, 300), ImGuiMouseButton_Right);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->ParentWindow, childOf(first, "scrolling_region")) << "the menu belongs to the canvas";
    const float line = ImGui::GetFrameHeight();
    click(ImVec2(menu->Pos.x + 20, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + line / 2));
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 2) << "\"Edit\" opened";
    ImGuiWindow* edit = GImGui->OpenPopupStack[1].Window;
    click(ImVec2(edit->Pos.x + 20, edit->Pos.y + ImGui::GetStyle().WindowPadding.y + line / 2));
    EXPECT_FALSE(SDCWidget::getLockNodes());
    mouseTo(ImVec2(-100, -100));
    for (int i = 0; i < 2; ++i) // one menu level per press
        press(ImGuiKey_Escape);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 0);

    // Unlocked, a node dragged on the second page stays where it is dropped, on both pages.
    const ImVec2 before = ImNodes::GetNodeEditorSpacePos(3);
    frames(1); // the second page drew last: its rectangles are the context's
    const ImVec2 grab = nodeRect(3).GetCenter();
    drag(grab, ImVec2(grab.x + 40, grab.y + 100));
    frames(2);
    const ImVec2 after = ImNodes::GetNodeEditorSpacePos(3);
    EXPECT_FLOAT_EQ(after.x - before.x, 40.0f);
    EXPECT_FLOAT_EQ(after.y - before.y, 100.0f);

    // Locked again, the row comes back.
    SDCWidget::setLockNodes(true);
    frames(2);
    EXPECT_FLOAT_EQ(ImNodes::GetNodeEditorSpacePos(3).y, 10.0f);
}

} // namespace

namespace {

// Saved and restored by the workspace loader; a scale of 0 written by hand loads as it is and draws.
TEST_F(SDCPage, ScaleAndSpacingRoundTripThroughTheWorkspace)
{
    start();
    auto* page = addPanel<SDCWidget>();
    page->setSDCScale(0.8f);
    page->setSDCXSpacing(25.0f);
    ASSERT_TRUE(gui->workspaceSave("w"));
    nlohmann::json doc;
    std::ifstream("workspace/w/config.json") >> doc;
    const std::string id = std::to_string(page->getWidgetID());
    const auto& entry = doc["sdc"][id];
    EXPECT_NEAR(entry["sdcScale"].get<double>(), 0.8, 1e-6);
    EXPECT_EQ(entry["sdcXSpacing"], 25.0);
    EXPECT_EQ(entry.size(), 4u) << "isLinked, widgetID, sdcScale, sdcXSpacing";

    auto restoredPage = [&] {
        std::ofstream("last_cfg.ini") << "w";
        gui->workspaceLoad();
        for (Widget* w : gui->getWidgets())
            if (auto* s = dynamic_cast<SDCWidget*>(w); s && std::to_string(s->getWidgetID()) == id)
                return s;
        return static_cast<SDCWidget*>(nullptr);
    };
    SDCWidget* restored = restoredPage();
    ASSERT_NE(restored, nullptr);
    EXPECT_FLOAT_EQ(restored->getSDCScale(), 0.8f);
    EXPECT_FLOAT_EQ(restored->getSDCXSpacing(), 25.0f);

    doc["sdc"][id]["sdcScale"] = 0;
    doc["sdc"][id]["sdcXSpacing"] = 99.5;
    std::ofstream("workspace/w/config.json") << doc.dump(4);
    restored = restoredPage();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getSDCScale(), 0.0f);
    EXPECT_EQ(restored->getSDCXSpacing(), 99.5f) << "outside the slider's range, used as loaded";
    frames(3);
    EXPECT_FLOAT_EQ(nodeRect(1).Min.x - nodeRect(0).Max.x, 99.5f);
}

} // namespace
