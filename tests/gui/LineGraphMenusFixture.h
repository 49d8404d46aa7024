#pragma once
// Headless frames of the line and bar graphs beside a data source list, over the sample DBC files: legend
// entries and plots found by their ids, menu items found through the menu probe, drags from list rows.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DataSourceWidget.h"
#include "MenuItemProbe.h"
#include "PanelHarness.h"

#include <filesystem>
#include <fstream>
#include <map>

class GraphMenusFixture : public PanelHarness {
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        MenuItemProbe::set([this](const std::string& path, ImVec2 min, ImVec2 max) { items[path] = ImRect(min, max); });
    }
    void TearDown() override
    {
        MenuItemProbe::set(nullptr);
        PanelHarness::TearDown();
    }

    // One turn, with the menu items it drew.
    void frame()
    {
        items.clear();
        ASSERT_TRUE(turn());
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }
    void clickAt(ImVec2 p, ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
        mouseTo(p);
        frame();
        mouseButton(true, button);
        frame();
        mouseButton(false, button);
        frame();
    }
    // Hovers a menu item (submenus open on hover), or clicks it.
    bool hoverItem(const std::string& path)
    {
        const auto it = items.find(path);
        if (it == items.end()) {
            ADD_FAILURE() << "not drawn: " << path;
            return false;
        }
        mouseTo(it->second.GetCenter());
        frames(3);
        return true;
    }
    bool clickItem(const std::string& path, ImVec2 at = ImVec2(0.5f, 0.5f))
    {
        const auto it = items.find(path);
        if (it == items.end()) {
            ADD_FAILURE() << "not drawn: " << path;
            return false;
        }
        const ImRect r = it->second;
        clickAt(ImVec2(r.Min.x + (r.Max.x - r.Min.x) * at.x, r.Min.y + (r.Max.y - r.Min.y) * at.y));
        return true;
    }
    // The "+" button of an input field drawn under `path`.
    bool clickPlus(const std::string& path)
    {
        const auto it = items.find(path);
        if (it == items.end()) {
            ADD_FAILURE() << "not drawn: " << path;
            return false;
        }
        const float h = ImGui::GetFrameHeight();
        const ImRect r = it->second;
        // The "-" and "+" buttons end the field; "+" is the last one.
        clickAt(ImVec2(r.Max.x - h * 0.5f, r.GetCenter().y));
        return true;
    }
    bool drawn(const std::string& path) const { return items.count(path) != 0; }

    ImPlotPlot* plotOf(const Widget* panel, const std::string& plotId)
    {
        ImGuiWindow* w = windowOf(panel);
        if (!w)
            return nullptr;
        const auto it = GImPlot->Plots.find(ImHashStr(plotId.c_str(), 0, w->ID));
        return it == GImPlot->Plots.end() ? nullptr : it->second.get();
    }
    // The legend entry whose label begins with `prefix` (empty rectangle when none).
    ImRect legendEntry(ImPlotPlot* plot, const std::string& prefix)
    {
        for (int i = 0; plot && i < plot->Items.GetLegendCount(); ++i) {
            ImPlotItem* item = plot->Items.GetLegendItem(i);
            if (item->Label.rfind(prefix, 0) == 0)
                return item->LegendHoverRect;
        }
        ADD_FAILURE() << "no legend entry " << prefix;
        return ImRect();
    }
    std::vector<std::string> legendLabels(ImPlotPlot* plot)
    {
        std::vector<std::string> out;
        for (int i = 0; plot && i < plot->Items.GetLegendCount(); ++i)
            out.push_back(plot->Items.GetLegendLabel(i));
        std::sort(out.begin(), out.end());
        return out;
    }
    static ImVec2 axisCentre(ImPlotPlot* plot, ImAxis axis) { return plot->Axes[axis].HoverRect.GetCenter(); }

    // A data source list at the left edge that lists only `signal`, so its first row is that signal.
    DataSourceWidget* sourceList()
    {
        auto* list = addPanel<DataSourceWidget>();
        place(list, ImVec2(0, 20), ImVec2(300, 300));
        return list;
    }
    void listOnly(DataSourceWidget* list, const std::string& signal)
    {
        list->clearSignalsToShow();
        list->addSignalToShow(signal);
        frame();
    }
    ImVec2 firstRow(DataSourceWidget* list)
    {
        ImGuiWindow* child = childOf(list, "Data Name");
        EXPECT_NE(child, nullptr);
        if (!child)
            return ImVec2();
        return ImVec2(child->Pos.x + 60, child->Pos.y + ImGui::GetTextLineHeight() * 0.5f + 1);
    }

    // A CSV recording of `signal` in a sub-folder of the working folder.
    std::string recording(const std::string& sub, const std::string& name, const std::string& signal)
    {
        std::filesystem::create_directories(sub);
        const std::string path = (std::filesystem::current_path() / sub / name).string();
        std::ofstream(path) << "Timestamp," << signal << "\n0.500,5\n1.000,6\n";
        return path;
    }

    std::map<std::string, ImRect> items;
};
