// The bar graph: the Y range's growth, bars per signal and acquisition, drops from the data source list,
// the legend menu, the clipboard chords and the workspace form through the real loader.
#include "LineGraphMenusFixture.h"

#include "BarGraphWidget.h"
#include "Clipboard.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <limits>

// Each case starts from a given range, feeds one point and checks both ends, so a change at the
// wrong end shows too. The new end is the value plus or minus 5 %, rounded outwards to a whole
// number; a result that is not finite leaves the range as it was.
TEST(BarGraphYRange, GrowsOnlyOutwardsAndSkipsWhatNoRangeCanHold)
{
    struct Case {
        float min, max;
        DataPoint point;
        bool raw;
        float wantMin, wantMax;
        const char* what;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With raw set the point's first member is measured, otherwise its second. Raw margins use
    // whole-number division: 1999 / 100 = 19, times 5 is 95, giving 2094. The top raw value
    // 4294967295 gets a margin of 214748360, and the sum 4509715655 no longer fits 32 bits, so the
    // addition has to be done in a wider type.
    const Case cases[] = {
        {0, 10, {0, 120.0f, 0}, false, 0, 126, "120 + 5 % raises the maximum"},
        {0, 10, {0, -3.5f, 0}, false, -4, 10, "-3.5 - 5 % rounded down lowers the minimum"},
        {-4, 126, {0, 50.0f, 0}, false, -4, 126, "a value inside changes nothing"},
        {0, 10, {0, 10.2f, 0}, false, 0, 11, "10.71 rounds up"},
        {0, 10, {1000, 0, 0}, true, 0, 1050, "raw 1000"},
        {0, 10, {1999, 0, 0}, true, 0, 2094, "raw 1999: the margin is (1999 / 100) * 5 = 95"},
        {0, 10, {0xFFFFFFFFu, 0, 0}, true, 0, 4509715655.0f, "the top raw value does not wrap around"},
        {0, 10, {0, nan, 0}, false, 0, 10, "NaN"},
        {0, 10, {0, inf, 0}, false, 0, 10, "+infinity"},
        {0, 10, {0, -inf, 0}, false, 0, 10, "-infinity"},
        {0, 10, {0, FLT_MAX, 0}, false, 0, 10, "the margin overflows a float"},
        {0, 10, {0, -FLT_MAX, 0}, false, 0, 10, "the margin overflows a float downwards"},
    };
    for (const Case& c : cases) {
        float min = c.min, max = c.max;
        BarGraphWidget::growYRange(min, max, c.point, c.raw);
        EXPECT_EQ(min, c.wantMin) << c.what;
        EXPECT_EQ(max, c.wantMax) << c.what;
    }
}

TEST(BarGraphLabels, UnitKeepsTheBarsOwnBracket)
{
    // Bars and curves share their legend text but for the unit: a bar's closing bracket follows a space.
    BarGraphWidget bar(nullptr, nullptr);
    // The third argument decides whether the acquisition is named. When it is, the name part ends
    // in a space of its own and the unit part starts with another, hence the two spaces in the
    // next expectation; without a unit the single trailing space remains.
    EXPECT_EQ(bar.barLabel("Speed", "RealTime", false, "km/h"), "Speed [km/h ]");
    EXPECT_EQ(bar.barLabel("Speed", "/x/lap3.csv", true, "km/h"), "Speed (lap3)  [km/h ]");
    EXPECT_EQ(bar.barLabel("Speed", "/x/lap3.csv", true, ""), "Speed (lap3) ");
}

class BarGraph : public GraphMenusFixture {
protected:
    BarGraphWidget* addBar(ImVec2 at = ImVec2(320, 20))
    {
        auto* bar = addPanel<BarGraphWidget>();
        place(bar, at, ImVec2(600, 400));
        return bar;
    }
    ImPlotPlot* plot(BarGraphWidget* bar) { return plotOf(bar, bar->plotId()); }
    // VCU_State at 1 s: ModeTargetFB and VCU_TS_State.
    void feedState(uint8_t mode, uint8_t ts) { feed(0, 256, 1000, {mode, ts, 0, 0, 0, 0, 0, 0}); }
};

// The X axis ends at (acquisitions + 1) x signals + 1, which leaves one free place per signal
// group. The test walks through it with 0 and 2 signals and with 1 and 3 acquisitions, and checks
// the legend at each stage.
TEST_F(BarGraph, BarsStandSideBySideAndTheRangeTakesThemIn)
{
    start();
    BarGraphWidget* bar = addBar();
    frames(3);
    ASSERT_NE(plot(bar), nullptr);
    // With no signal the formula gives (1 + 1) x 0 + 1 = 1.
    EXPECT_EQ(plot(bar)->Axes[ImAxis_X1].Range.Max, 1.0) << "no signals: [0, 1]";
    EXPECT_EQ(plot(bar)->Axes[ImAxis_Y1].Range.Max, 10.0);
    EXPECT_EQ(plot(bar)->Items.GetLegendCount(), 0);

    feedState(200, 3);
    bar->addSignal("ModeTargetFB");
    bar->addSignal("VCU_TS_State");
    frames(2);
    EXPECT_EQ(plot(bar)->Axes[ImAxis_X1].Range.Max, 5.0) << "(1 acquisition + 1) x 2 signals + 1";
    EXPECT_EQ(bar->getYAxisMax(), 210.0f) << "200 + 5 %";
    EXPECT_EQ(plot(bar)->Axes[ImAxis_Y1].Range.Max, 210.0);
    EXPECT_EQ(legendLabels(plot(bar)), (std::vector<std::string>{"ModeTargetFB", "VCU_TS_State"}));

    // Two recordings whose file names shorten alike, one of them holding ModeTargetFB.
    controller()->loadAcquisition(recording("a", "lap.csv", "ModeTargetFB"));
    // The folders differ and the file name is the same, so the full names are distinct while both
    // shorten to "lap". Three acquisitions with two signals then make six legend entries, grouped
    // by signal, and the labels now name the acquisition.
    controller()->loadAcquisition(recording("b", "lap.csv", "ModeTargetFB"));
    frames(2);
    EXPECT_EQ(plot(bar)->Axes[ImAxis_X1].Range.Max, 9.0) << "(3 + 1) x 2 + 1";
    EXPECT_EQ(legendLabels(plot(bar)),
              (std::vector<std::string>{"ModeTargetFB (RealTime) ", "ModeTargetFB (lap) ", "ModeTargetFB (lap) ",
                                        "VCU_TS_State (RealTime) ", "VCU_TS_State (lap) ", "VCU_TS_State (lap) "}))
        << "bars of recordings with one short name keep separate entries";

    // Hiding goes by the full acquisition name. It takes away one entry per signal, six down to
    // four, while the axis end stays at 9, so the other bars do not move.
    bar->getHiddenAcquisitions().insert("RealTime");
    frames(2);
    EXPECT_EQ(plot(bar)->Axes[ImAxis_X1].Range.Max, 9.0) << "hidden acquisitions keep their room";
    EXPECT_EQ(legendLabels(plot(bar)), (std::vector<std::string>{"ModeTargetFB (lap) ", "ModeTargetFB (lap) ",
                                                                 "VCU_TS_State (lap) ", "VCU_TS_State (lap) "}));
}

// The four drags depend on each other: the plot area adds the signal and then removes it, and the
// axis adds it again and then keeps it. A drop on the plot toggles, a drop on the axis adds.
TEST_F(BarGraph, DropsFromTheListAddRemoveAndSetTheMainAcquisition)
{
    DataSourceWidget* list = sourceList();
    BarGraphWidget* bar = addBar();
    start();
    frames(2);
    listOnly(list, "ModeTargetFB");
    // A name that the drop has to replace; otherwise the later check for RealTime could pass
    // without the drop doing anything.
    gui->setMainBuffer("elsewhere");

    drag(firstRow(list), plot(bar)->PlotRect.GetCenter());
    EXPECT_TRUE(bar->isSignalPresent("ModeTargetFB"));
    EXPECT_EQ(gui->getMainBuffer(), "RealTime");

    drag(firstRow(list), plot(bar)->PlotRect.GetCenter());
    EXPECT_FALSE(bar->isSignalPresent("ModeTargetFB")) << "a shown signal dropped on the plot leaves";

    drag(firstRow(list), axisCentre(plot(bar), ImAxis_Y1));
    EXPECT_TRUE(bar->isSignalPresent("ModeTargetFB"));
    drag(firstRow(list), axisCentre(plot(bar), ImAxis_Y1));
    EXPECT_TRUE(bar->isSignalPresent("ModeTargetFB")) << "a drop on the axis keeps a shown signal";
}

// One signal goes through the whole menu in order: Scale, Reset, Offset, a local colour, Remove.
// Later steps need the state left by earlier ones, for example the scale back at 1 so that the
// legend label is plain again.
TEST_F(BarGraph, LegendMenuEditsTheSignalAndRemovesIt)
{
    feedState(7, 1);
    BarGraphWidget* bar = addBar();
    bar->addSignal("ModeTargetFB");
    start();
    frames(2);
    const ImVec2 entry = legendEntry(plot(bar), "ModeTargetFB").GetCenter();

    clickAt(entry, ImGuiMouseButton_Right);
    EXPECT_TRUE(drawn("Color") && drawn("Scale") && drawn("Offset") && drawn("Remove"));
    EXPECT_FALSE(drawn("Offset X") || drawn("Offset Y") || drawn("Min Bound"));
    ASSERT_TRUE(hoverItem("Scale"));
    // The position is a fraction of the item, so this is the left edge at half height, where the
    // slider has its lowest value, 0.01 or 1.0 %.
    ASSERT_TRUE(clickItem("Scale/slider", ImVec2(0.0f, 0.5f)));
    EXPECT_FLOAT_EQ(controller()->getSignalScaleFactor("ModeTargetFB"), 0.01f) << "the slider's left end";
    EXPECT_EQ(legendLabels(plot(bar)), std::vector<std::string>{"ModeTargetFB 1.0%"}) << "the label follows";
    EXPECT_TRUE(drawn("Scale/slider")) << "and the menu stays open";
    ASSERT_TRUE(clickItem("Scale/Reset"));
    EXPECT_FLOAT_EQ(controller()->getSignalScaleFactor("ModeTargetFB"), 1.0f);
    frame();
    EXPECT_FALSE(drawn("Scale")) << "Reset closes the menu";

    // The entry is looked up afresh because its label, and with it the layout, changed while the
    // scale was altered.
    clickAt(legendEntry(plot(bar), "ModeTargetFB").GetCenter(), ImGuiMouseButton_Right);
    ASSERT_TRUE(hoverItem("Offset"));
    ASSERT_TRUE(clickPlus("Offset/field"));
    EXPECT_FLOAT_EQ(controller()->getSignalOffset("ModeTargetFB"), 0.01f);

    ASSERT_TRUE(hoverItem("Color"));
    // Makes an override for this graph, kept by signal and acquisition. It has to start from the
    // colour the controller gives, so that choosing it changes nothing on screen.
    ASSERT_TRUE(clickItem("Color/Local"));
    ASSERT_EQ(bar->getLocalOverrideColorMap().count("ModeTargetFB"), 1u);
    const Color4 own = controller()->getColor("ModeTargetFB", "RealTime", false);
    const ImVec4 local = bar->getLocalOverrideColorMap().at("ModeTargetFB").at("RealTime");
    // Compared in packed form, where small float differences from the conversion to 8-bit channels
    // do not matter.
    EXPECT_EQ(packColor(Color4{local.x, local.y, local.z, local.w}), packColor(own)) << "the colour it was drawn in";

    ASSERT_TRUE(clickItem("Remove"));
    EXPECT_FALSE(bar->isSignalPresent("ModeTargetFB"));
    nlohmann::json doc;
    bar->toJson(&doc);
    EXPECT_EQ(doc["barGraph"][std::to_string(bar->getWidgetID())]["localOverrideColorMap"].size(), 1u)
        << "local colours stay after Remove";
}

TEST_F(BarGraph, CopyAndPasteFollowTheMouseAndLeaveTextFieldsAlone)
{
    DataSourceWidget* list = sourceList();
    BarGraphWidget* from = addBar(ImVec2(320, 20));
    BarGraphWidget* to = addBar(ImVec2(320, 430));
    // The second graph is made lower than addBar's 400, so it ends at y = 710. Both graphs end at
    // x = 920, which leaves the point (1200, 700) used below outside them.
    place(to, ImVec2(320, 430), ImVec2(600, 280));
    from->addSignal("ModeTargetFB");
    from->addSignal("VCU_TS_State");
    to->addSignal("VCU_TS_State");
    to->addSignal("PowerTargetFB");
    start();
    frames(2);
    // Old content that the copy must replace, not add to.
    Clipboard::setSignals({"stale"});

    mouseTo(windowOf(from)->Rect().GetCenter());
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_C);
    EXPECT_EQ(Clipboard::getSignals(), (std::set<std::string>{"ModeTargetFB", "VCU_TS_State"}));

    mouseTo(ImVec2(1200, 700)); // over no window
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_V);
    EXPECT_EQ(to->getSignals().size(), 2u) << "the mouse is outside the graph";

    // Typing in the list's search box: Ctrl+V over the graph is the text field's paste, not the graph's.
    clickAt(ImVec2(windowOf(list)->Pos.x + 150, windowOf(list)->Pos.y + 50));
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    mouseTo(windowOf(to)->Rect().GetCenter());
    frame();
    press(ImGuiMod_Ctrl | ImGuiKey_V);
    EXPECT_EQ(to->getSignals().size(), 2u) << "a text field takes the keys";
    // Press and release fall in separate frames, so that the text field sees the key and gives up
    // the keyboard before the next chord.
    key(ImGuiKey_Escape, true);
    frame();
    key(ImGuiKey_Escape, false);
    frame();
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);

    // The mouse has not moved since the refused paste, so the text field was the one thing in the
    // way. The pasted pair joins the two signals already there, and the shared VCU_TS_State counts
    // once: three in all.
    press(ImGuiMod_Ctrl | ImGuiKey_V);
    EXPECT_EQ(to->getSignals(), (std::set<std::string>{"ModeTargetFB", "PowerTargetFB", "VCU_TS_State"}));
    EXPECT_EQ(Clipboard::getSignals().size(), 2u) << "a paste leaves the clipboard as it was";
}

TEST_F(BarGraph, WorkspaceFormRoundTripsThroughTheLoader)
{
    start();
    BarGraphWidget* bar = addBar();
    bar->addSignal("ModeTargetFB");
    bar->addSignal("VCU_TS_State");
    bar->setSignalScaleFactor(2.5f);
    // 4278190335 is 0xFF0000FF. In Dear ImGui's default packing alpha is the top byte and red the
    // lowest, so this is opaque red, which the loaded graph's colour is checked against below.
    bar->setLocalOverrideColorU32("ModeTargetFB", "RealTime", 4278190335u);
    bar->setLinked(true);
    frames(2);
    nlohmann::json doc;
    bar->toJson(&doc);
    const nlohmann::json& saved = doc["barGraph"][std::to_string(bar->getWidgetID())];
    EXPECT_EQ(saved["signals"], nlohmann::json({"ModeTargetFB", "VCU_TS_State"}));
    EXPECT_EQ(saved["signalScaleFactor"], 2.5);
    EXPECT_EQ(saved["localOverrideColorMap"], nlohmann::json::parse(R"([["ModeTargetFB","RealTime",4278190335]])"));
    // The scales per signal are still 100 %: the factor 2.5 belongs to the graph and is saved
    // under its own key.
    EXPECT_EQ(saved["signalScalesMapping"],
              nlohmann::json::parse(R"([["ModeTargetFB","100.0%"],["VCU_TS_State","100.0%"]])"));

    const size_t before = gui->getWidgets().size();
    gui->loadWidgetsFromJson(&doc, "barGraph");
    ASSERT_EQ(gui->getWidgets().size(), before + 1);
    // The loader appends, so the new graph is the last widget. The cast checks its real type,
    // since another widget under the same key would fail the later checks in less clear ways.
    auto* loaded = dynamic_cast<BarGraphWidget*>(gui->getWidgets().back());
    ASSERT_NE(loaded, nullptr) << "the factory builds the real bar graph";
    EXPECT_EQ(loaded->getTitle(), "Bar Graph");
    EXPECT_EQ(loaded->getSignals(), bar->getSignals());
    EXPECT_EQ(loaded->getSignalScaleFactor(), 2.5f);
    EXPECT_TRUE(loaded->getIsLinked());
    const ImVec4 red = loaded->getLocalOverrideColorMap().at("ModeTargetFB").at("RealTime");
    EXPECT_EQ(red.x, 1.0f);
    EXPECT_EQ(red.y, 0.0f);
    EXPECT_EQ(red.w, 1.0f);
    nlohmann::json again;
    loaded->toJson(&again);
    // The loaded graph has an id of its own, so its entry is looked up by that. Equal colour lists
    // show that the way from 32 bits to floats and back loses nothing.
    EXPECT_EQ(again["barGraph"][std::to_string(loaded->getWidgetID())]["localOverrideColorMap"],
              saved["localOverrideColorMap"]);
}
