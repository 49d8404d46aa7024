// CPU time of one shell frame with the five car pages (dashboard, vehicle overview, steering angle, pedals,
// torque) docked side by side in one dock space, every signal they read holding a full live buffer of 864,000
// points. Headless frames with the program's fonts: no GL back end, no pictures; each frame is NewFrame, the
// shell's drawing and Render.
//   BM_ShellWithoutPages       the same shell and store without the pages: the baseline
//   BM_CarPagesLive            the pages at the live cursor (the latest samples)
//   BM_CarPagesCursorInHistory live off, the cursor in the middle of the buffers (a search per value)
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"
#include "Widget.h"
#include "WidgetFactory.h"

#include <benchmark/benchmark.h>
#include <dock/Dock.h>
#include <dbc/Dbc.h>

#include <cstdio>
#include <cstdlib>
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

// The pages in five leaves of one dock space (split in two, then each half again, as docking does), in the ini
// form of a workspace's "imgui.ini".
std::string layout(const std::vector<std::string>& labels)
{
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    std::string nodes, windows;
    ImGuiID next = 1;
    std::vector<ImGuiID> leaves;
    char line[256];
    auto build = [&](auto&& self, ImGuiID id, ImGuiID parent, int count, int depth) -> void {
        const char* axis = count > 1 ? " Split=X" : "";
        if (parent == 0)
            std::snprintf(line, sizeof line, "DockSpace ID=0x%08X Window=0x%08X Pos=0,0 Size=1920,1000%s\n", id, host,
                          axis);
        else
            std::snprintf(line, sizeof line, "%*sDockNode ID=0x%08X Parent=0x%08X SizeRef=384,1000%s%s\n", depth * 2,
                          "", id, parent, axis, leaves.empty() && count == 1 ? " CentralNode=1" : "");
        nodes += line;
        if (count == 1) {
            leaves.push_back(id);
            return;
        }
        const ImGuiID a = next++, b = next++;
        self(self, a, id, count / 2, depth + 1);
        self(self, b, id, count - count / 2, depth + 1);
    };
    build(build, space, 0, static_cast<int>(labels.size()), 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        std::snprintf(line, sizeof line, "[Window][%s]\nPos=0,0\nSize=384,1000\nDockId=0x%08X,0\n\n", labels[i].c_str(),
                      leaves[i]);
        windows += line;
    }
    return windows + "[Docking][Data]\n" + nodes + "\n";
}

struct Bench {
    fs::path folder;
    std::unique_ptr<KelmGUI> gui;
    std::vector<Widget*> pages;

    Bench()
    {
        char pattern[] = "/tmp/kelm_bench_pages_XXXXXX";
        folder = mkdtemp(pattern);
        const fs::path source = fs::path(KELM_SOURCE_DIR);
        // The sample DBC files without their message comments: no rate, so every buffer holds 864,000 points.
        fs::create_directories(folder / "dbc");
        std::vector<std::unique_ptr<dbc::Network>> networks;
        std::vector<int> buses;
        for (const auto& entry : fs::directory_iterator(source / "dbc")) {
            std::ifstream in(entry.path());
            std::ofstream out(folder / "dbc" / entry.path().filename());
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("CM_ BO_", 0) != 0)
                    out << line << "\n";
            out.close();
            networks.push_back(dbc::Network::loadFromFile((folder / "dbc" / entry.path().filename()).string()));
            std::smatch bus;
            const std::string name = entry.path().filename().string();
            std::regex_search(name, bus, std::regex("CAN(\\d+)", std::regex::icase));
            buses.push_back(std::stoi(bus[1]));
        }
        fs::create_directories(folder / "resources");
        fs::create_directory_symlink(source / "resources" / "font", folder / "resources" / "font");
        fs::current_path(folder);

        KelmController::Options options;
        options.dbcFolder = (folder / "dbc").string();
        options.connections.scanUsbDevices = false;
        options.connections.fetchLapTimes = false;
        options.connections.checkLauncherUpdate = false;
        options.connections.useCanAdapter = false;
        options.connections.shareServerPort.assign(1, '0');
        options.connections.recordFolder = (folder / "data").string();
        auto* controller = new KelmController(options);
        controller->disableCSVLogger();
        // Every message at 1 kHz with changing bytes (shutdown-circuit bits closed), until the rings are full.
        DataManager* data = controller->getDataManager();
        std::vector<uint8_t> r(16);
        for (uint32_t i = 1; i <= kPoints; ++i)
            for (size_t n = 0; n < networks.size(); ++n)
                for (const dbc::Message& m : networks[n]->messages()) {
                    if (m.canId() > 0x7EF) // the firmware blocks are not read by these pages
                        continue;
                    r[0] = static_cast<uint8_t>(buses[n]);
                    r[1] = 8;
                    r[2] = static_cast<uint8_t>(m.canId() & 0xFF);
                    r[3] = static_cast<uint8_t>(m.canId() >> 8);
                    for (int b = 0; b < 4; ++b)
                        r[4 + b] = static_cast<uint8_t>(i >> (8 * b));
                    for (int b = 0; b < 8; ++b)
                        r[8 + b] = static_cast<uint8_t>((i >> (b % 3)) + 37 * b + m.canId());
                    data->unpackData(SimpleDataSignal::LIVE, r);
                }

        gui = std::make_unique<KelmGUI>(controller);
        gui->createContexts();
        gui->setToReload(false);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        turns(2); // the fonts load after the first turn
    }
    ~Bench()
    {
        gui.reset();
        fs::current_path("/");
        fs::remove_all(folder);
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
        ImGui::LoadIniSettingsFromMemory(layout(labels).c_str());
        turns(5);
    }
    int docked() const
    {
        int n = 0;
        for (Widget* w : pages)
            n += Dock::DockIsActive(ImGui::FindWindowByName(w->getWindowLabel().c_str()));
        return n;
    }
    void turns(int n)
    {
        for (int i = 0; i < n; ++i)
            gui->headlessTurn();
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ShellWithoutPages(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.pages.empty())
        state.SkipWithError("runs before the pages are added");
    b.gui->setIsLiveModeEnabled(true);
    for (auto _ : state)
        b.gui->headlessTurn();
}
BENCHMARK(BM_ShellWithoutPages)->Unit(benchmark::kMicrosecond);

void BM_CarPagesLive(benchmark::State& state)
{
    Bench& b = bench();
    if (b.pages.empty())
        b.addPages();
    b.gui->setIsLiveModeEnabled(true);
    b.turns(2);
    if (b.docked() != static_cast<int>(std::size(kPages)))
        state.SkipWithError("the layout did not dock every page");
    for (auto _ : state)
        b.gui->headlessTurn();
    state.counters["docked"] = b.docked();
    state.counters["fonts"] = static_cast<double>(b.gui->getFontsLoaded().size());
    const auto& signals = b.gui->getController()->getSimpleDataSignals();
    const auto apps = signals.find("perAPPS");
    state.counters["points"] = apps == signals.end() ? 0 : apps->second->getDataBufferReference(SimpleDataSignal::LIVE)->getSize();
}
BENCHMARK(BM_CarPagesLive)->Unit(benchmark::kMicrosecond);

void BM_CarPagesCursorInHistory(benchmark::State& state)
{
    Bench& b = bench();
    if (b.pages.empty())
        b.addPages();
    b.gui->setIsLiveModeEnabled(false);
    b.gui->setGlobalXValue(kPoints / 2000.0);
    b.turns(2);
    for (auto _ : state)
        b.gui->headlessTurn();
    state.counters["docked"] = b.docked();
}
BENCHMARK(BM_CarPagesCursorInHistory)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
