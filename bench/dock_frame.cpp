// Cost of the docking layer per frame: 50 panels docked in 10 nodes (5 tabs each) of one dock space, against
// the same 50 windows floating through plain ImGui::Begin. Headless frames (no GL back end); each frame runs
// NewFrame, the dock space, every window with one line of text, and Render.
#include "dock/DockInternal.h"

#include "DockLayout.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kPanels = 50;
constexpr int kNodes = 10;

struct Headless {
    ImGuiContext* ctx;
    std::vector<std::string> names;
    bool open[kPanels];
    explicit Headless(bool dock)
    {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        for (int i = 0; i < kPanels; ++i) {
            names.push_back("Panel##" + std::to_string(i));
            open[i] = true;
        }
        if (dock) {
            Dock::CreateContext();
            ImGui::LoadIniSettingsFromMemory(layout().c_str());
        }
    }
    ~Headless() { ImGui::DestroyContext(ctx); }

    // A dock space split into kNodes leaves, alternating axes, with kPanels / kNodes windows per leaf.
    std::string layout()
    {
        DockLayout d;
        d.hostWindow = "Host";
        d.leaves = kNodes;
        d.space = ImVec2(1920, 1080);
        return dockLayoutIni(names, d);
    }

    void frame(bool dock, bool hideTabs = false)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1920, 1080));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("Host", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        if (dock)
            Dock::DockSpace(ImGui::GetID("DockSpace"), ImVec2(0, 0), Dock::ImGuiDockNodeFlags_AutoHideTabBar);
        ImGui::End();
        for (int i = 0; i < kPanels; ++i) {
            const char* name = names[(size_t)i].c_str();
            // Without the layer, hideTabs hides the same 40 windows the docked layout keeps in unselected tabs.
            const bool hide = !dock && hideTabs && i >= kNodes;
            if (hide)
                ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.0f);
            const bool shown = dock ? Dock::Begin(name, &open[i], ImGuiWindowFlags_NoCollapse)
                                    : ImGui::Begin(name, &open[i], ImGuiWindowFlags_NoCollapse);
            if (hide)
                ImGui::PopStyleVar();
            if (shown)
                ImGui::Text("panel %d", i);
            if (dock)
                Dock::End();
            else
                ImGui::End();
        }
        ImGui::Render();
    }
};

void BM_DockedFrame(benchmark::State& state)
{
    Headless h(true);
    for (int i = 0; i < 5; ++i)
        h.frame(true);
    int docked = 0;
    for (const std::string& n : h.names)
        docked += Dock::DockIsActive(ImGui::FindWindowByName(n.c_str())) ? 1 : 0;
    if (docked != kPanels)
        state.SkipWithError("layout did not dock every panel");
    for (auto _ : state)
        h.frame(true);
    state.counters["docked"] = docked;
}
BENCHMARK(BM_DockedFrame)->Unit(benchmark::kMillisecond);

void BM_FloatingFrame(benchmark::State& state)
{
    Headless h(false);
    for (int i = 0; i < 5; ++i)
        h.frame(false);
    for (auto _ : state)
        h.frame(false);
}
BENCHMARK(BM_FloatingFrame)->Unit(benchmark::kMillisecond);

// The floating frame with the 40 windows hidden that the docked layout hides: the docked frame minus this one is
// what the layer itself costs (layout, tab bars, drop target checks, display order).
void BM_FloatingTenShownFrame(benchmark::State& state)
{
    Headless h(false);
    for (int i = 0; i < 5; ++i)
        h.frame(false, true);
    for (auto _ : state)
        h.frame(false, true);
}
BENCHMARK(BM_FloatingTenShownFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
