// Start-up in the demo's working folder (the sample ./dbc, the "Demo" workspace of 20 docked panels named by
// ./last_cfg.ini, resources linked in, as scripts/demo.sh makes it), headless: the controller over ./dbc, the
// shell's contexts, the first turn (after which the fonts load), then turns until the workspace is loaded and
// every one of its 20 panels is in its dock node. Not measured here: the process's own start, the window, the
// GL back end and the splash (shown for a fixed 1.25 s before the first frame).
//   BM_StartupToWorkspaceDrawn  one whole start-up per iteration; the time is the whole. Counters, in ms of wall
//   time (and of the main thread's CPU time, *_cpu, the truer figure on a busy machine):
//     to_first_frame   the controller, the contexts and the first turn, which draws nothing yet
//     to_20_panels     from the end of the first turn to the end of the turn in which all 20 panels are docked:
//                      the fonts (loaded after the first turn) and the turns that read the workspace and draw it
//     controller       of to_first_frame: the store over ./dbc and the connections (offline options)
//     dbc_load         the store alone over ./dbc (a DataManager made apart, for the share of the DBC files)
//     fonts            of to_20_panels: the font atlas (six sizes of the regular, bold and icon faces)
//     workspace_turn   of to_20_panels: the turn that reads the workspace, makes its panels and draws them
//   and the turns after the first it took (turns).
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DataManager.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "ShellBench.h"
#include "Widget.h"

#include <benchmark/benchmark.h>
#include <dock/Dock.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kPanels = 20;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of the calling thread, in ms.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The demo's working folder, as scripts/demo.sh makes it.
void makeDemoFolder(const BenchFolder& folder)
{
    const fs::path source(KELM_SOURCE_DIR);
    fs::copy(source / "dbc", folder.dbc(), fs::copy_options::recursive);
    fs::create_directories(folder.path / "workspace" / "Demo");
    for (const char* file : {"config.json", "imgui.ini"})
        fs::copy_file(source / "resources" / "demo" / file, folder.path / "workspace" / "Demo" / file);
    std::ofstream(folder.path / "last_cfg.ini") << "Demo";
    fs::create_directory_symlink(source / "resources", folder.path / "resources");
}

// Panels of the loaded workspace in a dock node (shown or behind another tab).
int dockedPanels(KelmGUI& gui)
{
    int n = 0;
    for (Widget* w : gui.getWidgets())
        if (ImGuiWindow* window = ImGui::FindWindowByName(w->getWindowLabel().c_str()))
            n += Dock::DockIsActive(window) ? 1 : 0;
    return n;
}

void BM_StartupToWorkspaceDrawn(benchmark::State& state)
{
    double toFirstFrame = 0, toPanels = 0, controllerMs = 0, dbcMs = 0, fontsMs = 0, workspaceMs = 0;
    double toFirstFrameCpu = 0, toPanelsCpu = 0, fontsCpu = 0;
    int turns = 0, panels = 0;
    for (auto _ : state) {
        BenchFolder folder("startup");
        makeDemoFolder(folder);
        folder.enter();
        {
            const auto t = Clock::now();
            DataManager alone(folder.dbc().string());
            dbcMs += msSince(t);
        }

        const auto start = Clock::now();
        const double startCpu = threadCpuMs();
        KelmController::Options options = offlineControllerOptions(folder.dbc().string());
        options.connections.recordFolder = (folder.path / "data").string();
        auto* controller = new KelmController(options);
        controllerMs += msSince(start);
        auto gui = headlessShell(controller, true);
        // The first turn draws nothing: the fonts load after it.
        ImGui::NewFrame();
        gui->drawFrame();
        ImGui::Render();
        toFirstFrame += msSince(start);
        toFirstFrameCpu += threadCpuMs() - startCpu;

        const auto first = Clock::now();
        const double firstCpu = threadCpuMs();
        gui->afterFrame();
        fontsMs += msSince(first);
        fontsCpu += threadCpuMs() - firstCpu;
        int turn = 0;
        for (int docked = 0; docked < kPanels && turn < 100; ++turn) {
            const auto t = Clock::now();
            gui->headlessTurn();
            if (turn == 0)
                workspaceMs += msSince(t);
            docked = dockedPanels(*gui);
            panels = static_cast<int>(gui->getWidgets().size());
        }
        toPanels += msSince(first);
        toPanelsCpu += threadCpuMs() - firstCpu;
        turns = turn;
        state.SetIterationTime(msSince(start) / 1000.0);
        if (panels != kPanels || dockedPanels(*gui) != kPanels) {
            state.SkipWithError("the Demo workspace did not dock its 20 panels");
            break;
        }
        gui.reset();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["to_first_frame"] = toFirstFrame / n;
    state.counters["to_first_frame_cpu"] = toFirstFrameCpu / n;
    state.counters["to_20_panels"] = toPanels / n;
    state.counters["to_20_panels_cpu"] = toPanelsCpu / n;
    state.counters["controller"] = controllerMs / n;
    state.counters["dbc_load"] = dbcMs / n;
    state.counters["fonts"] = fontsMs / n;
    state.counters["fonts_cpu"] = fontsCpu / n;
    state.counters["workspace_turn"] = workspaceMs / n;
    state.counters["turns"] = turns;
    state.counters["panels"] = panels;
}
BENCHMARK(BM_StartupToWorkspaceDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
