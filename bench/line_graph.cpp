// CPU time of one shell frame with 8 line graphs of 4 signals each (32 distinct signals), every signal's
// live buffer full (864,000 points at 1 kHz). Headless frames: no GL back end; each frame is NewFrame, the
// shell's drawing (fetching and reducing the windows, plotting) and Render.
//   BM_LineGraphsLiveWindow  the default live view: the last 10 s of every buffer
//   BM_LineGraphsWholeBuffer live off, every graph's window spanning the whole buffer, no new data (a
//                            recording zoomed out: the view does not change from frame to frame)
//   BM_LineGraphsWholeBufferLive the same view while live data arrives: before each frame every signal
//                            gets the 17 points that 1 kHz brings in a 60 Hz frame, and the window
//                            follows the newest point
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "ShellBench.h"
#include "SimpleDataSignal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kGraphs = 8;
constexpr int kSignalsPerGraph = 4;
constexpr uint32_t kPoints = 864000;

struct Bench {
    BenchFolder folder{"lg"};
    std::unique_ptr<KelmGUI> gui;
    std::vector<LineGraphWidget*> graphs;

    uint32_t nextPoint = kPoints + 1; // the next live point's number (its time in milliseconds)

    // One record per message: every signal of the message gets point number i.
    static void appendPoint(DataManager* data, std::vector<uint8_t>& r, uint32_t i)
    {
        for (int m = 0; m < kGraphs; ++m) {
            const uint16_t id = static_cast<uint16_t>(256 + m);
            r[0] = 0;
            r[1] = 8;
            r[2] = static_cast<uint8_t>(id & 0xFF);
            r[3] = static_cast<uint8_t>(id >> 8);
            for (int b = 0; b < 4; ++b)
                r[4 + b] = static_cast<uint8_t>(i >> (8 * b));
            for (int s = 0; s < kSignalsPerGraph; ++s) {
                const uint16_t v = static_cast<uint16_t>((i * (s + 1) + m * 977) % 60000);
                r[8 + 2 * s] = static_cast<uint8_t>(v & 0xFF);
                r[9 + 2 * s] = static_cast<uint8_t>(v >> 8);
            }
            data->unpackData(SimpleDataSignal::LIVE, r);
        }
    }

    Bench()
    {
        std::filesystem::create_directory(folder.dbc());
        std::ofstream dbc(folder.dbc() / "CAN0_bench.dbc");
        dbc << "VERSION \"\"\n\nBU_: VCU\n\n";
        for (int m = 0; m < kGraphs; ++m) {
            dbc << "BO_ " << 256 + m << " M" << m << ": 8 VCU\n";
            for (int s = 0; s < kSignalsPerGraph; ++s)
                dbc << " SG_ S" << m << "_" << s << " : " << 16 * s << "|16@1+ (0.01,0) [0|655] \"V\" Vector__XXX\n";
            dbc << "\n";
        }
        dbc.close();
        KelmController* controller = benchController(folder);
        DataManager* data = controller->getDataManager();
        std::vector<uint8_t> r(16);
        for (uint32_t i = 1; i <= kPoints; ++i)
            appendPoint(data, r, i);
        gui = headlessShell(controller);
        for (int g = 0; g < kGraphs; ++g) {
            auto* graph = new LineGraphWidget(controller, gui.get());
            for (int s = 0; s < kSignalsPerGraph; ++s)
                graph->addSignal("S" + std::to_string(g) + "_" + std::to_string(s));
            gui->addWidget(graph, BACK);
            graphs.push_back(graph);
        }
        turns(*gui, 2);
        // A 4 by 2 grid of 480 by 500 windows.
        for (int g = 0; g < kGraphs; ++g)
            if (ImGuiWindow* w = ImGui::FindWindowByName(graphs[g]->getWindowLabel().c_str())) {
                ImGui::SetWindowPos(w, ImVec2(480.0f * (g % 4), 40.0f + 510.0f * (g / 4)), ImGuiCond_Always);
                ImGui::SetWindowSize(w, ImVec2(480, 500), ImGuiCond_Always);
            }
        turns(*gui, 3);
    }
    double plotWidth()
    {
        ImGuiWindow* w = ImGui::FindWindowByName(graphs[0]->getWindowLabel().c_str());
        const auto it = GImPlot->Plots.find(ImHashStr(graphs[0]->plotId().c_str(), 0, w->ID));
        return it == GImPlot->Plots.end() ? 0.0 : it->second->PlotRect.GetWidth();
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_LineGraphsLiveWindow(benchmark::State& state)
{
    Bench& b = bench();
    b.gui->setIsLiveModeEnabled(true);
    turns(*b.gui, 2);
    timeTurns(state, *b.gui);
    const auto range = LineGraphWidget::getGlobalXAxisLimit();
    state.counters["window_s"] = range.second - range.first;
    state.counters["plot_px"] = b.plotWidth();
    state.counters["curves"] = kGraphs * kSignalsPerGraph;
}
BENCHMARK(BM_LineGraphsLiveWindow)->Unit(benchmark::kMillisecond);

void BM_LineGraphsWholeBuffer(benchmark::State& state)
{
    Bench& b = bench();
    b.gui->setIsLiveModeEnabled(false);
    LineGraphWidget::setGlobalXAxisLimit({0.0, kPoints / 1000.0 + 1.0});
    turns(*b.gui, 2);
    timeTurns(state, *b.gui);
    const auto range = LineGraphWidget::getGlobalXAxisLimit();
    state.counters["window_s"] = range.second - range.first;
    state.counters["curves"] = kGraphs * kSignalsPerGraph;
}
BENCHMARK(BM_LineGraphsWholeBuffer)->Unit(benchmark::kMillisecond);

void BM_LineGraphsWholeBufferLive(benchmark::State& state)
{
    Bench& b = bench();
    b.gui->setIsLiveModeEnabled(false);
    DataManager* data = b.gui->getController()->getDataManager();
    std::vector<uint8_t> r(16);
    auto arrive = [&] {
        for (int k = 0; k < 17; ++k)
            Bench::appendPoint(data, r, b.nextPoint++);
        LineGraphWidget::setGlobalXAxisLimit({0.0, b.nextPoint / 1000.0 + 1.0});
    };
    arrive();
    turns(*b.gui, 2);
    for (auto _ : state) {
        arrive();
        b.gui->headlessTurn();
    }
    const auto range = LineGraphWidget::getGlobalXAxisLimit();
    state.counters["window_s"] = range.second - range.first;
    state.counters["curves"] = kGraphs * kSignalsPerGraph;
}
BENCHMARK(BM_LineGraphsWholeBufferLive)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
