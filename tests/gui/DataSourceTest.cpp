// The data source list in a headless shell around the sample DBC: the full sorted list, approximate results
// and "Clear Filter", signals created or deleted after the first frame, a drag onto a drop target, the colour
// picker under inverted colours, and the panel's round trip through a saved workspace.
#include "PanelHarness.h"

#include "DataSourceWidget.h"
#include "SimpleDataSignal.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>

class DataSource : public PanelHarness {
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        panel = addPanel<DataSourceWidget>();
        place(panel, ImVec2(40, 60), ImVec2(400, 600));
        start();
        frames(2);
    }
    std::set<std::string> allNames()
    {
        std::set<std::string> names;
        for (const auto& entry : controller()->getSimpleDataSignals())
            names.insert(entry.first);
        return names;
    }
    // Content positions: the "Clear Filter" button, the search box under it, and the rows of "Data Name".
    ImVec2 clearFilter() { return content() + ImVec2(20, ImGui::GetFrameHeight() / 2); }
    ImVec2 searchBox()
    {
        return content() +
               ImVec2(100, ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeight() / 2);
    }
    ImVec2 row(int n)
    {
        ImGuiWindow* list = childOf(panel, "Data Name");
        return list->DC.CursorStartPos +
               ImVec2(ImGui::GetTextLineHeight() + 40,
                      n * ImGui::GetTextLineHeightWithSpacing() + ImGui::GetTextLineHeight() / 2);
    }
    ImVec2 content() { return windowOf(panel)->DC.CursorStartPos; }

    DataSourceWidget* panel = nullptr;
};

TEST_F(DataSource, ListsEveryNameSortedThenApproximateMatchesUntilClearFilter)
{
    const std::set<std::string> all = allNames();
    ASSERT_GT(all.size(), 50u);
    EXPECT_EQ(panel->getSignalToShow(), all);
    EXPECT_FALSE(panel->isApproximate());
    EXPECT_EQ(panel->rowLabel("perSOC"), "perSOC");

    click(searchBox());
    type("perS");
    EXPECT_EQ(panel->getSignalToShow(), std::set<std::string>{"perSOC"});
    EXPECT_FALSE(panel->isApproximate());

    type("qq"); // "perSqq" is nobody's substring
    EXPECT_EQ(panel->getSearchText(), "perSqq");
    EXPECT_TRUE(panel->isApproximate());
    EXPECT_EQ(panel->getSignalToShow().count("perSOC"), 1u);
    EXPECT_EQ(panel->rowLabel("perSOC"), "~ perSOC");

    click(clearFilter());
    EXPECT_EQ(panel->getSearchText(), "");
    EXPECT_EQ(panel->getSignalToShow(), all);
    EXPECT_TRUE(panel->isApproximate()); // until the next edit of the box
}

TEST_F(DataSource, NewSignalsWaitForASearchAndDeletedOnesAreSkipped)
{
    controller()->createExpression("ZzTwice", "perSOC*2", false, 0, 0, 0, 0);
    frames(2);
    EXPECT_EQ(panel->getSignalToShow().count("ZzTwice"), 0u);
    click(clearFilter());
    EXPECT_EQ(panel->getSignalToShow().count("ZzTwice"), 1u);

    const size_t before = controller()->getSimpleDataSignals().size();
    ASSERT_TRUE(controller()->deleteExpression("ZzTwice"));
    frames(3);
    EXPECT_EQ(panel->getSignalToShow().count("ZzTwice"), 1u);           // still listed by name ...
    EXPECT_EQ(controller()->getSimpleDataSignals().size(), before - 1); // ... but never looked up into the table
    EXPECT_EQ(controller()->getSimpleDataSignals().count("ZzTwice"), 0u);
}

TEST_F(DataSource, ARowDraggedOntoATargetDropsItsNameWithTheLiveAcquisition)
{
    auto* probe = addPanel<DropProbe>();
    place(probe, ImVec2(600, 100), ImVec2(400, 400));
    frames(3);
    const std::string first = *panel->getSignalToShow().begin();
    const std::string third = *std::next(panel->getSignalToShow().begin(), 2);

    drag(row(0), ImVec2(800, 300));
    drag(row(2), ImVec2(800, 300));
    const std::vector<std::pair<std::string, std::string>> expected = {{first, "RealTime"}, {third, "RealTime"}};
    EXPECT_EQ(probe->drops, expected);
}

TEST_F(DataSource, InvertedColourPickerLeavesTheStoredColourAloneWhilePickingNothing)
{
    gui->setColorsInversionEnabled(true);
    ASSERT_TRUE(gui->isColorsInverted());
    const std::string first = *panel->getSignalToShow().begin();
    SimpleDataSignal* signal = controller()->getSimpleDataSignals().at(first);
    // 1 - (1 - c) is not c in floats for these channels, so a picker written back through two inversions would
    // move the colour a little every frame.
    const Color4 colour{0.1f, 0.3f, 0.7f, 1.0f};
    ASSERT_FALSE(1.0f - (1.0f - colour.x) == colour.x);
    signal->setColor(SimpleDataSignal::LIVE, colour);

    click(row(0), ImGuiMouseButton_Right);
    ASSERT_GT(GImGui->OpenPopupStack.Size, 0);
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    mouseTo(menu->DC.CursorStartPos + ImVec2(10, ImGui::GetTextLineHeight() / 2)); // over "Color"
    frames(3);
    ASSERT_EQ(GImGui->OpenPopupStack.Size, 2) << "the Color menu did not open";

    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(turn());
        ASSERT_EQ(signal->getColor(SimpleDataSignal::LIVE, false), colour) << "frame " << i;
    }
}

TEST_F(DataSource, RoundTripsThroughASavedWorkspace)
{
    panel->setLinked(true);
    const int id = panel->getWidgetID();
    ASSERT_TRUE(gui->workspaceSave("Sources"));
    std::ofstream("last_cfg.ini") << "Sources";
    gui->workspaceLoad();

    DataSourceWidget* restored = nullptr;
    for (Widget* w : gui->getWidgets())
        if (auto* d = dynamic_cast<DataSourceWidget*>(w))
            restored = d;
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getWidgetID(), id);
    EXPECT_TRUE(restored->getIsLinked());
    EXPECT_EQ(restored->getTitle(), "Data Source");
    frames(2);
    EXPECT_EQ(restored->getSignalToShow(), allNames());
}
