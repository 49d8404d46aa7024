// Line graph curves from a real store: labels and item ids per acquisition, empty and unknown signals,
// the critical-range line, read-out texts, and the windows that reach the store.
#include "LineGraphFixture.h"

#include "KelmController.h"
#include "OfflineController.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const char* kDbc = R"(VERSION ""

BU_: VCU

BO_ 256 Drive: 8 VCU
 SG_ Speed : 0|16@1+ (0.1,0) [0|300] "km/h" Vector__XXX
 SG_ State : 16|8@1+ (1,0) [0|4] "" Vector__XXX
 SG_ FaultWord : 24|8@1+ (1,0) [0|255] "" Vector__XXX

BO_ 257 Idle: 8 VCU
 SG_ Never : 0|8@1+ (1,0) [0|255] "" Vector__XXX

CM_ SG_ 256 Speed "{0:80,100}";
VAL_ 256 State 0 "OFF" 3 "TS ON" 4 "RTD" ;
)";

// Exposes the working storage of the drawing.
struct ProbeGraph : LineGraphWidget {
    using LineGraphWidget::currentBuffers;
    using LineGraphWidget::LineGraphWidget;
};

} // namespace

class LineGraphCurves : public LineGraphFixture {
protected:
    KelmController* makeController() override
    {
        char pattern[] = "/tmp/kelm_linegraph_XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::create_directory(folder + "/dbc");
        std::ofstream(folder + "/dbc/CAN0_test.dbc") << kDbc;
        KelmController::Options options = offlineControllerOptions(folder + "/dbc");
        options.connections.recordFolder = folder + "/data";
        auto* c = new KelmController(options);
        c->disableCSVLogger();
        return c;
    }
    void TearDown() override
    {
        LineGraphFixture::TearDown();
        std::filesystem::remove_all(folder);
    }
    KelmController* controller() { return gui->getController(); }

    // 100 Hz for 10 s: Speed ramps 0..99.9 km/h, State 4 (RTD), FaultWord 31.
    void feedLive()
    {
        for (uint32_t i = 1; i <= 1000; ++i) {
            const uint16_t speed = static_cast<uint16_t>(i - 1);
            std::vector<uint8_t> r = {0, 8, 0x00, 0x01};
            const uint32_t ms = i * 10;
            for (int b = 0; b < 4; ++b)
                r.push_back(static_cast<uint8_t>(ms >> (8 * b)));
            for (uint8_t d : {uint8_t(speed & 0xFF), uint8_t(speed >> 8), uint8_t(4), uint8_t(31), uint8_t(0),
                              uint8_t(0), uint8_t(0), uint8_t(0)})
                r.push_back(d);
            controller()->getDataManager()->unpackData("RealTime", r);
        }
    }
    std::string recording(const std::string& sub, const std::string& name)
    {
        std::filesystem::create_directories(folder + "/" + sub);
        const std::string path = folder + "/" + sub + "/" + name;
        std::ofstream(path) << "Timestamp,Speed\n1.000,5\n2.000,6\n";
        return path;
    }
    std::vector<std::string> labels(LineGraphWidget* g)
    {
        std::vector<std::string> out;
        ImPlotItemGroup& items = plotOf(g)->Items;
        for (int i = 0; i < items.GetLegendCount(); ++i)
            out.push_back(items.GetLegendLabel(i));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> annotations(LineGraphWidget* g)
    {
        std::vector<std::string> out;
        for (const ImPlotAnnotation& a : plotOf(g)->Annotations)
            out.push_back(a.Text);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Vertices of the graph's window drawn in exactly this colour.
    int verticesOfColour(LineGraphWidget* g, ImU32 colour)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(g->getWindowLabel().c_str());
        int n = 0;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            n += v.col == colour;
        return n;
    }

    std::string folder;
};

TEST_F(LineGraphCurves, LabelsCarryUnitsAndAcquisitionsAndIdsKeepEqualShortNamesApart)
{
    feedLive();
    LineGraphWidget* g = addGraph();
    g->addSignal("Speed");
    g->addSignal("State");
    g->addSignal("Never");   // known, no points: still in the legend
    g->addSignal("Missing"); // unknown to the store: no curve, but kept
    start();
    frames(2);
    EXPECT_EQ(labels(g), (std::vector<std::string>{"Never", "Speed [km/h]", "State"}));
    EXPECT_TRUE(g->getSignalsAxis().count("Missing"));

    const std::string a = recording("a", "lap.csv"), b = recording("b", "lap.csv");
    controller()->loadAcquisition(a);
    controller()->loadAcquisition(b);
    frames(2);
    const std::vector<std::string> withRecordings = labels(g);
    EXPECT_EQ(std::count(withRecordings.begin(), withRecordings.end(), "Speed (lap)  [km/h]"), 2);
    EXPECT_EQ(std::count(withRecordings.begin(), withRecordings.end(), "Speed (RealTime)  [km/h]"), 1);
    // Two items, one per recording, although their visible labels are the same.
    EXPECT_NE(plotOf(g)->Items.GetItem(("Speed (lap)  [km/h]##" + a).c_str()), nullptr);
    EXPECT_NE(plotOf(g)->Items.GetItem(("Speed (lap)  [km/h]##" + b).c_str()), nullptr);

    // A scale shows from the frame after it changed.
    controller()->setSignalScaleFactor("State", 0.5f);
    frames(2);
    const std::vector<std::string> scaled = labels(g);
    EXPECT_NE(std::find(scaled.begin(), scaled.end(), "State (RealTime)  50.0%"), scaled.end());
}

TEST_F(LineGraphCurves, CriticalLineOnlyWhenInsideTheVisibleRange)
{
    feedLive();
    LineGraphWidget* g = addGraph();
    g->addSignal("Speed");
    start();
    frames(3);
    ImVec4 c = [&] {
        const Color4 k = controller()->getColor("Speed", "RealTime", false);
        return ImVec4(k.x, k.y, k.z, 0.5f);
    }();
    // Y1 fits 0..99.9 with 20 % padding: the critical upper bound 100 is inside.
    EXPECT_GT(verticesOfColour(g, ImGui::ColorConvertFloat4ToU32(c)), 0);
    gui->disableCriticalLimits();
    frame();
    EXPECT_EQ(verticesOfColour(g, ImGui::ColorConvertFloat4ToU32(c)), 0);
}

TEST_F(LineGraphCurves, ReadoutsAtTheSharedTooltipPosition)
{
    feedLive();
    LineGraphWidget* g = addGraph();
    for (const char* s : {"Speed", "State", "FaultWord"})
        g->addSignal(s);
    gui->enableTooltips();
    gui->setGraphToolTipPosition(5.004);
    // A window narrow enough to be drawn point by point (wider ones are averaged by the store).
    gui->setIsLiveModeEnabled(false);
    LineGraphWidget::setGlobalXAxisLimit({4.0, 6.0});
    start();
    frames(2);
    // Nearest point of Speed at 5.004 s is the one at 5.00 s: raw 499, 49.9 km/h.
    EXPECT_EQ(annotations(g), (std::vector<std::string>{"0x1F", "49.90", "RTD"}));
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Alt, true);
    frame();
    EXPECT_EQ(annotations(g), (std::vector<std::string>{"0x1F", "4.00", "49.90"}));
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Alt, false);
    gui->enableRawData();
    frame();
    EXPECT_EQ(annotations(g), (std::vector<std::string>{"0x1F", "499", "RTD"}));
    // Before the first point the first point is read.
    gui->disableRawData();
    LineGraphWidget::setGlobalXAxisLimit({-20.0, 0.001});
    gui->setGraphToolTipPosition(-20.0);
    frames(2);
    EXPECT_EQ(annotations(g), (std::vector<std::string>{"0.00", "0x1F", "RTD"}));
}

TEST_F(LineGraphCurves, OnlyUsableWindowsAndFactorsReachTheStore)
{
    feedLive();
    auto* g = new ProbeGraph(controller(), gui.get());
    gui->addWidget(g, BACK);
    places.push_back({g, ImVec2(20, 120)});
    g->addSignal("Speed");
    // A factor of 0 from a workspace would blank every graph: it counts as 1.
    gui->setDownsampleFactor(0);
    start();
    frames(2);
    ASSERT_TRUE(g->currentBuffers.count("RealTime"));
    EXPECT_GT(g->currentBuffers.at("RealTime").points.size(), 100u);
    // A negative history window gives a reversed window: nothing is asked of the store.
    gui->setGraphHistoryDelta(-5.0);
    frame();
    EXPECT_TRUE(g->currentBuffers.empty());
}
