// CPU time of one shell frame with the five car pages (dashboard, vehicle overview, steering angle, pedals,
// torque) docked side by side in one dock space, every signal they read holding a full live buffer of 864,000
// points. Headless frames with the program's fonts: no GL back end, no pictures; each frame is NewFrame, the
// shell's drawing and Render.
//   BM_ShellWithoutPages       the same shell and store without the pages: the baseline
//   BM_CarPagesLive            the pages at the live cursor (the latest samples)
//   BM_CarPagesCursorInHistory live off, the cursor in the middle of the buffers (a search per value)
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DockLayout.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "ShellBench.h"
#include "SimpleDataSignal.h"
#include "Widget.h"
#include "WidgetFactory.h"

#include <benchmark/benchmark.h>
#include <dock/Dock.h>
#include <dbc/Dbc.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPoints = 864000;
const char* const kPages[] = {"dashboard", "vehicle", "steeringAngle", "pedals", "torque"};

struct Bench {
    BenchFolder folder{"pages"};
    std::unique_ptr<KelmGUI> gui;
    std::vector<Widget*> pages;

    Bench()
    {
        const fs::path source = fs::path(KELM_SOURCE_DIR);
        // The sample DBC files without their message comments: no rate, so every buffer holds 864,000 points.
        fs::create_directories(folder.dbc());
        std::vector<std::unique_ptr<dbc::Network>> networks;
        std::vector<int> buses;
        for (const auto& entry : fs::directory_iterator(source / "dbc")) {
            std::ifstream in(entry.path());
            std::ofstream out(folder.dbc() / entry.path().filename());
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("CM_ BO_", 0) != 0)
                    out << line << "\n";
            out.close();
            networks.push_back(dbc::Network::loadFromFile((folder.dbc() / entry.path().filename()).string()));
            std::smatch bus;
            const std::string name = entry.path().filename().string();
            std::regex_search(name, bus, std::regex("CAN(\\d+)", std::regex::icase));
            buses.push_back(std::stoi(bus[1]));
        }
        folder.enterWithFonts();

        KelmController* controller = benchController(folder);
        // Every message at 1 kHz with changing bytes (shutdown-circuit bits closed), until the rings are full.
        RecordFeed feed(controller);
        std::array<uint8_t, 8> bytes{};
        for (uint32_t i = 1; i <= kPoints; ++i)
            for (size_t n = 0; n < networks.size(); ++n)
                for (const dbc::Message& m : networks[n]->messages()) {
                    if (m.canId() > 0x7EF) // the firmware blocks are not read by these pages
                        continue;
                    for (int b = 0; b < 8; ++b)
                        bytes[b] = static_cast<uint8_t>((i >> (b % 3)) + 37 * b + m.canId());
                    feed(static_cast<uint8_t>(buses[n]), static_cast<uint16_t>(m.canId()), i, bytes);
                }

        gui = headlessShell(controller);
        turns(*gui, 2); // the fonts load after the first turn
    }
    void addPages()
    {
        std::vector<std::string> labels;
        for (const char* key : kPages) {
            Widget* w = createWidgetOfType(key, gui->getController(), gui.get());
            gui->addWidget(w, BACK);
            pages.push_back(w);
            labels.push_back(w->getTitle() + "##" + std::to_string(w->getWidgetID()));
        }
        // The pages in five leaves of one dock space (split in two, then each half again, as docking does).
        DockLayout d;
        d.leaves = static_cast<int>(labels.size());
        d.alternate = false;
        d.node = ImVec2(384, 1000);
        ImGui::LoadIniSettingsFromMemory(dockLayoutIni(labels, d).c_str());
        turns(*gui, 5);
    }
    int docked() const
    {
        int n = 0;
        for (Widget* w : pages)
            n += Dock::DockIsActive(ImGui::FindWindowByName(w->getWindowLabel().c_str()));
        return n;
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ShellWithoutPages(benchmark::State& state) { timePageTurns(state, bench(), PageCursor::Baseline); }
BENCHMARK(BM_ShellWithoutPages)->Unit(benchmark::kMicrosecond);

void BM_CarPagesLive(benchmark::State& state)
{
    Bench& b = bench();
    timePageTurns(state, b, PageCursor::Live);
    if (b.docked() != static_cast<int>(std::size(kPages)))
        state.SkipWithError("the layout did not dock every page");
    state.counters["docked"] = b.docked();
    state.counters["fonts"] = static_cast<double>(b.gui->getFontsLoaded().size());
    const auto& signals = b.gui->getController()->getSimpleDataSignals();
    const auto apps = signals.find("perAPPS");
    state.counters["points"] =
        apps == signals.end() ? 0 : apps->second->getDataBufferReference(SimpleDataSignal::LIVE)->getSize();
}
BENCHMARK(BM_CarPagesLive)->Unit(benchmark::kMicrosecond);

void BM_CarPagesCursorInHistory(benchmark::State& state)
{
    Bench& b = bench();
    timePageTurns(state, b, PageCursor::History, kPoints / 2000.0);
    state.counters["docked"] = b.docked();
}
BENCHMARK(BM_CarPagesCursorInHistory)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
