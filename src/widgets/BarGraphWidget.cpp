/*
 * Draws one bar for each shown acquisition of each signal, at the current x value, in an ImPlot
 * plot. render() sets the axes from the range kept so far, lets drawBars() draw and widen that
 * range, then handles drops and menus, so a wider range shows on the axis at the next draw.
 * Signals to take away are only collected while drawing and are removed after the panel is closed.
 * toJson() saves the colour overrides and the scale settings alongside what the base class writes.
 */
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "BarGraphWidget.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LegendText.h"
#include "PlotMenus.h"
#include "SimpleDataSignal.h"

#include <dbc/Signal.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {

constexpr ImPlotAxisFlags kAxisFlags = 0x3001;  // NoLabel, RangeFit, PanStretch
constexpr ImPlotAxisFlags kXAxisFlags = 0x3009; // ... and NoTickLabels

ImVec4 toImVec4(const Color4& c) { return ImVec4(c.x, c.y, c.z, c.w); }

} // namespace

// Null when this bar has no colour of its own. The result points into localOverrideColorMap, so it
// holds only while that entry exists.
const ImVec4* BarGraphWidget::localColour(const std::string& signal, const std::string& acquisition) const
{
    const auto perSignal = localOverrideColorMap.find(signal);
    if (perSignal == localOverrideColorMap.end())
        return nullptr;
    const auto it = perSignal->second.find(acquisition);
    return it == perSignal->second.end() ? nullptr : &it->second;
}

BarGraphWidget::BarGraphWidget(KelmController* controller, KelmGUI* gui) : QuickAddWidget(controller, gui)
{
    name = "barGraph";
    title = "Bar Graph";
}

BarGraphWidget::~BarGraphWidget() = default;

void BarGraphWidget::setLocalOverrideColorU32(const std::string& signal, const std::string& acquisition,
                                              unsigned colour)
{
    localOverrideColorMap[signal][acquisition] = toImVec4(unpackColor(colour));
}

void BarGraphWidget::toJson(void* json)
{
    // `json` must point to a nlohmann::json, since the cast below is unchecked. The base class
    // writes first, and this widget's keys are then added under its name and ID.
    QuickAddWidget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    // Made as an array up front, so that with no overrides an empty list is saved rather than
    // null.
    nlohmann::json colours = nlohmann::json::array();
    for (const auto& [signal, perAcquisition] : localOverrideColorMap)
        for (const auto& [acquisition, c] : perAcquisition)
            colours.push_back({signal, acquisition, packColor(Color4{c.x, c.y, c.z, c.w})});
    entry["localOverrideColorMap"] = std::move(colours);
    entry["signalScaleFactor"] = signalScaleFactor;
    nlohmann::json scales = nlohmann::json::array();
    for (const auto& [signal, text] : signalScalesMapping)
        scales.push_back({signal, text});
    entry["signalScalesMapping"] = std::move(scales);
}

// Widens the range to hold the point with about 5% to spare and never narrows it, so the axis does
// not shrink back as values fall. Each call moves one limit at most: when both need it, the upper
// goes first and the lower waits for a later call.
void BarGraphWidget::growYRange(float& min, float& max, const DataPoint& point, bool raw)
{
    if (raw) {
        // In 64 bits: a raw value near the top of 32 bits plus its margin would wrap around to a small one.
        const uint64_t r = point.raw;
        // Dividing first rounds down: 250 gives 2 * 5 = 10, so a range of 240 to 260, and a value
        // below 100 gets no margin. The margin is at most a twentieth of the value, so r - m
        // cannot wrap below zero.
        const uint64_t m = (r / 100) * 5;
        if (static_cast<double>(r + m) > max)
            max = static_cast<float>(r + m);
        else if (static_cast<double>(r - m) < min)
            min = static_cast<float>(r - m);
        return;
    }
    const float v = point.value;
    const float m = std::fabs(v / 100.0f * 5.0f);
    // A value of -50 has a margin of 2.5, so high is -47.5 and low is -52.5, and a lower limit
    // above that becomes -53. Without fabs the two would swap for negative values.
    const float high = v + m, low = v - m;
    // Not a number, an infinity, or a margin that overflows: no range can hold it, and an infinite limit
    // would leave the axis without a scale.
    if (!std::isfinite(high) || !std::isfinite(low))
        return;
    if (high > max)
        max = std::ceil(high);
    else if (low < min)
        min = std::floor(low);
}

std::string BarGraphWidget::barLabel(const std::string& signal, const std::string& acquisition, bool manyAcquisitions,
                                     const std::string& unit) const
{
    // A bar's unit keeps a space before its closing bracket.
    return LegendText::signalLabel(signal, acquisition, manyAcquisitions, signalScalesMapping, signalOffsetsMapping,
                                   unit, " ]");
}

void BarGraphWidget::render()
{
    const std::string id = plotId();
    if (beginPanel()) {
        QuickAddWidget::renderQuickAdd(this);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
        // ImPlot's own menus are off because PlotMenus::draw() below supplies the widget's.
        if (ImPlot::BeginPlot(id.c_str(), ImVec2(-1, -1), ImPlotFlags_NoMenus)) {
            const std::set<std::string> visible = gui ? gui->getVisibleAcquisitions()
                                                      : std::set<std::string>{SimpleDataSignal::LIVE};
            ImPlot::SetupAxes(nullptr, nullptr, kAxisFlags, kAxisFlags);
            ImPlot::SetupAxis(ImAxis_Y1, "[drop here]", kAxisFlags);
            ImPlot::SetupAxis(ImAxis_X1, "[drop here]", kXAxisFlags);
            // Room for every bar, hidden acquisitions included, so hiding one does not move the others.
            const double width = static_cast<double>(visible.size() + 1) * static_cast<double>(signals.size()) + 1.0;
            // Three visible acquisitions and two signals give a width of (3 + 1) * 2 + 1 = 9. With
            // ImPlotCond_Always both axes return to these limits at every draw, so a pan or zoom
            // does not last.
            ImPlot::SetupAxisLimits(ImAxis_X1, 0.0, width, ImPlotCond_Always);
            ImPlot::SetupAxisLimits(ImAxis_Y1, yAxisMin, yAxisMax, ImPlotCond_Always);

            std::set<std::string> shown = visible;
            for (const std::string& hidden : hiddenAcquisitions)
                shown.erase(hidden);
            drawBars(shown);
            dropTargets();
            PlotMenus::draw(PlotMenus::Options{false, nullptr}, gui, hiddenAcquisitions);
            ImPlot::EndPlot();
        }
        ImGui::PopStyleVar();
        PlotMenus::clipboardChords(signals, this);
    }
    // Outside the `if`, so the panel is closed even when beginPanel() returned false.
    endPanel();
    for (const std::string& signal : markedForRemoval)
        removeSignal(signal);
    markedForRemoval.clear();
}

void BarGraphWidget::drawBars(const std::set<std::string>& shown)
{
    if (!controller || !gui)
        return;
    const float x = static_cast<float>(gui->getCurrentXValue());
    const std::string indexSignal = gui->getSignalIndex();
    const bool raw = gui->isRawDataEnabled();
    const bool inverted = gui->isColorsInverted();
    const ImVec4 outline = gui->getColorLayout() == 0 ? ImVec4(0, 0, 0, 1) : ImVec4(1, 1, 1, 1);
    int k = 0;
    // A copy: "Remove" and drops only mark signals, but Quick Add may add one while the bars are drawn.
    const std::set<std::string> names = signals;
    for (const std::string& signal : names) {
        const DataStore::PointMap points = controller->getScaledDataPointsAt(signal, x, indexSignal);
        // Acquisitions in name order, so the bars keep their places from frame to frame.
        const std::map<std::string, DataPoint> ordered(points.begin(), points.end());
        const dbc::Signal* description = controller->getSignal(signal);
        const std::string unit = description ? description->unit() : std::string();
        for (const auto& [acquisition, point] : ordered) {
            if (!shown.count(acquisition))
                continue;
            growYRange(yAxisMin, yAxisMax, point, raw);

            const ImVec4* local = localColour(signal, acquisition);
            // Taken by value, because the menu below is given the override map itself and `local`
            // points into it.
            const ImVec4 colour = local ? *local : toImVec4(controller->getColor(signal, acquisition, inverted));

            // The count covers all acquisitions with a point, shown or not, so hiding one leaves
            // this argument as it was. The label uses the scale and offset texts stored so far;
            // they are refreshed at the end of this loop, so a change shows in a later label.
            const std::string label = barLabel(signal, acquisition, ordered.size() > 1, unit);
            // The full acquisition name after "##" keeps bars of recordings with equal short names apart.
            const std::string itemId = label + "##" + acquisition;
            ImPlot::PushStyleColor(ImPlotCol_Line, outline);
            ImPlot::PushStyleColor(ImPlotCol_Fill, colour);
            // Bars are one unit wide and centred on 1, 2, 3 and so on, counted across signals, so
            // neighbours touch.
            const float position = static_cast<float>(++k);
            const float value = raw ? static_cast<float>(point.raw) : point.value;
            ImPlot::PlotBars(itemId.c_str(), &position, &value, 1, 1.0);
            ImPlot::PopStyleColor(2);

            LegendEntryMenu::Fields fields;
            fields.scale = &signalScaleFactor;
            fields.signalOffset = &signalOffset;
            fields.signalOffsetName = "Offset";
            const LegendEntryMenu::Result menu = LegendEntryMenu::draw(
                {signal, acquisition, itemId, label, colour}, fields, controller, inverted, localOverrideColorMap);
            if (menu.remove)
                markedForRemoval.insert(signal);

            signalScalesMapping[signal] = controller->getFormattedSignalScale(signal);
            signalOffsetsMapping[signal] = controller->getFormattedSignalOffset(signal);
        }
    }
}

void BarGraphWidget::dropTargets()
{
    std::string signal, acquisition;
    if (ImPlot::BeginDragDropTargetPlot()) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition)) {
            // Dropping a shown signal on the plot takes it away.
            if (isSignalPresent(signal)) {
                markedForRemoval.insert(signal);
            } else {
                addSignal(signal);
                if (gui)
                    gui->setMainBuffer(acquisition);
            }
        }
        ImPlot::EndDragDropTarget();
    }
    // A drop on the Y axis does not mark a shown signal for removal, unlike a drop on the plot
    // itself.
    if (ImPlot::BeginDragDropTargetAxis(ImAxis_Y1)) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition)) {
            addSignal(signal);
            if (gui)
                gui->setMainBuffer(acquisition);
        }
        ImPlot::EndDragDropTarget();
    }
}
