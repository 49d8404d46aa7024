#pragma once
// What the benchmarks of shell frames share: a temporary folder, an offline controller over its "dbc" folder,
// records fed to the store as an input hands them over, and the headless shell whose turns they time (no GL
// back end; a turn is NewFrame, the shell's drawing and Render, at the program's window size and 60 frames a
// second).
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "SimpleDataSignal.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

// A folder /tmp/kelm_bench_<name>_XXXXXX, removed with all it holds when the benchmark ends.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& name)
    {
        std::string pattern = "/tmp/kelm_bench_" + name + "_XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        if (entered)
            std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    // The working folder from here on, left again before the folder goes.
    void enter()
    {
        std::filesystem::current_path(path);
        entered = true;
    }
    // The same, holding the program's fonts under "resources/", where the shell loads them.
    void enterWithFonts()
    {
        std::filesystem::create_directories(path / "resources");
        std::filesystem::create_directory_symlink(std::filesystem::path(KELM_SOURCE_DIR) / "resources" / "font",
                                                  path / "resources" / "font");
        enter();
    }
    std::filesystem::path dbc() const { return path / "dbc"; }

    std::filesystem::path path;

private:
    bool entered = false;
};

// A controller over the folder's "dbc" folder that reaches for no hardware, network or fixed port, records into
// the folder's "data" and keeps no CSV log.
inline KelmController* benchController(const BenchFolder& folder)
{
    KelmController::Options options = offlineControllerOptions(folder.dbc().string());
    options.connections.recordFolder = (folder.path / "data").string();
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    return controller;
}

// Feeds live frames to the store as the inputs do: the 8-byte header, 8 data bytes, one record buffer reused.
class RecordFeed {
public:
    explicit RecordFeed(KelmController* controller) : data(controller->getDataManager()) {}
    void operator()(uint8_t bus, uint16_t id, uint32_t ms, const std::array<uint8_t, 8>& bytes)
    {
        record[0] = bus;
        record[1] = 8;
        record[2] = static_cast<uint8_t>(id & 0xFF);
        record[3] = static_cast<uint8_t>(id >> 8);
        for (int b = 0; b < 4; ++b)
            record[4 + b] = static_cast<uint8_t>(ms >> (8 * b));
        for (int b = 0; b < 8; ++b)
            record[8 + b] = bytes[b];
        data->unpackData(SimpleDataSignal::LIVE, record);
    }

private:
    DataManager* data;
    std::vector<uint8_t> record = std::vector<uint8_t>(16, 0);
};

// The shell over a controller (or none), its contexts made and its font atlas built. A benchmark lays out its own
// panels, so the last workspace is not loaded unless `loadWorkspace`.
inline std::unique_ptr<KelmGUI> headlessShell(KelmController* controller, bool loadWorkspace = false)
{
    auto gui = std::make_unique<KelmGUI>(controller);
    gui->createContexts();
    if (!loadWorkspace)
        gui->setToReload(false);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->Build();
    return gui;
}

inline void turns(KelmGUI& gui, int n)
{
    for (int i = 0; i < n; ++i)
        gui.headlessTurn();
}

// The timed loop: one shell turn per iteration.
inline void timeTurns(benchmark::State& state, KelmGUI& gui)
{
    for (auto _ : state)
        gui.headlessTurn();
}

// The frames of a page benchmark over one shared `Bench` (its `gui`, its `pages` and `addPages()`): the shell
// without the pages (the baseline, which runs before the pages are added), or the pages at the live cursor (the
// latest samples), or with live off and the cursor at `at` seconds (a search per value).
enum class PageCursor { Baseline, Live, History };

template <class Bench>
void timePageTurns(benchmark::State& state, Bench& b, PageCursor cursor, double at = 0.0)
{
    if (cursor == PageCursor::Baseline) {
        if (!b.pages.empty())
            state.SkipWithError("runs before the pages are added");
    } else if (b.pages.empty()) {
        b.addPages();
    }
    b.gui->setIsLiveModeEnabled(cursor != PageCursor::History);
    if (cursor == PageCursor::History)
        b.gui->setGlobalXValue(at);
    if (cursor != PageCursor::Baseline)
        turns(*b.gui, 2);
    timeTurns(state, *b.gui);
}
