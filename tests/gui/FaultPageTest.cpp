// The fault page: the activity rule, the swap and the picker's rows as tables; in the shell over live records
// of the sample DBC: squares dragged onto squares, a square from another page refused, "Alert Mode" from the
// grid's menu, and the chosen faults saved and restored by the workspace loader.
#include "PanelHarness.h"

#include "FaultWidget.h"
#include "PageHelpers.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

// Two lists of names compared by their sizes and their first difference, so that a failure says where in one line
// instead of printing both lists whole.
testing::AssertionResult sameNames(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (a == actual.end() && e == expected.end())
        return testing::AssertionSuccess();
    const auto shown = [](auto it, const std::vector<std::string>& list) {
        return it == list.end() ? std::string("the end") : "\"" + *it + "\"";
    };
    return testing::AssertionFailure() << actual.size() << " names where " << expected.size()
                                       << " were expected; the first difference is at " << (a - actual.begin()) << ": "
                                       << shown(a, actual) << " where " << shown(e, expected) << " was expected";
}

TEST(FaultRules, ActiveAtZeroUnlessInvertedThenAtAnythingButZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        bool inverted;
        bool active;
    };
    const Case cases[] = {
        {0.0f, false, true}, {1.0f, false, false}, {-0.0f, false, true}, {nan, false, false},
        {0.0f, true, false}, {1.0f, true, true},   {-3.0f, true, true},  {nan, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FaultWidget::isActive(c.value, c.inverted), c.active) << c.value << " " << c.inverted;
    EXPECT_FALSE(FaultWidget::isInverted(nullptr)) << "a derived signal follows the plain rule";
}

TEST(FaultRules, ADropSwapsTwoEntries)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* dropped;
        const char* target;
        V after;
    };
    const Case cases[] = {
        {"A", "C", {"C", "B", "A"}}, {"C", "A", {"C", "B", "A"}},    {"B", "C", {"A", "C", "B"}},
        {"A", "A", {"A", "B", "C"}}, {"gone", "B", {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        V faults = {"A", "B", "C"};
        FaultWidget::swapFaults(faults, c.dropped, c.target);
        EXPECT_EQ(faults, c.after) << c.dropped << " on " << c.target;
    }
}

TEST(FaultRules, ColumnsPerStarted400Pixels)
{
    const std::pair<float, int> cases[] = {
        {0, 1}, {399, 1}, {400, 2}, {799.9f, 2}, {800, 3}, {1e9f, 512}, {std::numeric_limits<float>::quiet_NaN(), 1}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(FaultWidget::columnCount(width), columns) << width;
}

TEST(FaultRules, APayloadIsTheNameUpToItsZeroByteWithinItsSize)
{
    ImGuiPayload p;
    const char whole[] = "bPumpOk";
    p.Data = const_cast<char*>(whole);
    p.DataSize = sizeof whole;
    std::string name;
    ASSERT_TRUE(FaultWidget::payloadName(&p, &name));
    EXPECT_EQ(name, "bPumpOk");
    p.DataSize = sizeof whole - 1; // the zero byte lies past the payload
    EXPECT_FALSE(FaultWidget::payloadName(&p, &name));
    p.DataSize = 0;
    EXPECT_FALSE(FaultWidget::payloadName(&p, &name));
    EXPECT_FALSE(FaultWidget::payloadName(nullptr, &name));
}

class FaultPage : public PanelHarness {
protected:
    // VCU_Faults (bus 0, id 288): bPumpOk bit 32, bError_IMD 33, bWarn_CellTemp 34, bFanStall 35 (comment "~").
    // Each record 10 ms after the last: a record no newer than a signal's last sample is not decoded.
    void feedFaults(uint8_t bits) { feed(0, 288, clock += 10, {0, 0, 0, 0, bits, 0, 0, 0}); }
    uint32_t clock = 1000;

    struct Square {
        ImRect rect;
        bool red;
    };
    // The squares the page drew in the last frame, in drawing order, found by their opaque pure red or green.
    static std::vector<Square> squares(const Widget* page)
    {
        std::vector<Square> found;
        ImGuiWindow* w = windowOf(page);
        if (!w)
            return found;
        const ImDrawList* dl = w->DrawList;
        bool inRun = false;
        for (int i = 0; i < dl->VtxBuffer.Size; ++i) {
            const ImU32 rgb = dl->VtxBuffer[i].col & 0x00FFFFFFu;
            const bool red = rgb == 0x0000FFu, green = rgb == 0x00FF00u;
            if (!red && !green) {
                inRun = false;
                continue;
            }
            const ImVec2 p = dl->VtxBuffer[i].pos;
            if (!inRun || found.back().red != red)
                found.push_back({ImRect(p, p), red});
            found.back().rect.Add(p);
            inRun = true;
        }
        return found;
    }
};

TEST_F(FaultPage, ActivityOfTheSampleFaultsAtTheCursor)
{
    start();
    auto* page = addPanel<FaultWidget>();
    struct Case {
        uint8_t bits;
        const char* fault;
        bool active;
    };
    const Case cases[] = {
        {0x00, "bPumpOk", true},         {0x01, "bPumpOk", false},       {0x00, "bFanStall", false},
        {0x08, "bFanStall", true},       {0x00, "bError_IMD", false},    {0x02, "bError_IMD", true},
        {0x00, "bWarn_CellTemp", false}, {0x04, "bWarn_CellTemp", true}, {0x0F, "NoSuchSignal", true},
    };
    for (const Case& c : cases) {
        feedFaults(c.bits);
        EXPECT_EQ(page->isFaultActive(c.fault, pages::CursorReader(controller(), gui.get())), c.active)
            << c.fault << " " << int(c.bits);
    }
}

TEST_F(FaultPage, PickerListsOneBitDbcSignalsBySearchInAnyCase)
{
    start();
    auto* page = addPanel<FaultWidget>();
    page->setFaultSearch("fanstall");
    EXPECT_EQ(page->pickerNames(), std::vector<std::string>{"bFanStall"});
    page->setFaultSearch("");
    auto all = page->pickerNames();
    EXPECT_NE(std::find(all.begin(), all.end(), "bPumpOk"), all.end());
    EXPECT_EQ(std::find(all.begin(), all.end(), "VCU_FaultWord"), all.end()) << "32 bits";
    page->setShowAll(true);
    all = page->pickerNames();
    EXPECT_NE(std::find(all.begin(), all.end(), "VCU_FaultWord"), all.end());
    for (const std::string& name : all)
        EXPECT_NE(controller()->getSignal(name), nullptr) << name << ": only signals with a DBC signal";
}

// [A, B, C] with A dropped on C gives [C, B, A]; the same square from a page with another id is refused.
TEST_F(FaultPage, DraggingASquareOntoAnotherSwapsThemOnlyOnItsOwnPage)
{
    start();
    auto* page = addPanel<FaultWidget>();
    auto* other = addPanel<FaultWidget>();
    place(page, ImVec2(0, 40), ImVec2(390, 300));
    place(other, ImVec2(600, 40), ImVec2(390, 300));
    for (FaultWidget* p : {page, other})
        for (const char* f : {"bPumpOk", "bFanStall", "bError_IMD"})
            p->addEnabledFault(f);
    EXPECT_EQ(page->payloadType(), "Fault_Source_DND" + std::to_string(page->getWidgetID()));
    feedFaults(0x01); // bPumpOk and the two inverted faults at 0: all green
    frames(2);
    auto mine = squares(page), theirs = squares(other);
    ASSERT_EQ(mine.size(), 3u);
    ASSERT_EQ(theirs.size(), 3u);
    EXPECT_FALSE(mine[0].red);

    drag(mine[0].rect.GetCenter(), theirs[2].rect.GetCenter());
    const std::vector<std::string> unchanged = {"bPumpOk", "bFanStall", "bError_IMD"};
    EXPECT_EQ(page->getEnabledFaults(), unchanged);
    EXPECT_EQ(other->getEnabledFaults(), unchanged);

    drag(mine[0].rect.GetCenter(), mine[2].rect.GetCenter());
    EXPECT_EQ(page->getEnabledFaults(), (std::vector<std::string>{"bError_IMD", "bFanStall", "bPumpOk"}));
    EXPECT_EQ(other->getEnabledFaults(), unchanged);
}

// Two columns; A (bPumpOk at 1) inactive, B (bFanStall at 1) active: with "Alert Mode" the first cell stays
// empty and B keeps its place in the second column.
TEST_F(FaultPage, AlertModeFromTheGridMenuEmptiesTheCellsOfInactiveFaults)
{
    start();
    auto* page = addPanel<FaultWidget>();
    place(page, ImVec2(0, 40), ImVec2(500, 300));
    page->addEnabledFault("bPumpOk");
    page->addEnabledFault("bFanStall");
    feedFaults(0x09);
    frames(2);
    auto before = squares(page);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_FALSE(before[0].red);
    EXPECT_TRUE(before[1].red);
    EXPECT_GT(before[1].rect.Min.x, 250.0f) << "second column";

    click(before[0].rect.GetCenter(), ImGuiMouseButton_Right);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 1);
    ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
    click(ImVec2(menu->Pos.x + 20, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() / 2));
    EXPECT_TRUE(page->getAlertMode());
    frames(1);
    const auto after = squares(page);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after[0].red);
    EXPECT_FLOAT_EQ(after[0].rect.Min.x, before[1].rect.Min.x);
    EXPECT_FLOAT_EQ(after[0].rect.Min.y, before[1].rect.Min.y);
}

TEST_F(FaultPage, TheChosenFaultsRoundTripThroughTheWorkspaceOnceEach)
{
    start();
    auto* page = addPanel<FaultWidget>();
    auto* empty = addPanel<FaultWidget>();
    for (const char* f : {"bFanStall", "bPumpOk", "bFanStall"})
        page->addEnabledFault(f);
    page->onDeleteSignal("nothing");
    ASSERT_TRUE(gui->workspaceSave("w"));
    nlohmann::json doc;
    std::ifstream("workspace/w/config.json") >> doc;
    const std::string id = std::to_string(page->getWidgetID());
    EXPECT_EQ(doc["fault"][id]["enabledFaults"], nlohmann::json::parse(R"(["bFanStall", "bPumpOk"])"));
    EXPECT_EQ(doc["fault"][std::to_string(empty->getWidgetID())]["enabledFaults"], nlohmann::json::array());

    // A hand-edited list naming one signal twice comes back once.
    doc["fault"][id]["enabledFaults"] = {"bPumpOk", "x", "bPumpOk", "bError_IMD"};
    std::ofstream("workspace/w/config.json") << doc.dump(4);
    std::ofstream("last_cfg.ini") << "w";
    gui->workspaceLoad();
    FaultWidget* restored = nullptr;
    for (Widget* w : gui->getWidgets())
        if (w->getName() == "fault" && std::to_string(w->getWidgetID()) == id)
            restored = dynamic_cast<FaultWidget*>(w);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getEnabledFaults(), (std::vector<std::string>{"bPumpOk", "x", "bError_IMD"}));
    restored->onDeleteSignal("x");
    EXPECT_EQ(restored->getEnabledFaults(), (std::vector<std::string>{"bPumpOk", "bError_IMD"}));
}

// A page stored with 100,000 fault names was loaded with a search of the list per name (minutes). Names are now
// looked up in a set, and names that no signal has are shown only up to a bound. Those past it were dropped, so
// the next save lost them for good (a page opened once while a DBC file was missing): they are now kept in their
// places and saved back, and the load says so in the window.
TEST_F(FaultPage, AStoredListOfOneHundredThousandNamesLoadsOnceEachAndKeepsThemAll)
{
    start();
    auto* page = addPanel<FaultWidget>();
    ASSERT_TRUE(gui->workspaceSave("w"));
    nlohmann::json doc;
    std::ifstream("workspace/w/config.json") >> doc;
    const std::string id = std::to_string(page->getWidgetID());
    nlohmann::json names = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) {
        names.push_back("gone" + std::to_string(i));
        names.push_back(i % 2 ? "bPumpOk" : "bFanStall");
    }
    doc["fault"][id]["enabledFaults"] = names;
    std::ofstream("workspace/w/config.json") << doc.dump();
    std::ofstream("last_cfg.ini") << "w";
    testing::internal::CaptureStderr();
    gui->workspaceLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    FaultWidget* restored = nullptr;
    for (Widget* w : gui->getWidgets())
        if (w->getName() == "fault")
            restored = dynamic_cast<FaultWidget*>(w);
    ASSERT_NE(restored, nullptr);
    std::vector<std::string> shown, stored;
    for (size_t i = 0; i < 100000; ++i) {
        const std::string gone = "gone" + std::to_string(i);
        if (i < FaultWidget::kMaxUnknownFaults)
            shown.push_back(gone);
        stored.push_back(gone);
        for (auto* list : {&shown, &stored})
            if (i < 2)
                list->push_back(i == 0 ? "bFanStall" : "bPumpOk"); // a name given twice is kept once
    }
    EXPECT_TRUE(sameNames(restored->getEnabledFaults(), shown));
    EXPECT_TRUE(sameNames(restored->getStoredFaults(), stored));
    const std::string notice = "Fault Page " + id + ": " + std::to_string(100000 - FaultWidget::kMaxUnknownFaults) +
                               " fault names that no signal has are not shown, from \"gone" +
                               std::to_string(FaultWidget::kMaxUnknownFaults) + "\" on (at most " +
                               std::to_string(FaultWidget::kMaxUnknownFaults) +
                               " such names are shown). They are kept in the workspace file.";
    EXPECT_EQ(err, notice + "\n");
    EXPECT_EQ(gui->getLoadNotices(), std::vector<std::string>{notice});

    // The shown faults change; every name held back stays where it was.
    restored->onDeleteSignal("bPumpOk");
    restored->onDeleteSignal("gone1");
    restored->addEnabledFault("bPumpOk");
    EXPECT_EQ(restored->getEnabledFaults().back(), "bPumpOk");
    EXPECT_EQ(std::count(restored->getEnabledFaults().begin(), restored->getEnabledFaults().end(), "bPumpOk"), 1);
    stored.erase(std::find(stored.begin(), stored.end(), "bPumpOk"));
    stored.erase(std::find(stored.begin(), stored.end(), "gone1"));
    stored.push_back("bPumpOk");
    ASSERT_TRUE(gui->workspaceSave("other"));
    nlohmann::json saved;
    std::ifstream("workspace/other/config.json") >> saved;
    const nlohmann::json& savedNames = saved["fault"][id]["enabledFaults"];
    ASSERT_TRUE(savedNames.is_array());
    EXPECT_TRUE(sameNames(savedNames.get<std::vector<std::string>>(), stored));
}

} // namespace
