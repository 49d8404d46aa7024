/*
 * Opens and draws the popups of the current plot each frame: draw handles the plot menu, whose
 * contents come from plotMenu, and then axisMenus gives the axes theirs. The menus flip bits
 * straight in ImPlot's live plot flags, while the link switch and the hidden set belong to the
 * caller and are changed in place. draw needs a current plot, so it has to run before EndPlot;
 * clipboardChords uses just the ImGui window and the signal names.
 */
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "PlotMenus.h"

#include "Clipboard.h"
#include "KelmGUI.h"
#include "MenuItemProbe.h"
#include "Widget.h"

#include <cstdio>

namespace {

// "X-Axis" / "Y-Axis" for the first axis of a direction, "X-Axis 2" ... for the others.
const char* axisName(const ImPlotPlot& plot, const ImPlotAxis& axis, int k, bool vertical, char* buf, int size)
{
    if (axis.HasLabel())
        return plot.GetAxisLabel(axis);
    if (k == 0)
        return vertical ? "Y-Axis" : "X-Axis";
    // k counts from 0 and the shown number from 1, so k = 2 gives "Y-Axis 3". That is eight
    // characters and a terminator, which fit the callers' 16 bytes; the text lasts until the
    // buffer is used again.
    std::snprintf(buf, size, vertical ? "Y-Axis %d" : "X-Axis %d", k + 1);
    return buf;
}

void axisSubmenus(ImPlotPlot& plot, int first)
{
    const bool equal = (plot.Flags & ImPlotFlags_Equal) != 0;
    const bool vertical = first == ImAxis_Y1;
    char buf[16];
    for (int k = 0; k < 3; ++k) {
        // ImPlot numbers its axes X1 to X3 and then Y1 to Y3, so first = ImAxis_Y1 (3) with k = 2
        // reaches Axes[5], the third Y axis.
        ImPlotAxis& axis = plot.Axes[first + k];
        if (!axis.Enabled || !axis.HasMenus())
            continue;
        // Two axes may carry the same label; the pushed index keeps their submenu identifiers
        // apart.
        ImGui::PushID(k);
        if (ImGui::BeginMenu(axisName(plot, axis, k, vertical, buf, sizeof(buf)))) {
            // With Equal set, the crossing axis goes along so that a range edited here keeps both
            // axes at the same aspect.
            ImPlot::ShowAxisContextMenu(axis, equal ? axis.OrthoAxis : nullptr, false);
            ImGui::EndMenu();
        }
        ImGui::PopID();
    }
}

} // namespace

void PlotMenus::draw(const Options& options, KelmGUI* gui, std::unordered_set<std::string>& hiddenAcquisitions)
{
    ImPlotPlot* plot = ImPlot::GetCurrentPlot();
    // A right click on the legend belongs to the entry's own menu, which opens on the release: opening the
    // plot menu on the press would cover the entry and the entry's menu would never open.
    const bool overLegend = !(plot->Flags & ImPlotFlags_NoLegend) &&
                            plot->Items.Legend.Rect.Contains(ImGui::GetIO().MousePos);
    if (ImPlot::IsPlotHovered() && !overLegend && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false))
        ImGui::OpenPopup("##CustomPlotContext");
    // OpenPopup just marks the popup as open. BeginPopup has to run every frame, outside the click
    // test, or the menu would vanish on the frame after the click.
    if (ImGui::BeginPopup("##CustomPlotContext")) {
        plotMenu(options, gui, hiddenAcquisitions);
        ImGui::EndPopup();
    }
    axisMenus(options.xAxes);
}

void PlotMenus::plotMenu(const Options& options, KelmGUI* gui, std::unordered_set<std::string>& hiddenAcquisitions)
{
    ImPlotPlot& plot = *ImPlot::GetCurrentPlot();
    if (options.xAxes)
        axisSubmenus(plot, ImAxis_X1);
    axisSubmenus(plot, ImAxis_Y1);
    ImGui::Separator();

    ImPlotItemGroup* items = ImPlot::GetCurrentItems();
    if (!(items && (items->Legend.Flags & ImPlotLegendFlags_NoMenus)) && ImGui::BeginMenu("Legend")) {
        // The call returns true when its "Show" box is clicked, not when the legend is visible,
        // hence the toggle.
        if (ImPlot::ShowLegendContextMenu(plot.Items.Legend, !(plot.Flags & ImPlotFlags_NoLegend)))
            plot.Flags ^= ImPlotFlags_NoLegend;
        ImGui::EndMenu();
    }
    const bool settingsOpen = ImGui::BeginMenu("Settings");
    // The probe reads the rectangle of the last item, so the note comes before any item of the
    // submenu is drawn. Outside the `if`, it reports a closed submenu too.
    MenuItemProbe::note("Settings");
    if (settingsOpen) {
        if (ImGui::MenuItem("Equal", nullptr, (plot.Flags & ImPlotFlags_Equal) != 0))
            plot.Flags ^= ImPlotFlags_Equal;
        if (ImGui::MenuItem("Box Select", nullptr, !(plot.Flags & ImPlotFlags_NoBoxSelect)))
            plot.Flags ^= ImPlotFlags_NoBoxSelect;
        const bool noTitle = plot.Title.empty();
        // A plot without title text has nothing to show, so the entry is drawn at a quarter of the
        // current alpha and takes no clicks.
        if (noTitle) {
            ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.25f);
        }
        if (ImGui::MenuItem("Title", nullptr, plot.HasTitle()))
            plot.Flags ^= ImPlotFlags_NoTitle;
        if (noTitle) {
            ImGui::PopStyleVar();
            ImGui::PopItemFlag();
        }
        if (ImGui::MenuItem("Mouse Position", nullptr, !(plot.Flags & ImPlotFlags_NoMouseText)))
            plot.Flags ^= ImPlotFlags_NoMouseText;
        // The click is kept in a variable so that the note can follow the item directly, before
        // the flag changes.
        const bool crosshairs = ImGui::MenuItem("Crosshairs", nullptr, (plot.Flags & ImPlotFlags_Crosshairs) != 0);
        MenuItemProbe::note("Settings/Crosshairs");
        if (crosshairs)
            plot.Flags ^= ImPlotFlags_Crosshairs;
        ImGui::EndMenu();
    }
    if (options.linked) {
        const bool clicked = ImGui::MenuItem("Linked", "", *options.linked);
        MenuItemProbe::note("Linked");
        // For the line graph this is isLinked. Its setUpXRange has already run in this frame, so
        // the new mode takes effect on the next one.
        if (clicked)
            *options.linked = !*options.linked;
    }
    const bool hideOpen = ImGui::BeginMenu("Hide Acquisitions");
    MenuItemProbe::note("Hide Acquisitions");
    if (hideOpen) {
        // Without a gui the set is empty and the submenu opens with no entries.
        const std::set<std::string> acquisitions = gui ? gui->getVisibleAcquisitions() : std::set<std::string>{};
        for (const std::string& acquisition : acquisitions) {
            const bool hidden = hiddenAcquisitions.count(acquisition) != 0;
            // The tick means hidden: clicking a ticked acquisition takes it out of the set and so
            // shows it again.
            const bool clicked = ImGui::MenuItem(acquisition.c_str(), nullptr, hidden);
            MenuItemProbe::note("Hide Acquisitions/" + acquisition);
            if (clicked) {
                if (hidden)
                    hiddenAcquisitions.erase(acquisition);
                else
                    hiddenAcquisitions.insert(acquisition);
            }
        }
        ImGui::EndMenu();
    }
    // This plotting layer has no subplots, so the "Subplots" item of a subplot's menu never shows.
}

void PlotMenus::axisMenus(bool xAxes)
{
    ImPlotPlot& plot = *ImPlot::GetCurrentPlot();
    const bool equal = (plot.Flags & ImPlotFlags_Equal) != 0;
    char buf[16];
    for (int first : {ImAxis_X1, ImAxis_Y1}) {
        if (first == ImAxis_X1 && !xAxes)
            continue;
        const bool vertical = first == ImAxis_Y1;
        const char* popup = vertical ? "##CustomYContext" : "##CustomXContext";
        for (int k = 0; k < 3; ++k) {
            ImPlotAxis& axis = plot.Axes[first + k];
            // The three axes of a direction share one popup name. The index makes three popups of
            // it, and OpenPopup and BeginPopup must both run under the same index to meet.
            ImGui::PushID(k);
            if (ImPlot::IsAxisHovered(first + k) && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false))
                ImGui::OpenPopup(popup);
            if (ImGui::BeginPopup(popup)) {
                ImGui::TextUnformatted(axisName(plot, axis, k, vertical, buf, sizeof(buf)));
                ImGui::Separator();
                // The last argument allows ImPlot's date and time controls, which are offered here
                // for X axes alone.
                ImPlot::ShowAxisContextMenu(axis, equal ? axis.OrthoAxis : nullptr, !vertical);
                ImGui::EndPopup();
            }
            ImGui::PopID();
        }
    }
}

void PlotMenus::clipboardChords(const std::set<std::string>& shown, Widget* target)
{
    // Keys typed into a text field are text, here as for the shell's shortcuts.
    if (!ImGui::IsWindowHovered() || ImGui::GetIO().WantTextInput)
        return;
    // RouteAlways skips ImGui's focus routing, so the hover test above decides which graph answers
    // the keys.
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_C, 0, ImGuiInputFlags_RouteAlways))
        Clipboard::setSignals(shown);
    if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_V, 0, ImGuiInputFlags_RouteAlways) && target) {
        // A copy: addSignal changes the set that `shown` may be.
        const std::set<std::string> before = shown;
        // With {a, b} shown and {b, c} in the clipboard, only c reaches addSignal.
        for (const std::string& name : Clipboard::getSignals())
            if (!before.count(name))
                target->addSignal(name);
    }
}
