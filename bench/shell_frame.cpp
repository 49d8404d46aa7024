// CPU time of one shell frame without swap and pacing: the empty shell (menu bar, dock space, toolbar room),
// and the shell with 30 base panels docked in 10 nodes of one dock space (3 tabs each). Headless frames: no GL
// back end, no controller; each frame is NewFrame, the shell's drawing and Render.
#include "KelmGUI.h"
#include "Widget.h"

#include <benchmark/benchmark.h>
#include <dock/Dock.h>
#include <imgui_internal.h>

#include <cstdio>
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

// The docked layout in the docking branch's ini form, as a workspace's "imgui.ini" would hold it.
std::string layout(const std::vector<std::string>& labels)
{
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    std::string nodes, windows;
    ImGuiID next = 1;
    std::vector<ImGuiID> leaves;
    char line[256];
    auto build = [&](auto&& self, ImGuiID id, ImGuiID parent, int count, int depth) -> void {
        const bool split = count > 1;
        const char* axis = split ? (depth % 2 ? " Split=Y" : " Split=X") : "";
        if (parent == 0)
            std::snprintf(line, sizeof line, "DockSpace ID=0x%08X Window=0x%08X Pos=0,0 Size=1920,1000%s\n", id, host,
                          axis);
        else
            std::snprintf(line, sizeof line, "%*sDockNode ID=0x%08X Parent=0x%08X SizeRef=400,300%s%s\n", depth * 2,
                          "", id, parent, axis, leaves.empty() && !split ? " CentralNode=1" : "");
        nodes += line;
        if (!split) {
            leaves.push_back(id);
            return;
        }
        const ImGuiID a = next++, b = next++;
        self(self, a, id, count / 2, depth + 1);
        self(self, b, id, count - count / 2, depth + 1);
    };
    build(build, space, 0, kNodes, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        std::snprintf(line, sizeof line, "[Window][%s]\nPos=0,0\nSize=400,300\nDockId=0x%08X,%d\n\n",
                      labels[i].c_str(), leaves[i % kNodes], static_cast<int>(i / kNodes));
        windows += line;
    }
    return windows + "[Docking][Data]\n" + nodes + "\n";
}

struct Shell {
    std::unique_ptr<KelmGUI> gui = std::make_unique<KelmGUI>(nullptr);
    explicit Shell(int panels)
    {
        gui->createContexts();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        std::vector<std::string> labels;
        for (int i = 0; i < panels; ++i) {
            auto* p = new BasePanel(gui.get(), i);
            labels.push_back(p->getTitle() + "##" + std::to_string(p->getWidgetID()));
            gui->addWidget(p, BACK);
        }
        if (panels > 0)
            ImGui::LoadIniSettingsFromMemory(layout(labels).c_str());
        for (int i = 0; i < 5; ++i)
            gui->headlessTurn();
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
    for (auto _ : state)
        s.gui->headlessTurn();
}
BENCHMARK(BM_EmptyShellFrame)->Unit(benchmark::kMicrosecond);

void BM_ShellFrame30DockedPanels(benchmark::State& state)
{
    Shell s(kPanels);
    const int docked = s.docked();
    if (docked != kPanels)
        state.SkipWithError("the layout did not dock every panel");
    for (auto _ : state)
        s.gui->headlessTurn();
    state.counters["docked"] = docked;
}
BENCHMARK(BM_ShellFrame30DockedPanels)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
