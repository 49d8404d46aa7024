// The XY graph: the sample-and-hold join, the guarded window and the legend names as tables; then a graph in
// the shell over live data.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DataShell.h"
#include "LegendText.h"
#include "XYGraphWidget.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

std::vector<DownsampledPoint> samples(std::vector<std::pair<float, float>> tv)
{
    std::vector<DownsampledPoint> out;
    for (auto [t, v] : tv)
        out.push_back({t, v, 0});
    return out;
}

using P = XYGraphWidget::Pair;

} // namespace

TEST(XYGraphJoin, EachXSamplePairsWithTheLatestYSampleAtOrBeforeIt)
{
    const auto xs = samples({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}});
    struct Case {
        const char* what;
        std::vector<DownsampledPoint> x, y;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {"hold between Y samples; X after the last Y paired once",
         xs,
         samples({{1.5f, -1}, {3.5f, -3}}),
         {{20, -1}, {30, -1}, {40, -3}}},
        {"Y entirely after X", xs, samples({{6, -1}, {7, -2}}), {}},
        {"equal times pair", xs, samples({{2, -2}, {4, -4}}), {{20, -2}, {30, -2}, {40, -4}}},
        {"Y before every X", xs, samples({{0, -9}}), {{10, -9}}},
        {"no Y", xs, {}, {}},
        {"no X", {}, samples({{1, 1}}), {}},
        {"X not in time order keeps X order",
         samples({{3, 30}, {1, 10}, {4, 40}}),
         samples({{0, 0}, {2, -2}, {9, 9}}),
         {{30, -2}, {10, -2}, {40, -2}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XYGraphWidget::join(c.x, c.y), c.expected) << c.what;
}

TEST(XYGraphWindow, NeverReversedOrUnbounded)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        double cursor, history;
        float width;
        bool valid;
        float from, to;
        int maxPoints;
    };
    const Case cases[] = {
        {100, 10, 200, true, 90, 100, 800},
        {100, 10, 200.6f, true, 90, 100, 802}, // truncated
        {100, 0, 200, false, 0, 0, 0},
        {100, -5, 200, false, 0, 0, 0},
        {100, nan, 200, false, 0, 0, 0},
        {100, inf, 200, false, 0, 0, 0},
        {inf, 10, 200, false, 0, 0, 0},
        {100, 10, 0.3f, true, 90, 100, 1}, // a plot under a pixel still asks for a bounded number of points
        {100, 10, 0, true, 90, 100, 1},
        {100, 10, -4, true, 90, 100, 1},
    };
    for (const Case& c : cases) {
        const auto w = XYGraphWidget::fetchWindow(c.cursor, c.history, c.width);
        EXPECT_EQ(w.valid, c.valid) << c.cursor << " " << c.history << " " << c.width;
        if (!c.valid)
            continue;
        EXPECT_FLOAT_EQ(w.from, c.from);
        EXPECT_FLOAT_EQ(w.to, c.to);
        EXPECT_EQ(w.maxPoints, c.maxPoints) << c.width;
    }
}

TEST(XYGraphNames, LegendLabelsCarryTheRecordingName)
{
    EXPECT_EQ(LegendText::shortAcquisitionName("./data/binary/data_42.telly"), "data_42");
    EXPECT_EQ(LegendText::shortAcquisitionName("data_12-30-05.telly"), "05");
    EXPECT_EQ(LegendText::shortAcquisitionName("/x/lap.CSV"), "lap");
    // Names the pattern does not shorten still lose their folder, so a legend never holds a whole path.
    EXPECT_EQ(LegendText::shortAcquisitionName("/x/lap.csv.gz"), "lap.csv.gz");
    EXPECT_EQ(LegendText::shortAcquisitionName("/home/me/kelm/demo/data/Demo 2026-12-13 10-00.csv.gz"),
              "Demo 2026-12-13 10-00.csv.gz");
    EXPECT_EQ(LegendText::shortAcquisitionName("/x/folder/"), "/x/folder/");
    EXPECT_EQ(LegendText::shortAcquisitionName("RealTime"), "RealTime");
    EXPECT_EQ(XYGraphWidget::label("Y", "X", "RealTime"), "Y vs X");
    EXPECT_EQ(XYGraphWidget::label("Y", "X", "./data/binary/data_42.telly"), "Y vs X (data_42)");
    EXPECT_EQ(XYGraphWidget::label("", "", "RealTime"), " vs ");
}

class XYGraphShell : public DataShell {
protected:
    ImPlotPlot* plotOf(const XYGraphWidget* g)
    {
        const auto it = GImPlot->Plots.find(ImHashStr(g->plotId().c_str(), 0, windowOf(g)->ID));
        return it == GImPlot->Plots.end() ? nullptr : it->second.get();
    }
    std::vector<std::string> legend(const XYGraphWidget* g)
    {
        std::vector<std::string> out;
        ImPlotPlot* p = plotOf(g);
        for (int i = 0; p && i < p->Items.GetLegendCount(); ++i)
            out.push_back(p->Items.GetLegendLabel(i));
        return out;
    }
};

TEST_F(XYGraphShell, LiveEntryPerVisibleAcquisitionUntilHidden)
{
    auto* empty = new XYGraphWidget(controller(), gui.get());
    gui->addWidget(empty, BACK); // before the next is made: each takes its id from the shell's counter
    auto* g = new XYGraphWidget(controller(), gui.get());
    gui->addWidget(g, BACK);
    g->setXSignal("Ax_NEBROS");
    g->setYSignal("Ay_NEBROS");
    for (int i = 1; i <= 5; ++i)
        feedAcceleration(1000u * i, 0.1 * i, -0.2 * i);
    start();
    place(empty, ImVec2(20, 60), ImVec2(400, 300));
    place(g, ImVec2(500, 60), ImVec2(400, 300));
    frames(2);
    EXPECT_EQ(legend(empty), (std::vector<std::string>{" vs "}));
    EXPECT_EQ(legend(g), (std::vector<std::string>{"Ay_NEBROS vs Ax_NEBROS"}));
    // The live pairs reach the plot: the auto-fitted X axis spans the Ax values 0.1 .. 0.5.
    const ImPlotRange x = plotOf(g)->Axes[ImAxis_X1].Range;
    EXPECT_LT(x.Min, 0.11);
    EXPECT_GT(x.Max, 0.49);
    EXPECT_LT(x.Max, 1.0);

    // A history of 0 fetches nothing (no reversed or empty window reaches the store); the entry stays.
    gui->setGraphHistoryDelta(0.0);
    frames(2);
    EXPECT_EQ(legend(g), (std::vector<std::string>{"Ay_NEBROS vs Ax_NEBROS"}));
    gui->setGraphHistoryDelta(10.0);

    g->getHiddenAcquisitions().insert("RealTime");
    frames(1);
    EXPECT_TRUE(legend(g).empty());
    EXPECT_EQ(legend(empty).size(), 1u); // hidden in this graph only

    nlohmann::json doc = nlohmann::json::object();
    g->toJson(&doc);
    const auto& entry = doc["xyGraph"][std::to_string(g->getWidgetID())];
    EXPECT_EQ(entry["xSignal"], "Ax_NEBROS");
    EXPECT_EQ(entry["ySignal"], "Ay_NEBROS");
    EXPECT_EQ(entry["widgetID"], g->getWidgetID());
}
