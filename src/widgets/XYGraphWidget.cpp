/*
 * Draws one plot per frame from two maps of buffers that are emptied and refilled while the panel
 * is visible. The path runs from the shared cursor and history to a float window, from there to
 * one controller request per signal, then for each acquisition through the time join to ImPlot.
 * Menus and drop targets come last, so a signal dropped or an acquisition hidden there takes
 * effect in the next frame. The axis setup has to come before the plot size is asked, and the
 * menus need the plot still open.
 */
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "XYGraphWidget.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LegendText.h"
#include "SimpleDataSignal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

constexpr ImPlotAxisFlags kAxisFlags = ImPlotAxisFlags_NoLabel | ImPlotAxisFlags_AutoFit | ImPlotAxisFlags_PanStretch;

// The result points into the axis, to a literal or into buffer, so it must be used while these
// live. Indices count the X axes first, then the Y axes: ImAxis_Y1 + 1 gives k = 1 and "Y-Axis 2".
const char* axisName(const ImPlotAxis& axis, int index, char* buffer, size_t size)
{
    const bool y = index >= ImAxis_Y1;
    const int k = y ? index - ImAxis_Y1 : index;
    if (axis.HasLabel())
        return axis.Label.c_str();
    if (k == 0)
        return y ? "Y-Axis" : "X-Axis";
    std::snprintf(buffer, size, y ? "Y-Axis %d" : "X-Axis %d", k + 1);
    return buffer;
}

} // namespace

XYGraphWidget::XYGraphWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "xyGraph";
    title = "XY Graph";
}

XYGraphWidget::~XYGraphWidget() = default;

void XYGraphWidget::toJson(void* json)
{
    Widget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    entry["xSignal"] = xSignal;
    entry["ySignal"] = ySignal;
}

std::vector<XYGraphWidget::Pair> XYGraphWidget::join(const std::vector<DownsampledPoint>& xs,
                                                     const std::vector<DownsampledPoint>& ys)
{
    std::vector<Pair> pairs;
    const size_t nx = xs.size(), ny = ys.size();
    size_t j = 0;
    // Both lists must ascend in time, since j moves forward and is not reset. With X at 1, 2, 3
    // and Y at 2, 5, the X at 1 is skipped and those at 2 and 3 both take the Y at 2. The X sample
    // that passes the last Y still gets its pair before the loop ends.
    for (size_t i = 0; i < nx && j < ny; ++i) {
        while (j < ny && ys[j].time <= xs[i].time)
            ++j;
        // j counts the Y samples at or before this X sample, so j - 1 is the latest of them and 0
        // means there is none yet.
        if (j > 0)
            pairs.push_back({xs[i].value, ys[std::min(j - 1, ny - 1)].value});
    }
    return pairs;
}

XYGraphWidget::Window XYGraphWidget::fetchWindow(double cursor, double history, float plotWidth)
{
    Window w;
    const float to = static_cast<float>(cursor);
    const float h = static_cast<float>(history);
    const float from = to - h;
    // The checks look at the narrowed floats, which are what the store is asked for. A history
    // below the float spacing still passes: 1 before a cursor of 1e8 rounds back to 1e8, so from
    // equals to.
    if (!std::isfinite(to) || !std::isfinite(h) || !(h > 0.0f) || !std::isfinite(from) || from > to)
        return w;
    w.valid = true;
    w.from = from;
    w.to = to;
    // A plot 800.5 pixels wide asks for 3202 points; the cap of 1e9 below keeps the conversion
    // within an int.
    const float wanted = 4.0f * plotWidth;
    // Truncation, as the plot asks; anything below one point (a plot under a quarter pixel, a NaN width) asks
    // for one, since 0 would mean "every point".
    w.maxPoints = std::isfinite(wanted) && wanted >= 1.0f ? static_cast<int>(std::min(wanted, 1.0e9f)) : 1;
    return w;
}

std::string XYGraphWidget::label(const std::string& ySignal, const std::string& xSignal, const std::string& acquisition)
{
    std::string text = ySignal + " vs " + xSignal;
    const std::string shown = LegendText::shortAcquisitionName(acquisition);
    if (shown != SimpleDataSignal::LIVE)
        text += " (" + shown + ")";
    return text;
}

void XYGraphWidget::drawAcquisition(const std::string& acquisition)
{
    // Takes the place of an acquisition that one of the maps lacks: join then sees an empty list
    // and gives no pairs.
    static const DownsampledBuffer none;
    const auto xi = xBuffers.find(acquisition);
    const auto yi = yBuffers.find(acquisition);
    const std::vector<Pair> pairs = join(xi == xBuffers.end() ? none.points : xi->second.points,
                                         yi == yBuffers.end() ? none.points : yi->second.points);
    const std::string id = label(ySignal, xSignal, acquisition) + "##" + acquisition;
    if (pairs.empty()) {
        // Zero points still register the item, so the acquisition keeps its legend entry while it
        // has nothing to draw.
        ImPlot::PlotLine(id.c_str(), static_cast<const float*>(nullptr), 0);
        return;
    }
    const int count = static_cast<int>(pairs.size());
    // x and y lie interleaved in Pair, so ImPlot has to step a whole Pair from one x to the next.
    constexpr int stride = static_cast<int>(sizeof(Pair));
    if (gui->isXYGraphDotsEnabled())
        ImPlot::PlotScatter(id.c_str(), &pairs[0].x, &pairs[0].y, count, 0, 0, stride);
    else
        ImPlot::PlotLine(id.c_str(), &pairs[0].x, &pairs[0].y, count, 0, 0, stride);
    if (gui->showRedDotOnXYGraph()) {
        ImPlot::PushStyleColor(ImPlotCol_Line, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
        // The same id ties the marker to the curve's legend entry, so hiding the entry hides both.
        ImPlot::PlotScatter(id.c_str(), &pairs.back().x, &pairs.back().y, 1, 0, 0, stride);
        ImPlot::PopStyleColor();
    }
}

void XYGraphWidget::drawMenus()
{
    ImPlotPlot& plot = *ImPlot::GetCurrentPlot();
    const bool rightClicked = ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    if (rightClicked && ImPlot::IsPlotHovered())
        ImGui::OpenPopup("##CustomPlotContext");
    if (ImGui::BeginPopup("##CustomPlotContext")) {
        ImPlot::ShowPlotContextMenu(plot);
        if (ImGui::BeginMenu("Hide Acquisitions")) {
            // Hidden acquisitions stay in this list with a check mark; otherwise they could not be
            // brought back.
            for (const std::string& acquisition : gui->getVisibleAcquisitions()) {
                const bool hidden = hiddenAcquisitions.count(acquisition) != 0;
                if (ImGui::MenuItem(acquisition.c_str(), nullptr, hidden)) {
                    if (hidden)
                        hiddenAcquisitions.erase(acquisition);
                    else
                        hiddenAcquisitions.insert(acquisition);
                }
            }
            ImGui::EndMenu();
        }
        ImGui::EndPopup();
    }

    std::string signal, acquisition;
    if (ImPlot::BeginDragDropTargetAxis(ImAxis_X1)) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition))
            xSignal = signal;
        ImPlot::EndDragDropTarget();
    }
    if (ImPlot::BeginDragDropTargetAxis(ImAxis_Y1)) {
        if (DataSourceDnd::acceptPayload(&signal, &acquisition))
            ySignal = signal;
        ImPlot::EndDragDropTarget();
    }

    for (int i = 0; i < ImAxis_COUNT; ++i)
        if (rightClicked && ImPlot::IsAxisHovered(i)) {
            // The popup lives on for many frames while the hover is known at the click alone, so
            // the axis is remembered here.
            openAxisMenu = i;
            ImGui::OpenPopup(i < ImAxis_Y1 ? "##CustomXContext" : "##CustomYContext");
        }
    char buffer[16];
    for (const char* popup : {"##CustomXContext", "##CustomYContext"}) {
        if (!ImGui::BeginPopup(popup))
            continue;
        if (openAxisMenu >= 0 && openAxisMenu < ImAxis_COUNT) {
            ImPlotAxis& axis = plot.Axes[openAxisMenu];
            ImGui::TextUnformatted(axisName(axis, openAxisMenu, buffer, sizeof buffer));
            ImGui::Separator();
            ImPlot::ShowAxisContextMenu(axis, (plot.Flags & ImPlotFlags_Equal) ? axis.OrthoAxis : nullptr, false);
        }
        ImGui::EndPopup();
    }
}

void XYGraphWidget::render()
{
    if (!beginPanel()) {
        endPanel();
        return; // hidden: nothing is fetched
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
    if (!ImPlot::BeginPlot(plotId().c_str(), ImVec2(-1, -1), ImPlotFlags_NoMenus)) {
        ImGui::PopStyleVar();
        endPanel();
        return;
    }
    ImPlot::SetupAxes(nullptr, nullptr, kAxisFlags, kAxisFlags);
    ImPlot::GetStyle().FitPadding = ImVec2(0.2f, 0.2f);
    ImPlot::SetupAxis(ImAxis_Y1, "[drop here]", kAxisFlags);
    ImPlot::SetupAxis(ImAxis_X1, "[drop here]", kAxisFlags);

    // Cleared before the window is checked, so an invalid window leaves empty curves instead of
    // the last frame's.
    xBuffers.clear();
    yBuffers.clear();
    if (gui && controller) {
        // Asking for the plot size locks the setup, so the Setup calls have to stand above this
        // line.
        const Window w = fetchWindow(gui->getCurrentXValue(), gui->getGraphHistoryDelta(), ImPlot::GetPlotSize().x);
        const int factor = gui->isDownsampleEnabled() ? std::max(1, gui->getDownsampleFactor()) : 1;
        const std::string indexSignal = gui->getSignalIndex();
        // A copy, so that taking out the hidden names leaves the GUI's own set alone.
        std::set<std::string> acquisitions = gui->getVisibleAcquisitions();
        for (const std::string& hidden : hiddenAcquisitions)
            acquisitions.erase(hidden);
        if (w.valid) {
            xBuffers = controller->getScaledDownsampledBuffers(xSignal, w.from, w.to, factor, w.maxPoints, indexSignal);
            yBuffers = controller->getScaledDownsampledBuffers(ySignal, w.from, w.to, factor, w.maxPoints, indexSignal);
        }
        for (const std::string& acquisition : acquisitions)
            drawAcquisition(acquisition);
        drawMenus();
    }
    ImPlot::EndPlot();
    ImGui::PopStyleVar();
    endPanel();
}
