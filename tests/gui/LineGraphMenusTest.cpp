// Line graph menus and drag and drop: the legend entry's menu against the controller's values, drops from
// the data source list on the plot and its axes, the plot menu's own items, and the clipboard chords.
#include "LineGraphMenusFixture.h"

#include "Clipboard.h"
#include "LegendEntryMenu.h"
#include "LineGraphWidget.h"

#include <nlohmann/json.hpp>

// Drives line graphs in headless frames with simulated mouse and key input, then checks what the
// graph, the controller and the shell hold afterwards. A test adds its graphs, starts the shell
// and runs a couple of frames before it looks up a plot, because plots and legend entries exist
// once drawn. Clicks are aimed at rectangles recorded while the menus were drawn, and that record
// is emptied at each new frame. A submenu must therefore be hovered open before its items can be
// clicked.
class LineGraphMenus : public GraphMenusFixture {
protected:
    void SetUp() override
    {
        GraphMenusFixture::SetUp();
        // The range is static and shared by all graphs, so a previous test's value would carry
        // over without this.
        LineGraphWidget::setGlobalXAxisLimit({0.0, 10.0});
    }
    // The default position starts 20 pixels right of the 300 pixel wide source list, so both can
    // be on screen without overlapping.
    LineGraphWidget* addGraph(ImVec2 at = ImVec2(320, 20), ImVec2 size = ImVec2(600, 400))
    {
        auto* g = addPanel<LineGraphWidget>();
        place(g, at, size);
        return g;
    }
    // Null until the graph's window has been drawn; the tests dereference the result directly, so
    // run frames first.
    ImPlotPlot* plot(LineGraphWidget* g) { return plotOf(g, g->plotId()); }
    void feedState(uint32_t ms, uint8_t mode) { feed(0, 256, ms, {mode, 1, 0, 0, 0, 0, 0, 0}); }
};

TEST(LegendEntryMenuColour, InvertedColoursAreStoredAsTheirInverseWithFullAlpha)
{
    // These components are exact in binary, so the results can be compared with EXPECT_EQ.
    const ImVec4 picked(0.25f, 0.5f, 1.0f, 0.5f);
    const ImVec4 plain = LegendEntryMenu::storedColour(picked, false);
    EXPECT_EQ(plain.w, 0.5f);
    // Each colour channel becomes one minus itself, 0.25 giving 0.75 and 1.0 giving 0.0, while the
    // picked alpha of 0.5 is replaced by 1.
    const ImVec4 stored = LegendEntryMenu::storedColour(picked, true);
    EXPECT_EQ(stored.x, 0.75f);
    EXPECT_EQ(stored.y, 0.5f);
    EXPECT_EQ(stored.z, 0.0f);
    EXPECT_EQ(stored.w, 1.0f);
}

TEST_F(LineGraphMenus, LegendMenuOffersItsFieldsByViewAndWritesTheController)
{
    feedState(1000, 7);
    LineGraphWidget* g = addGraph();
    g->addSignal("ModeTargetFB");
    start();
    frames(2);

    clickAt(legendEntry(plot(g), "ModeTargetFB").GetCenter(), ImGuiMouseButton_Right);
    for (const char* item : {"Color", "Scale", "Offset Y", "Offset X", "Remove"})
        EXPECT_TRUE(drawn(item)) << item;
    EXPECT_FALSE(drawn("Min Bound") || drawn("Max Bound"));

    ASSERT_TRUE(hoverItem("Scale"));
    // An x fraction of 0 clicks the slider's left edge, which selects its lowest value, 0.01.
    ASSERT_TRUE(clickItem("Scale/slider", ImVec2(0.0f, 0.5f)));
    EXPECT_FLOAT_EQ(controller()->getSignalScaleFactor("ModeTargetFB"), 0.01f);
    EXPECT_EQ(legendLabels(plot(g)), std::vector<std::string>{"ModeTargetFB"}) << "labels wait while the menu is open";
    ASSERT_TRUE(clickItem("Scale/Reset"));
    EXPECT_FLOAT_EQ(controller()->getSignalScaleFactor("ModeTargetFB"), 1.0f);
    // The items recorded so far still come from the frame of the click; one more turn shows
    // whether the menu is gone.
    frame();
    EXPECT_FALSE(drawn("Scale")) << "Reset closes the menu";

    clickAt(legendEntry(plot(g), "ModeTargetFB").GetCenter(), ImGuiMouseButton_Right);
    ASSERT_TRUE(hoverItem("Offset Y"));
    ASSERT_TRUE(clickPlus("Offset Y/field"));
    // One press of "+" adds 0.01 to an offset that starts at 0. Offset Y is stored per signal,
    // Offset X below per acquisition.
    EXPECT_FLOAT_EQ(controller()->getSignalOffset("ModeTargetFB"), 0.01f);
    ASSERT_TRUE(hoverItem("Offset X"));
    ASSERT_TRUE(clickPlus("Offset X/field"));
    EXPECT_FLOAT_EQ(controller()->getOffset("RealTime"), 0.01f);

    ASSERT_TRUE(hoverItem("Color"));
    ASSERT_TRUE(clickItem("Color/Local"));
    // The first click adds an override for this acquisition and the second takes it out again. The
    // signal's own entry has to survive that, since at() throws on a missing key.
    EXPECT_EQ(g->getLocalOverrideColorMap().at("ModeTargetFB").count("RealTime"), 1u);
    ASSERT_TRUE(clickItem("Color/Local"));
    EXPECT_EQ(g->getLocalOverrideColorMap().at("ModeTargetFB").count("RealTime"), 0u) << "unchecked: the signal's own";

    ASSERT_TRUE(clickItem("Remove"));
    EXPECT_TRUE(g->getSignals().empty());
    EXPECT_TRUE(g->getSignalsAxis().empty());

    // The normalised view swaps scale and offset for the bounds.
    gui->setNormalizeGraphs(true);
    // Remove emptied the graph above, so the signal is added again to get a legend entry.
    g->addSignal("ModeTargetFB");
    frames(3);
    clickAt(legendEntry(plot(g), "ModeTargetFB").GetCenter(), ImGuiMouseButton_Right);
    for (const char* item : {"Color", "Offset X", "Min Bound", "Max Bound", "Remove"})
        EXPECT_TRUE(drawn(item)) << item;
    EXPECT_FALSE(drawn("Scale") || drawn("Offset Y"));
    ASSERT_TRUE(hoverItem("Max Bound"));
    // The bound is read first, so the check depends on the step of 0.01 and not on the starting
    // value.
    const float before = controller()->getMaximumValue("ModeTargetFB");
    ASSERT_TRUE(clickPlus("Max Bound/field"));
    EXPECT_FLOAT_EQ(controller()->getMaximumValue("ModeTargetFB"), before + 0.01f);
}

TEST_F(LineGraphMenus, DropsFromTheListOnThePlotAndItsAxes)
{
    DataSourceWidget* list = sourceList();
    LineGraphWidget* g = addGraph();
    start();
    frames(2);
    listOnly(list, "ModeTargetFB");
    // The list stays in place with this single signal, so one row position serves all the drags
    // below.
    const ImVec2 row = firstRow(list);

    drag(row, plot(g)->PlotRect.GetCenter());
    ASSERT_EQ(g->getSignals().count("ModeTargetFB"), 1u);
    EXPECT_EQ(g->getSignalsAxis().at("ModeTargetFB").at("RealTime"), ImAxis_Y1);
    // A drop on the plot area toggles the signal, whereas a drop on a Y axis assigns it to that
    // axis and keeps it shown.
    drag(row, plot(g)->PlotRect.GetCenter());
    EXPECT_EQ(g->getSignals().count("ModeTargetFB"), 0u) << "dropped again on the plot: removed";

    drag(row, axisCentre(plot(g), ImAxis_Y2));
    ASSERT_EQ(g->getSignals().count("ModeTargetFB"), 1u);
    EXPECT_EQ(g->getSignalsAxis().at("ModeTargetFB").at("RealTime"), ImAxis_Y2);
    drag(row, axisCentre(plot(g), ImAxis_Y1));
    EXPECT_EQ(g->getSignalsAxis().at("ModeTargetFB").at("RealTime"), ImAxis_Y1) << "moved back, still shown";

    // Dropping on the X axis sets the shell's signal index.
    drag(row, axisCentre(plot(g), ImAxis_X1));
    EXPECT_EQ(gui->getSignalIndex(), "ModeTargetFB");

    gui->setSignalIndex("");
    gui->setNormalizeGraphs(true);
    frames(2);
    // The signal was last on Y1, so an accepted drop would show up as Y2.
    drag(row, axisCentre(plot(g), ImAxis_Y2));
    EXPECT_EQ(g->getSignalsAxis().at("ModeTargetFB").at("RealTime"), ImAxis_Y1) << "no axis drops when normalised";
}

TEST_F(LineGraphMenus, PlotMenuTogglesLinkedAndHidesAcquisitions)
{
    LineGraphWidget* g = addGraph();
    g->setLinked(false);
    start();
    frames(2);
    // Copied before any menu opens, so the same point can be right-clicked again for each of the
    // three choices.
    const ImVec2 empty(plot(g)->PlotRect.GetCenter());

    clickAt(empty, ImGuiMouseButton_Right);
    ASSERT_TRUE(clickItem("Linked"));
    EXPECT_TRUE(g->getIsLinked());

    clickAt(empty, ImGuiMouseButton_Right);
    ASSERT_TRUE(hoverItem("Hide Acquisitions"));
    ASSERT_TRUE(clickItem("Hide Acquisitions/RealTime"));
    EXPECT_EQ(g->getHiddenAcquisitions().count("RealTime"), 1u);

    clickAt(empty, ImGuiMouseButton_Right);
    ASSERT_TRUE(hoverItem("Settings"));
    ASSERT_TRUE(clickItem("Settings/Crosshairs"));
    // The menu changes the plot's own flags; the graph copies them back during a later frame, and
    // toJson writes the graph's copy.
    frame();
    nlohmann::json doc;
    g->toJson(&doc);
    EXPECT_EQ(doc["lineGraph"][std::to_string(g->getWidgetID())]["crosshairShown"], true)
        << "the plot's flag reaches the saved settings";
}

TEST_F(LineGraphMenus, CopyOverOneGraphPasteOverAnother)
{
    // The graphs are stacked with a 20 pixel gap, spanning y 20 to 320 and 340 to 640, so the
    // mouse is over one at most.
    LineGraphWidget* from = addGraph(ImVec2(320, 20), ImVec2(600, 300));
    LineGraphWidget* to = addGraph(ImVec2(320, 340), ImVec2(600, 300));
    from->addSignal("ModeTargetFB");
    from->addSignal("VCU_TS_State");
    // Shared by both graphs, so the paste has to merge: two signals and one already present give
    // two, not three.
    to->addSignal("VCU_TS_State");
    start();
    frames(2);

    // Hovering picks the graph that receives the chord, without a click. The frame in between lets
    // the new mouse position take effect before the keys arrive.
    mouseTo(windowOf(from)->Rect().GetCenter());
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_C);
    EXPECT_EQ(Clipboard::getSignals(), from->getSignals());

    // This point lies left of both graphs and below the second, so the paste must leave the
    // target's single signal alone.
    mouseTo(ImVec2(100, 700));
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_V);
    EXPECT_EQ(to->getSignals().size(), 1u) << "outside every window";

    mouseTo(windowOf(to)->Rect().GetCenter());
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_V);
    EXPECT_EQ(to->getSignals(), (std::set<std::string>{"ModeTargetFB", "VCU_TS_State"}));
}
