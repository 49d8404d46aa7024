// Line graph: the curves. Windows fetched per signal and reduced to about one point per pixel, colours,
// labels, the dashed critical-range and zero lines, and the read-out at the shared tooltip position.
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "LineGraphWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "LegendText.h"

#include <dbc/Signal.h>
#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// A double outside the float range has no float value (the conversion would be undefined): clamp first.
float narrow(double v) { return static_cast<float>(std::isnan(v) ? v : std::fmax(-FLT_MAX, std::fmin(FLT_MAX, v))); }

ImVec4 toImVec4(const Color4& c) { return ImVec4(c.x, c.y, c.z, c.w); }

// Dashes of a sixth of the visible span each, gaps as long, from the left edge; clipped to the plot area.
void dashedLine(ImDrawList* drawList, const ImPlotRect& limits, double y, ImAxis yAxis, ImU32 colour)
{
    const double step = (limits.X.Max - limits.X.Min) / 6.0;
    for (int k = 0; k < 6; k += 2) {
        const ImVec2 a = ImPlot::PlotToPixels(limits.X.Min + k * step, y, ImAxis_X1, yAxis);
        const ImVec2 b = ImPlot::PlotToPixels(limits.X.Min + (k + 1) * step, y, ImAxis_X1, yAxis);
        drawList->AddLine(a, b, colour, 0.5f);
    }
}

} // namespace

int LineGraphWidget::nearestPointIndex(const std::vector<DownsampledPoint>& points, double t)
{
    if (points.empty())
        return -1;
    // The first point after t among all but the last; the last when there is none.
    const auto after = std::upper_bound(points.begin(), points.end() - 1, t,
                                        [](double v, const DownsampledPoint& p) { return v < p.time; });
    const int next = static_cast<int>(after - points.begin());
    // Before the first point there is no predecessor: the first point is the nearest.
    if (next == 0)
        return 0;
    const int previous = next - 1;
    return t - points[previous].time <= points[next].time - t ? previous : next;
}

const std::string* LineGraphWidget::valueDescription(const dbc::Signal* signal, double value)
{
    // Truncating a NaN, an infinity or a value beyond 64 bits to an integer is undefined.
    if (!signal || !std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        return nullptr;
    const int64_t key = static_cast<int64_t>(value);
    for (const dbc::ValueDescription& d : signal->valueDescriptions())
        if (d.value == key)
            return &d.description;
    return nullptr;
}

std::string LineGraphWidget::readoutText(const DownsampledPoint& point, const DownsampledBuffer& window,
                                         bool normalised, bool raw, bool bitmap, const std::string* description)
{
    if (description)
        return *description;
    if (bitmap)
        return fmt::format("0x{:X}", point.raw);
    if (raw)
        return std::to_string(point.raw);
    double value = point.value;
    if (normalised)
        value = value * (static_cast<double>(window.max) - window.min) + window.min;
    return fmt::format("{:.2f}", value);
}

std::string LineGraphWidget::curveLabel(const std::string& signal, const std::string& acquisition,
                                        bool manyAcquisitions, const std::string& unit) const
{
    return LegendText::signalLabel(signal, acquisition, manyAcquisitions, signalScalesMapping, signalOffsetsMapping,
                                   unit, "]");
}

void LineGraphWidget::drawCurves(const std::set<std::string>& drawn, bool normalised)
{
    if (!controller || !gui)
        return;
    const bool manyVisible = gui->getVisibleAcquisitions().size() >= 2;
    const auto& range = isLinked ? globalXAxisLimit : localXAxisLimit;
    const float from = narrow(range.first), to = narrow(range.second);
    const std::string indexSignal = gui->getSignalIndex();
    // At least one point and a factor of at least 1: the store reads 0 points as "no limit" (a copy of the
    // whole window) and a factor below 1 as "nothing".
    const int maxPoints = std::max(1, static_cast<int>(ImPlot::GetPlotSize().x));
    const int factor = gui->isDownsampleEnabled() ? std::max(1, gui->getDownsampleFactor()) : 1;
    // A reversed or broken window never reaches the store; the curves still get their legend entries.
    const bool windowValid = std::isfinite(from) && std::isfinite(to) && from <= to;

    legendMenuOpen = false; // set again by the legend entry whose menu is open
    for (const auto& [signal, axes] : signalsAxis) {
        if (!windowValid)
            currentBuffers.clear();
        else if (normalised)
            currentBuffers = controller->getNormalizedBuffers(signal, from, to, factor, maxPoints, indexSignal);
        else
            currentBuffers = controller->getScaledDownsampledBuffers(signal, from, to, factor, maxPoints, indexSignal);
        const bool manyAcquisitions = axes.size() >= 2 && manyVisible;
        for (const auto& [acquisition, window] : currentBuffers)
            if (drawn.count(acquisition))
                drawCurve(signal, acquisition, window, normalised, manyAcquisitions);
    }
    if (!legendMenuOpen)
        refreshLabelTexts();
}

void LineGraphWidget::drawCurve(const std::string& signal, const std::string& acquisition,
                                const DownsampledBuffer& window, bool normalised, bool manyAcquisitions)
{
    const auto& axes = signalsAxis[signal];
    const auto axisIt = axes.find(acquisition);
    const ImAxis yAxis = normalised || axisIt == axes.end() ? ImAxis_Y1 : drawAxisOf(axisIt->second);
    ImPlot::SetAxis(yAxis);

    ImVec4 colour;
    const auto local = localOverrideColorMap.find(signal);
    const ImVec4* override = nullptr;
    if (local != localOverrideColorMap.end()) {
        const auto it = local->second.find(acquisition);
        if (it != local->second.end())
            override = &it->second;
    }
    colour = override ? *override : toImVec4(controller->getColor(signal, acquisition, gui->isColorsInverted()));

    ImPlot::PushStyleColor(ImPlotCol_Line, colour);
    ImPlot::PushStyleVar(ImPlotStyleVar_LineWeight, 2.0f);
    if (gui->isGraphDotsEnabled())
        ImPlot::SetNextMarkerStyle(ImPlotMarker_Diamond, IMPLOT_AUTO, IMPLOT_AUTO_COL, IMPLOT_AUTO, IMPLOT_AUTO_COL);
    ImPlot::SetNextFillStyle(ImVec4(0, 0, 0, 0), IMPLOT_AUTO);

    const dbc::Signal* description = controller->getSignal(signal);
    const std::string label =
        curveLabel(signal, acquisition, manyAcquisitions, description ? description->unit() : std::string());
    // The full acquisition name after "##" keeps curves of recordings with equal short names apart.
    const std::string itemId = label + "##" + acquisition;
    const auto& points = window.points;
    const int count = static_cast<int>(points.size());
    const bool raw = gui->isRawDataEnabled();
    if (count == 0)
        ImPlot::PlotLine(itemId.c_str(), static_cast<const float*>(nullptr), 0);
    else if (raw && !normalised)
        ImPlot::PlotLineG(itemId.c_str(), &LineGraphWidget::rawPointGetter,
                          const_cast<DownsampledPoint*>(points.data()), count);
    else
        ImPlot::PlotLine(itemId.c_str(), &points[0].time, &points[0].value, count, 0, 0,
                         static_cast<int>(sizeof(DownsampledPoint)));
    ImPlot::PopStyleVar();
    ImPlot::PopStyleColor();

    const ImPlotItem* item = ImPlot::GetItem(itemId.c_str());
    const bool shown = item && item->Show;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImPlotRect limits = ImPlot::GetPlotLimits(ImAxis_X1, yAxis);
    const ImVec2 plotMin = ImPlot::GetPlotPos();
    drawList->PushClipRect(plotMin, plotMin + ImPlot::GetPlotSize(), true);
    if (!normalised && shown && gui->isCriticalLimitEnabled()) {
        const auto [lo, hi] = controller->getCriticalRange(signal);
        ImVec4 lineColour = colour;
        lineColour.w = ImPlot::IsLegendEntryHovered(itemId.c_str()) ? 1.0f : 0.5f;
        const ImU32 packed = ImGui::ColorConvertFloat4ToU32(lineColour);
        if (hi > limits.Y.Min && hi < limits.Y.Max)
            dashedLine(drawList, limits, hi, yAxis, packed);
        if (lo > limits.Y.Min && lo < limits.Y.Max)
            dashedLine(drawList, limits, lo, yAxis, packed);
    }
    if (normalised && gui->isShowZeroNormalized() && window.min != window.max) {
        const double zero = -static_cast<double>(window.min) / (static_cast<double>(window.max) - window.min);
        if (std::isfinite(zero))
            dashedLine(drawList, limits, zero, yAxis, ImGui::ColorConvertFloat4ToU32(colour));
    }
    drawList->PopClipRect();
    legendEntry(signal, acquisition, itemId, label, colour, normalised);

    if (!shown || count == 0 || !(gui->isTooltipsEnabled() || ImGui::IsKeyDown(ImGuiMod_Ctrl)))
        return;
    double t = gui->getGraphToolTipPosition();
    const DownsampledPoint& point = points[nearestPointIndex(points, t)];
    ImPlot::DragLineX(0xa11ce, &t, colour, 1.0f, ImPlotDragToolFlags_NoCursors | ImPlotDragToolFlags_NoInputs);
    double value = point.value;
    if (normalised)
        value = value * (static_cast<double>(window.max) - window.min) + window.min;
    const std::string* text = ImGui::IsKeyDown(ImGuiMod_Alt) ? nullptr : valueDescription(description, value);
    const std::string readout = readoutText(point, window, normalised, raw, controller->getIsBitmap(signal), text);
    const double y = raw && !normalised ? static_cast<double>(point.raw) : static_cast<double>(point.value);
    ImPlot::Annotation(t, y, colour, ImVec2(0, 0), false, "%s", readout.c_str());
}

void LineGraphWidget::refreshLabelTexts()
{
    for (const std::string& signal : signals) {
        signalScalesMapping[signal] = controller->getFormattedSignalScale(signal);
        signalOffsetsMapping[signal] = controller->getFormattedSignalOffset(signal);
    }
}
