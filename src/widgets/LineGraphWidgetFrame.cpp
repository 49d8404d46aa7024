// Line graph: the frame. Window and plot, axes, the stored settings pushed into the plot once and mirrored
// back every frame, the X range in its three modes (live, linked, private), the shared cursor and Ctrl+L.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "LineGraphWidget.h"

#include "KelmGUI.h"
#include "PlotMenus.h"
#include "SimpleDataSignal.h"
#include "VideoTimeline.h"

#include <dock/Dock.h>

#include <cfloat>
#include <cmath>

namespace {

constexpr ImPlotAxisFlags kXFlags = 0x3001;           // NoLabel, RangeFit, PanStretch
constexpr ImPlotAxisFlags kY1Flags = 0x3801;          // ... and AutoFit
constexpr ImPlotAxisFlags kY2Flags = 0x3901;          // ... and Opposite
constexpr ImPlotAxisFlags kY1NormalisedFlags = 0xF;   // NoDecorations
constexpr ImPlotAxisFlags kY2NormalisedFlags = 0x10F; // NoDecorations, Opposite

// A double outside the float range has no float value (the conversion would be undefined): clamp first.
float narrow(double v) { return static_cast<float>(std::isnan(v) ? v : std::fmax(-FLT_MAX, std::fmin(FLT_MAX, v))); }

void setBit(int& flags, int bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

} // namespace

void LineGraphWidget::render()
{
    const bool normalised = gui && gui->isNormalizeGraphs();

    // A dock node that holds the graph alone hides its tab bar.
    Dock::ImGuiWindowClass windowClass;
    windowClass.DockNodeFlagsOverrideSet = Dock::ImGuiDockNodeFlags_AutoHideTabBar;
    Dock::SetNextWindowClass(&windowClass);
    const std::string id = plotId();

    if (beginPanel()) {
        QuickAddWidget::renderQuickAdd(this);
        const auto& initial = isLinked ? globalXAxisLimit : localXAxisLimit;
        ImPlot::SetNextAxisLimits(ImAxis_X1, initial.first, initial.second, ImPlotCond_Once);
        // The next window begun from here on is at most 200 pixels high: the plot's first menu, which scrolls
        // rather than grow past that (a BeginPopup of a closed menu uses the constraint up as well).
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 200));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
        if (ImPlot::BeginPlot(id.c_str(), ImVec2(-1, -1), ImPlotFlags_NoMenus)) {
            ImPlot::SetupAxes(nullptr, nullptr, kXFlags, normalised ? kY1NormalisedFlags : kY1Flags);
            ImPlot::GetStyle().FitPadding = ImVec2(0.2f, 0.2f);
            ImPlot::SetupAxis(ImAxis_Y1, "[Y1 axis]", normalised ? kY1NormalisedFlags : kY1Flags);
            ImPlot::SetupAxis(ImAxis_Y2, "[Y2 axis]", normalised ? kY2NormalisedFlags : kY2Flags);
            if (normalised)
                ImPlot::SetupAxisLimits(ImAxis_Y1, static_cast<double>(-0.05f), static_cast<double>(1.05f),
                                        ImPlotCond_Always);
            else
                ImPlot::SetupAxisLimits(ImAxis_Y1, 0.0, 1.0, ImPlotCond_Once);

            if (newLoad)
                pushStoredSettings();
            setUpXRange();
            writeSharedCursor();
            if (ImGui::Shortcut(ImGuiMod_Ctrl | ImGuiKey_L) && ImPlot::IsPlotHovered())
                isLinked = !isLinked;

            const std::set<std::string> drawn = acquisitionsToDraw();
            drawCurves(drawn, normalised);
            dropTargetsAndMenus(normalised);
            mirrorPlotSettings();
            ImPlot::EndPlot();
        }
        ImGui::PopStyleVar();
        PlotMenus::clipboardChords(signals, this);
    }
    endPanel();
    removeMarkedSignals();
}

void LineGraphWidget::pushStoredSettings()
{
    ImPlotPlot* plot = ImPlot::GetCurrentPlot();
    setBit(plot->Flags, ImPlotFlags_NoBoxSelect, boxSelect);
    setBit(plot->Flags, ImPlotFlags_Equal, equal);
    setBit(plot->Flags, ImPlotFlags_Crosshairs, crosshairShown);
    setBit(plot->Flags, ImPlotFlags_NoMouseText, !mousePosition);
    setBit(plot->Flags, ImPlotFlags_NoLegend, !legendShown);
    ImPlotLegend& legend = plot->Items.Legend;
    setBit(legend.Flags, ImPlotLegendFlags_Outside, legendOutside);
    setBit(legend.Flags, ImPlotLegendFlags_Horizontal, legendHorizontal);
    legend.Location = legendLocation;
    for (int i = 0; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& axis = plot->Axes[i];
        axis.Flags = axesFlags[i];
        const auto [min, max] = axesLimits[i];
        // The setters keep only finite ranges with min < max; check again, a range is never taken on faith.
        if (std::isfinite(min) && std::isfinite(max) && min < max)
            axis.SetRange(static_cast<double>(min), static_cast<double>(max));
    }
    newLoad = false;
}

void LineGraphWidget::setUpXRange()
{
    if (gui && gui->isLiveModeEnabled()) {
        const double now = gui->getCurrentXValue();
        const double history = gui->getGraphHistoryDelta();
        localXAxisLimit = globalXAxisLimit = {now - history, now};
        ImPlot::SetupAxisLimits(ImAxis_X1, now - history, now, ImPlotCond_Always);
    } else if (isLinked) {
        ImPlot::SetupAxisLinks(ImAxis_X1, &globalXAxisLimit.first, &globalXAxisLimit.second);
        // Before the first query of the frame: input is handled there and must see the limit.
        ImPlot::SetAxisLimitsConstraints(ImAxis_X1, 1.0, 3600.0);
        if (gui)
            gui->setGraphHistoryDelta(globalXAxisLimit.second - globalXAxisLimit.first);
        localXAxisLimit = globalXAxisLimit;
    } else {
        ImPlot::SetupAxisLinks(ImAxis_X1, &localXAxisLimit.first, &localXAxisLimit.second);
    }
}

void LineGraphWidget::writeSharedCursor()
{
    if (!ImPlot::IsPlotHovered() || !gui)
        return;
    if (!gui->isTooltipsEnabled() && !ImGui::IsKeyDown(ImGuiMod_Ctrl))
        return;
    const double x = ImPlot::GetPlotMousePos().x;
    gui->setGraphToolTipPosition(x);
    gui->setGlobalXValue(x);
    seekVideosWithoutUpdatingGlobalTime(x);
}

std::set<std::string> LineGraphWidget::acquisitionsToDraw()
{
    std::set<std::string> visible = gui ? gui->getVisibleAcquisitions() : std::set<std::string>{SimpleDataSignal::LIVE};
    // Hidden acquisitions get their entry too, so that showing them again finds an axis.
    for (auto& [signal, axes] : signalsAxis)
        for (const std::string& acquisition : visible)
            axes.try_emplace(acquisition, ImAxis_Y1);
    for (const std::string& hidden : hiddenAcquisitions)
        visible.erase(hidden);
    return visible;
}

void LineGraphWidget::mirrorPlotSettings()
{
    ImPlotPlot* plot = ImPlot::GetCurrentPlot();
    boxSelect = (plot->Flags & ImPlotFlags_NoBoxSelect) != 0;
    crosshairShown = (plot->Flags & ImPlotFlags_Crosshairs) != 0;
    mousePosition = (plot->Flags & ImPlotFlags_NoMouseText) == 0;
    legendShown = (plot->Flags & ImPlotFlags_NoLegend) == 0;
    equal = (plot->Flags & ImPlotFlags_Equal) != 0;
    const ImPlotLegend& legend = plot->Items.Legend;
    legendHorizontal = (legend.Flags & ImPlotLegendFlags_Horizontal) != 0;
    legendOutside = (legend.Flags & ImPlotLegendFlags_Outside) != 0;
    legendLocation = legend.Location;
    for (int i = 0; i < ImAxis_COUNT; ++i) {
        const ImPlotAxis& axis = plot->Axes[i];
        axesFlags[i] = axis.Flags;
        axesLimits[i] = {narrow(axis.Range.Min), narrow(axis.Range.Max)};
    }
}
