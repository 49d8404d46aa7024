// Line graph frames without data: X range per mode under wheel and drag, two linked graphs, the zoom width
// limit, stored settings pushed into the plot and mirrored back, Ctrl+L, and the shared cursor on hover.
#include "LineGraphFixture.h"

#include <nlohmann/json.hpp>

class LineGraphFrame : public LineGraphFixture {};

TEST_F(LineGraphFrame, LiveModeShowsTheHistoryWindowAndUndoesZoomsLinkedOrNot)
{
    // Without a controller the live time is 0; the history window is the shell's 10 s.
    for (const bool linked : {true, false}) {
        LineGraphWidget* g = addGraph();
        g->setLinked(linked);
        if (!linked)
            g->setLocalXAxisLimit({50.0, 60.0});
        start();
        frame();
        EXPECT_EQ(xRange(g).Min, -10.0);
        EXPECT_EQ(xRange(g).Max, 0.0);
        moveTo(centre(g));
        wheel(2);
        frame();
        wheel(-5);
        frame();
        frame();
        EXPECT_EQ(xRange(g).Min, -10.0) << linked;
        EXPECT_EQ(xRange(g).Max, 0.0) << linked;
        EXPECT_EQ(g->getLocalXAxisLimit(), std::make_pair(-10.0, 0.0));
        EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(-10.0, 0.0));
        TearDown();
        places.clear();
        SetUp();
    }
}

TEST_F(LineGraphFrame, TwoLinkedGraphsShareOneRangeAndTheHistoryWindowFollowsItsSpan)
{
    gui->setIsLiveModeEnabled(false);
    LineGraphWidget* a = addGraph(20, 120);
    LineGraphWidget* b = addGraph(640, 120);
    a->setLinked(true);
    b->setLinked(true);
    start();
    frames(2);
    EXPECT_EQ(xRange(a).Min, 0.0);
    EXPECT_EQ(xRange(b).Max, 10.0);

    // Drag the first graph's plot to the left by a quarter of its width: the range moves right.
    const ImVec2 c = centre(a);
    const float quarter = plotOf(a)->PlotRect.GetWidth() / 4;
    moveTo(c);
    frame();
    button(true);
    frame();
    moveTo(c.x - quarter, c.y);
    frame();
    button(false);
    frame();
    frame();
    const auto shared = LineGraphWidget::getGlobalXAxisLimit();
    EXPECT_NEAR(shared.first, 2.5, 0.1);
    EXPECT_NEAR(shared.second - shared.first, 10.0, 1e-9);
    EXPECT_EQ(xRange(b).Min, shared.first);
    EXPECT_EQ(xRange(b).Max, shared.second);
    EXPECT_EQ(b->getLocalXAxisLimit(), shared);
    EXPECT_FLOAT_EQ(static_cast<float>(gui->getGraphHistoryDelta()), 10.0f);

    // A zoom of the second graph reaches the first, and the history window takes the new span.
    moveTo(centre(b));
    wheel(1);
    frames(3);
    const auto zoomed = LineGraphWidget::getGlobalXAxisLimit();
    EXPECT_LT(zoomed.second - zoomed.first, 10.0);
    EXPECT_EQ(xRange(a).Min, zoomed.first);
    EXPECT_EQ(xRange(a).Max, zoomed.second);
    EXPECT_FLOAT_EQ(static_cast<float>(gui->getGraphHistoryDelta()), static_cast<float>(zoomed.second - zoomed.first));
}

TEST_F(LineGraphFrame, WheelZoomOfLinkedGraphsStaysWithin1And3600ButAPrivateRangeHasNoLimit)
{
    struct Case {
        bool linked;
        std::pair<double, double> start;
        float wheel;
        double minSpan, maxSpan; // expected span after the zoom
    };
    const Case cases[] = {
        {true, {0.0, 2.0}, 10.0f, 1.0, 1.0},           // zoom in beyond 1: held at 1
        {true, {0.0, 3000.0}, -10.0f, 3600.0, 3600.0}, // zoom out beyond 3600: held at 3600
        {true, {0.0, 100.0}, 1.0f, 1.0, 99.9},         // an ordinary zoom is left alone
        {false, {0.0, 2.0}, 10.0f, 0.0, 0.999},        // private: no limit
        {false, {0.0, 3000.0}, -10.0f, 3600.1, 1e12},
    };
    for (const Case& c : cases) {
        gui->setIsLiveModeEnabled(false);
        LineGraphWidget* g = addGraph();
        g->setLinked(c.linked);
        LineGraphWidget::setGlobalXAxisLimit(c.start);
        g->setLocalXAxisLimit(c.start);
        start();
        frames(2);
        moveTo(centre(g));
        frame();
        const double maxBefore = xRange(g).Max;
        wheel(c.wheel);
        frame();
        frame();
        const ImPlotRange r = xRange(g);
        EXPECT_GE(r.Size(), c.minSpan) << c.linked << " " << c.start.second;
        EXPECT_LE(r.Size(), c.maxSpan) << c.linked << " " << c.start.second;
        if (c.linked) {
            EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(r.Min, r.Max));
            EXPECT_FLOAT_EQ(static_cast<float>(gui->getGraphHistoryDelta()), static_cast<float>(r.Size()));
            // The right end stays where the zoom put it; only the left end is moved by the limit.
            if (c.minSpan == c.maxSpan) {
                EXPECT_NE(r.Max, maxBefore);
            }
        } else {
            EXPECT_EQ(g->getLocalXAxisLimit(), std::make_pair(r.Min, r.Max));
        }
        TearDown();
        places.clear();
        SetUp();
    }
}

TEST_F(LineGraphFrame, StoredSettingsReachThePlotOnceAndThePlotIsMirroredBack)
{
    gui->setIsLiveModeEnabled(false);
    LineGraphWidget* g = addGraph();
    g->setLegendOutside(true);
    g->setLegendHorizontal(true);
    g->setLegendLocation(ImPlotLocation_SouthEast);
    g->setBoxSelect(false);
    g->setMousePosition(false);
    g->setAxisFlags(ImAxis_Y2, 0x3900); // label shown
    g->setAxisLimits(ImAxis_Y3, -4.0f, 8.0f);
    g->setAxisLimits(ImAxis_X2, 7.0f, 3.0f); // refused by the setter: stays (0, 1)
    start();
    frame();
    EXPECT_FALSE(g->getNewLoad());
    ImPlotPlot* plot = plotOf(g);
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->Items.Legend.Flags & ImPlotLegendFlags_Outside);
    EXPECT_TRUE(plot->Items.Legend.Flags & ImPlotLegendFlags_Horizontal);
    EXPECT_EQ(plot->Items.Legend.Location, ImPlotLocation_SouthEast);
    EXPECT_FALSE(plot->Flags & ImPlotFlags_NoBoxSelect);
    EXPECT_TRUE(plot->Flags & ImPlotFlags_NoMouseText);
    EXPECT_TRUE(plot->Flags & ImPlotFlags_NoMenus);
    EXPECT_EQ(plot->Axes[ImAxis_Y2].Flags, 0x3900);
    EXPECT_EQ(plot->Axes[ImAxis_Y3].Range.Min, -4.0);
    EXPECT_EQ(plot->Axes[ImAxis_Y3].Range.Max, 8.0);
    EXPECT_EQ(plot->Axes[ImAxis_X2].Range.Max, 1.0);

    // What the plot holds afterwards (changed by its own interaction or menus) is what the graph saves.
    plot->Flags |= ImPlotFlags_Crosshairs | ImPlotFlags_Equal;
    plot->Items.Legend.Location = ImPlotLocation_North;
    plot->Axes[ImAxis_Y3].Flags = ImPlotAxisFlags_Invert;
    frame();
    nlohmann::json doc = nlohmann::json::object();
    g->toJson(&doc);
    const nlohmann::json& e = doc["lineGraph"][std::to_string(g->getWidgetID())];
    EXPECT_EQ(e["crosshairShown"], true);
    EXPECT_EQ(e["equal"], true);
    EXPECT_EQ(e["legendLocation"], ImPlotLocation_North);
    EXPECT_EQ(e["legendOutside"], true);
    EXPECT_EQ(e["boxSelect"], false);
    EXPECT_EQ(e["mousePosition"], false);
    EXPECT_EQ(e["axesFlags"][5], ImPlotAxisFlags_Invert);
    EXPECT_EQ(e["axesFlags"][4], 0x3900);
    EXPECT_EQ(e["axesLimits"][5], nlohmann::json::parse("[-4.0, 8.0]"));

    // A second load pushes again: the stored location wins over the plot's.
    g->setLegendLocation(ImPlotLocation_West);
    g->setNewLoad(true);
    frame();
    EXPECT_EQ(plot->Items.Legend.Location, ImPlotLocation_West);
}

TEST_F(LineGraphFrame, NormalisedViewFixesY1WithoutDecorations)
{
    gui->setIsLiveModeEnabled(false);
    LineGraphWidget* g = addGraph();
    start();
    frame();
    // Switched on after the first frame: stored flags pushed by a load win until the view changes.
    gui->setNormalizeGraphs(true);
    frame();
    moveTo(centre(g));
    wheel(3);
    frame();
    frame();
    const ImPlotAxis& y1 = plotOf(g)->Axes[ImAxis_Y1];
    EXPECT_EQ(y1.Range.Min, static_cast<double>(-0.05f));
    EXPECT_EQ(y1.Range.Max, static_cast<double>(1.05f));
    EXPECT_EQ(y1.Flags, ImPlotAxisFlags_NoDecorations);
    EXPECT_EQ(plotOf(g)->Axes[ImAxis_Y2].Flags, ImPlotAxisFlags_NoDecorations | ImPlotAxisFlags_Opposite);
}

TEST_F(LineGraphFrame, CtrlLOverTheFocusedGraphTogglesLinkingFromTheNextFrame)
{
    gui->setIsLiveModeEnabled(false);
    LineGraphWidget* g = addGraph();
    g->setLinked(false);
    start();
    frames(2);
    // Elsewhere: nothing.
    moveTo(5, 700);
    ctrl(true);
    key(ImGuiKey_L, true);
    frame();
    key(ImGuiKey_L, false);
    ctrl(false);
    frame();
    EXPECT_FALSE(g->getIsLinked());
    // Click into the plot to focus its window, then the chord over it.
    moveTo(centre(g));
    button(true);
    frame();
    button(false);
    frame();
    ctrl(true);
    key(ImGuiKey_L, true);
    frame();
    key(ImGuiKey_L, false);
    ctrl(false);
    frame();
    EXPECT_TRUE(g->getIsLinked());
}

TEST_F(LineGraphFrame, HoverWritesTheSharedCursorOnlyWithTooltipsOrCtrl)
{
    gui->setIsLiveModeEnabled(false);
    gui->setGlobalXValue(-1.0);
    gui->setGraphToolTipPosition(-1.0);
    LineGraphWidget* g = addGraph();
    start();
    frames(2);
    const ImVec2 c = centre(g);
    moveTo(c.x + 50, c.y);
    frame();
    frame();
    EXPECT_EQ(gui->getGlobalXValue(), -1.0);
    EXPECT_EQ(gui->getGraphToolTipPosition(), -1.0);
    EXPECT_EQ(OnBoardWidget::getGraphTime(), 0.0);

    ctrl(true);
    frame();
    ctrl(false);
    const ImPlotAxis& x = plotOf(g)->Axes[ImAxis_X1];
    const double expected = x.PixelsToPlot(c.x + 50);
    // The plot maps the mouse at the pixel's centre.
    EXPECT_NEAR(gui->getGlobalXValue(), expected, x.Range.Size() / x.PixelSize());
    EXPECT_EQ(gui->getGraphToolTipPosition(), gui->getGlobalXValue());
    EXPECT_EQ(OnBoardWidget::getGraphTime(), gui->getGlobalXValue());
    EXPECT_FALSE(OnBoardWidget::s_updateGlobalTime.load()) << "hovering does not move the shared range";

    gui->enableTooltips();
    moveTo(c.x - 50, c.y);
    frame();
    EXPECT_LT(gui->getGlobalXValue(), expected);
}

// After its plot is set up, a graph limits the next window begun to 200 pixels of height: the first menu it
// opens (here the plot's own, the graph having no curves), which then scrolls, and not the graph's window.
// Text at twice the size makes the menu taller than that.
TEST_F(LineGraphFrame, TheFirstMenuAfterThePlotIsAtMost200High)
{
    gui->setIsLiveModeEnabled(false);
    ImGui::GetIO().FontGlobalScale = 2.0f;
    LineGraphWidget* g = addGraph(20, 120);
    start();
    frames(2);
    moveTo(centre(g));
    frame();
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, true);
    frame();
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Right, false);
    frames(3);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_GT(menu->ContentSizeIdeal.y, 200.0f);
    EXPECT_EQ(menu->Size.y, 200.0f);
    EXPECT_GT(ImGui::FindWindowByName(g->getWindowLabel().c_str())->Size.y, 200.0f);
}
