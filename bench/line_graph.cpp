// CPU time of one shell frame with 8 line graphs of 4 signals each (32 distinct signals), every signal's
// live buffer full (864,000 points at 1 kHz). Headless frames: no GL back end; each frame is NewFrame, the
// shell's drawing (fetching and reducing the windows, plotting) and Render.
//   BM_LineGraphsLiveWindow  the default live view: the last 10 s of every buffer
//   BM_LineGraphsWholeBuffer live off, every graph's window spanning the whole buffer
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "ShellBench.h"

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
        RecordFeed feed(controller);
        std::array<uint8_t, 8> bytes{};
        for (uint32_t i = 1; i <= kPoints; ++i) {
            for (int m = 0; m < kGraphs; ++m) {
                for (int s = 0; s < kSignalsPerGraph; ++s) {
                    const uint16_t v = static_cast<uint16_t>((i * (s + 1) + m * 977) % 60000);
                    bytes[2 * s] = static_cast<uint8_t>(v & 0xFF);
                    bytes[2 * s + 1] = static_cast<uint8_t>(v >> 8);
                }
                feed(0, static_cast<uint16_t>(256 + m), i, bytes);
            }
        }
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

} // namespace

BENCHMARK_MAIN();
