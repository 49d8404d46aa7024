// Line graph: construction, signals and axes, settings, workspace form and the shared X range.
#include "LineGraphWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <nlohmann/json.hpp>

#include <cmath>

// One range for the whole process: a change through any graph reaches all linked ones.
std::pair<double, double> LineGraphWidget::globalXAxisLimit{0.0, 10.0};

namespace {

// Equal ends fail as well, so 5 to 5 is rejected; a NaN or infinite end fails the finite tests.
bool validRange(double min, double max) { return std::isfinite(min) && std::isfinite(max) && min < max; }

} // namespace

LineGraphWidget::LineGraphWidget(KelmController* controller, KelmGUI* gui) : QuickAddWidget(controller, gui)
{
    // The gui may be null; such a graph starts unlinked and uses its local range.
    isLinked = gui ? gui->areAllGraphsLinked() : false;
    name = "lineGraph";
    title = "Line Graph";
    // Fills all six axes, X1 to Y3, so toJson() finds a real entry for each.
    for (int axis = 0; axis < 6; ++axis) {
        axesFlags[axis] = defaultAxisFlagsConfig[axis];
        axesLimits[axis] = {0.0f, 1.0f};
    }
}

LineGraphWidget::~LineGraphWidget() = default;

void LineGraphWidget::addSignal(std::string signal)
{
    // A name already shown keeps the axes it has; going on would put its curves back on Y1.
    if (!signals.insert(signal).second)
        return;
    auto& axes = signalsAxis[signal];
    if (controller)
        for (const std::string& acquisition : controller->getLoadedAcquisitions())
            axes[acquisition] = ImAxis_Y1;
    // Overwrites a live axis set earlier for this name, so addSignalAxisMappingLive() has to come
    // after addSignal(). Recordings without an entry here are drawn on Y1 by drawCurve().
    axes[SimpleDataSignal::LIVE] = ImAxis_Y1;
}

void LineGraphWidget::removeSignal(std::string signal)
{
    // Must precede the base call, which moves the string away.
    signalsAxis.erase(signal);
    QuickAddWidget::removeSignal(std::move(signal));
}

void LineGraphWidget::onDeleteSignal(std::string signal) { removeSignal(std::move(signal)); }

// The number is stored as given and mapped only when drawing: 5 is kept as 5 but draws on Y1.
void LineGraphWidget::setAxisID(std::string signal, std::string acquisition, int axis)
{
    signalsAxis[signal][acquisition] = axis;
}

void LineGraphWidget::addSignalAxisMappingLive(std::pair<std::string, int> mapping)
{
    // Only Y1 and Y2 carry curves: any other stored number would draw on an axis that is never set up.
    signalsAxis[mapping.first][SimpleDataSignal::LIVE] = drawAxisOf(mapping.second);
}

void LineGraphWidget::setSignalScaleFactor(float factor) { signalScaleFactor = factor; }

void LineGraphWidget::setLocalXAxisLimit(std::pair<double, double> limit)
{
    if (validRange(limit.first, limit.second))
        localXAxisLimit = limit;
}

void LineGraphWidget::setAxisFlags(int axis, int flags)
{
    // The cast turns negative numbers into huge ones, so one comparison covers both ends: -1
    // becomes 4294967295 and is ignored.
    if (static_cast<unsigned>(axis) <= 5)
        axesFlags[axis] = flags;
}

void LineGraphWidget::setAxisLimits(int axis, float min, float max)
{
    if (static_cast<unsigned>(axis) <= 5 && validRange(min, max))
        axesLimits[axis] = {min, max};
}

void LineGraphWidget::setLocalOverrideColorU32(const std::string& signal, const std::string& acquisition,
                                               unsigned colour)
{
    const Color4 c = unpackColor(colour);
    localOverrideColorMap[signal][acquisition] = ImVec4(c.x, c.y, c.z, c.w);
}

void LineGraphWidget::setGlobalXAxisLimit(std::pair<double, double> limit)
{
    // The video timeline moves a zero-width range too, so equal ends pass; a reversed or broken one does not.
    if (std::isfinite(limit.first) && std::isfinite(limit.second) && limit.first <= limit.second)
        globalXAxisLimit = limit;
}

void LineGraphWidget::onSliderMove(float width)
{
    // With a shared range ending at 120, a width of 30 gives 90 to 120.
    globalXAxisLimit.first = globalXAxisLimit.second - static_cast<double>(width);
}

// Callback for PlotLineG: points must be the DownsampledPoint array handed to that call, and index
// must lie within the count given with it.
ImPlotPoint LineGraphWidget::rawPointGetter(int index, void* points)
{
    const auto& p = static_cast<const DownsampledPoint*>(points)[index];
    return ImPlotPoint(static_cast<double>(p.time), static_cast<double>(p.raw));
}

// The pointer must refer to an nlohmann::json object, since it is cast without a check.
void LineGraphWidget::toJson(void* json)
{
    // Not QuickAddWidget's form: the names go out with their live axes in "signalsAxis", and a "signals" list
    // beside it would only repeat them.
    Widget::toJson(json);
    auto& graphs = (*static_cast<nlohmann::json*>(json))[name];
    // Graphs of this kind share one object and are told apart by widget id, so graph 7 goes to
    // "lineGraph" / "7".
    auto& entry = graphs[std::to_string(widgetID)];

    // Starting from an explicit array makes a graph without signals write [] instead of null.
    nlohmann::json axes = nlohmann::json::array();
    for (const std::string& signal : signals) {
        // A signal without a live entry is drawn on Y1, so it is saved as Y1.
        auto& perAcquisition = signalsAxis[signal];
        // try_emplace leaves an existing axis alone and adds Y1 only when the live entry is
        // missing, so saving may add entries to signalsAxis.
        const auto it = perAcquisition.try_emplace(SimpleDataSignal::LIVE, ImAxis_Y1).first;
        axes.push_back({signal, it->second});
    }
    entry["signalsAxis"] = std::move(axes);
    entry["signalScaleFactor"] = signalScaleFactor;

    // Only the scale texts are saved; refreshLabelTexts() fills both the scale and the offset
    // texts while drawing.
    nlohmann::json scales = nlohmann::json::array();
    for (const auto& [signal, text] : signalScalesMapping)
        scales.push_back({signal, text});
    entry["signalScalesMapping"] = std::move(scales);

    nlohmann::json colours = nlohmann::json::array();
    // Flattened to one [signal, acquisition, packed colour] triple per local colour.
    for (const auto& [signal, perAcquisition] : localOverrideColorMap)
        for (const auto& [acquisition, c] : perAcquisition)
            colours.push_back({signal, acquisition, packColor(Color4{c.x, c.y, c.z, c.w})});
    entry["localOverrideColorMap"] = std::move(colours);

    entry["xAxisLimit"] = {localXAxisLimit.first, localXAxisLimit.second};
    entry["boxSelect"] = boxSelect;
    entry["equal"] = equal;
    entry["crosshairShown"] = crosshairShown;
    entry["mousePosition"] = mousePosition;
    entry["legendShown"] = legendShown;
    entry["legendOutside"] = legendOutside;
    entry["legendHorizontal"] = legendHorizontal;
    entry["legendLocation"] = legendLocation;

    nlohmann::json flags = nlohmann::json::array();
    nlohmann::json limits = nlohmann::json::array();
    // The position in both lists is the axis number, so the order must stay 0 to 5.
    for (int axis = 0; axis < 6; ++axis) {
        flags.push_back(axesFlags[axis]);
        const auto [min, max] = axesLimits[axis];
        // Widening float to double is exact, so converting back gives the same limit.
        limits.push_back({static_cast<double>(min), static_cast<double>(max)});
    }
    entry["axesFlags"] = std::move(flags);
    entry["axesLimits"] = std::move(limits);

    // Placed beside the numbered entries because the range is static: each graph saved here writes
    // the same value over it.
    graphs["globalXAxisLimit"] = {globalXAxisLimit.first, globalXAxisLimit.second};
}
