// CPU time of one shell frame without swap and pacing: the empty shell (menu bar, dock space, toolbar room),
// and the shell with 30 base panels docked in 10 nodes of one dock space (3 tabs each). Headless frames: no GL
// back end, no controller; each frame is NewFrame, the shell's drawing and Render.
#include "DockLayout.h"
#include "KelmGUI.h"
#include "ShellBench.h"
#include "Widget.h"

#include <benchmark/benchmark.h>
#include <dock/Dock.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPanels = 30;
constexpr int kNodes = 10;

class BasePanel : public Widget {
public:
    BasePanel(KelmGUI* gui, int n) : Widget(nullptr, gui)
    {
        name = "bench";
        title = "Panel " + std::to_string(n);
    }
    void render() override
    {
        if (beginPanel())
            ImGui::Text("%s", title.c_str());
        endPanel();
    }
};

struct Shell {
    std::unique_ptr<KelmGUI> gui = headlessShell(nullptr);
    explicit Shell(int panels)
    {
        std::vector<std::string> labels;
        for (int i = 0; i < panels; ++i) {
            auto* p = new BasePanel(gui.get(), i);
            labels.push_back(p->getTitle() + "##" + std::to_string(p->getWidgetID()));
            gui->addWidget(p, BACK);
        }
        if (panels > 0) {
            DockLayout d;
            d.leaves = kNodes;
            ImGui::LoadIniSettingsFromMemory(dockLayoutIni(labels, d).c_str());
        }
        turns(*gui, 5);
    }
    int docked() const
    {
        int n = 0;
        for (Widget* w : gui->getWidgets())
            n += Dock::DockIsActive(ImGui::FindWindowByName(static_cast<BasePanel*>(w)->getWindowLabel().c_str()));
        return n;
    }
};

void BM_EmptyShellFrame(benchmark::State& state)
{
    Shell s(0);
    timeTurns(state, *s.gui);
}
BENCHMARK(BM_EmptyShellFrame)->Unit(benchmark::kMicrosecond);

void BM_ShellFrame30DockedPanels(benchmark::State& state)
{
    Shell s(kPanels);
    const int docked = s.docked();
    if (docked != kPanels)
        state.SkipWithError("the layout did not dock every panel");
    timeTurns(state, *s.gui);
    state.counters["docked"] = docked;
}
BENCHMARK(BM_ShellFrame30DockedPanels)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
