#pragma once
// Headless frames of line graphs in the shell: graphs placed side by side, their plots found by id, mouse
// and key events through Dear ImGui's event queue, and the shared statics put back between tests.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "LineGraphWidget.h"
#include "OnBoardWidget.h"
#include "ShellHarness.h"

class LineGraphFixture : public ShellHarness {
protected:
    void SetUp() override
    {
        ShellHarness::SetUp();
        gui->setToReload(false); // no workspace load replacing the graphs of the test
        LineGraphWidget::setGlobalXAxisLimit({0.0, 10.0});
        OnBoardWidget::seekWithoutUpdatingGlobalTime(0.0);
        OnBoardWidget::s_updateGlobalTime = false;
        moveTo(-100, -100);
    }

    // A graph whose window opens with its top left corner at (x, y).
    LineGraphWidget* addGraph(float x = 20, float y = 120)
    {
        auto* g = new LineGraphWidget(gui->getController(), gui.get());
        gui->addWidget(g, BACK);
        places.push_back({g, ImVec2(x, y)});
        return g;
    }

    // One turn; graphs added since the last turn are moved into place first.
    void frame()
    {
        for (auto& [g, at] : places)
            if (ImGuiWindow* w = ImGui::FindWindowByName(g->getWindowLabel().c_str()))
                ImGui::SetWindowPos(w, at, ImGuiCond_Always);
        ASSERT_TRUE(turn());
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }

    ImPlotPlot* plotOf(const LineGraphWidget* g)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(g->getWindowLabel().c_str());
        if (!w)
            return nullptr;
        const auto it = GImPlot->Plots.find(ImHashStr(g->plotId().c_str(), 0, w->ID));
        return it == GImPlot->Plots.end() ? nullptr : it->second.get();
    }
    ImPlotRange xRange(const LineGraphWidget* g) { return plotOf(g)->Axes[ImAxis_X1].Range; }
    ImVec2 centre(const LineGraphWidget* g) { return plotOf(g)->PlotRect.GetCenter(); }

    void moveTo(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
    void moveTo(ImVec2 p) { moveTo(p.x, p.y); }
    void button(bool down) { ImGui::GetIO().AddMouseButtonEvent(0, down); }
    void wheel(float w) { ImGui::GetIO().AddMouseWheelEvent(0, w); }
    void ctrl(bool down)
    {
        ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, down);
        ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftCtrl, down);
    }
    void key(ImGuiKey k, bool down) { ImGui::GetIO().AddKeyEvent(k, down); }

    std::vector<std::pair<LineGraphWidget*, ImVec2>> places;
};
