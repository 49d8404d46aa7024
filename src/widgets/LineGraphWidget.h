#pragma once
// The line graph: one curve per signal and per shown acquisition over a live, shared or private X range,
// on the Y1 and Y2 axes, with critical-range lines and hover read-outs. The shown names and Quick Add come
// from QuickAddWidget; each name also has an axis per acquisition, and those are what the workspace keeps.
//
// The class is spread over several files by topic:
//   LineGraphWidget.cpp        construction, signals and axes, settings, workspace form, the shared X range
//   LineGraphWidgetFrame.cpp   the frame: window, plot, axes, settings pushed and mirrored, X range, cursor
//   LineGraphWidgetCurves.cpp  the curves: data, colours, labels, reference lines, read-outs
#include "DataPoint.h"
#include "QuickAddWidget.h"

#include <implot.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dbc {
class Signal;
}

class LineGraphWidget : public QuickAddWidget {
public:
    LineGraphWidget(KelmController* controller, KelmGUI* gui);
    ~LineGraphWidget() override;

    void render() override;
    // Base keys and "signalsAxis" (each name with its live curve's axis) in place of "signals"; then the scale,
    // colours, X range, plot and axis settings, and the shared "globalXAxisLimit" beside the graphs' entries.
    void toJson(void* json) override;
    // A name not yet shown starts with every curve on Y1 (live and every loaded recording).
    void addSignal(std::string signal) override;
    void setSignalScaleFactor(float factor) override;
    // Ignored unless both ends are finite and min < max.
    void setLocalXAxisLimit(std::pair<double, double> limit) override;
    // The live curve's axis: Y2 for 4, Y1 for anything else.
    void addSignalAxisMappingLive(std::pair<std::string, int> mapping) override;
    void onDeleteSignal(std::string signal) override;
    void setBoxSelect(bool on) override { boxSelect = on; }
    void setMousePosition(bool on) override { mousePosition = on; }
    void setCrosshairShown(bool on) override { crosshairShown = on; }
    void setLegendShown(bool on) override { legendShown = on; }
    void setLegendOutside(bool on) override { legendOutside = on; }
    void setLegendLocation(int location) override { legendLocation = location; }
    void setLegendHorizontal(bool on) override { legendHorizontal = on; }
    void setEqual(bool on) override { equal = on; }
    // Axes 0..5 only; limits also need finite ends and min < max.
    void setAxisFlags(int axis, int flags) override;
    void setAxisLimits(int axis, float min, float max) override;
    void setLocalOverrideColorU32(const std::string& signal, const std::string& acquisition, unsigned colour) override;
    // Forgets the signal and all its axes; colours and label texts stay.
    void removeSignal(std::string signal) override;
    void setAxisID(std::string signal, std::string acquisition, int axis);

    // The X range shared by every linked graph.
    static std::pair<double, double> getGlobalXAxisLimit() { return globalXAxisLimit; }
    // Ignored unless both ends are finite and min <= max.
    static void setGlobalXAxisLimit(std::pair<double, double> limit);
    // The history slider: keeps the shared range's max and moves its min to max - width.
    static void onSliderMove(float width);
    // Raw-mode curves: x the point's time (or index value), y its raw value.
    static ImPlotPoint rawPointGetter(int index, void* points);

    // --- Pieces of the drawing, public so that their tables can be tested -----------------------------
    // Index of the point nearest to t in points ordered by X (the earlier one on a tie); -1 when empty.
    static int nearestPointIndex(const std::vector<DownsampledPoint>& points, double t);
    // Text of a read-out; `description` is the value table's text for the value, or null.
    static std::string readoutText(const DownsampledPoint& point, const DownsampledBuffer& window, bool normalised,
                                   bool raw, bool bitmap, const std::string* description);
    // The value table's text for a value, or null: only finite values within the 64-bit range are looked up.
    static const std::string* valueDescription(const dbc::Signal* signal, double value);
    // Legend text of a curve (before the "##" that keeps curves of equal short names apart).
    std::string curveLabel(const std::string& signal, const std::string& acquisition, bool manyAcquisitions,
                           const std::string& unit) const;
    // The axis a stored axis number draws on: Y2 for 4, Y1 for anything else.
    static int drawAxisOf(int stored) { return stored == ImAxis_Y2 ? ImAxis_Y2 : ImAxis_Y1; }

    // --- Read access (tests and the menus) -----------------------------------------------------------
    const std::unordered_map<std::string, std::map<std::string, int>>& getSignalsAxis() const { return signalsAxis; }
    std::pair<double, double> getLocalXAxisLimit() const { return localXAxisLimit; }
    const std::map<int, int>& getAxesFlags() const { return axesFlags; }
    const std::map<int, std::pair<float, float>>& getAxesLimits() const { return axesLimits; }
    int getLegendLocation() const { return legendLocation; }
    bool getLegendOutside() const { return legendOutside; }
    bool getLegendHorizontal() const { return legendHorizontal; }
    bool getBoxSelect() const { return boxSelect; }
    bool getNewLoad() const { return newLoad; }
    float getSignalScaleFactor() const { return signalScaleFactor; }
    const std::unordered_map<std::string, std::unordered_map<std::string, ImVec4>>& getLocalOverrideColorMap() const
    {
        return localOverrideColorMap;
    }
    std::unordered_set<std::string>& getHiddenAcquisitions() { return hiddenAcquisitions; }
    // The plot identifier: "##" and the widget id.
    std::string plotId() const { return "##" + std::to_string(widgetID); }

protected:
    // Frame steps (LineGraphWidgetFrame.cpp).
    void pushStoredSettings();
    void setUpXRange();
    void writeSharedCursor();
    void mirrorPlotSettings();
    std::set<std::string> acquisitionsToDraw();
    // Curves (LineGraphWidgetCurves.cpp).
    void drawCurves(const std::set<std::string>& drawn, bool normalised);
    void drawCurve(const std::string& signal, const std::string& acquisition, const DownsampledBuffer& window,
                   bool normalised, bool manyAcquisitions);
    void refreshLabelTexts();
    // Menus and drag and drop (LineGraphWidgetMenus.cpp).
    void legendEntry(const std::string& signal, const std::string& acquisition, const std::string& itemId,
                     const std::string& label, const ImVec4& colour, bool normalised);
    void dropTargetsAndMenus(bool normalised);
    void removeMarkedSignals();

    std::pair<double, double> localXAxisLimit{-10.0, 10.0};
    // Signal -> acquisition -> axis (3 = Y1, 4 = Y2); also the list of drawn signals.
    std::unordered_map<std::string, std::map<std::string, int>> signalsAxis;
    float signalScaleFactor = 1.0f;
    float signalOffset = 0.0f;
    float acquisitionOffset = 0.0f;
    std::unordered_map<std::string, std::string> signalScalesMapping;
    std::unordered_map<std::string, std::string> signalOffsetsMapping;
    float maximumValue = 0.0f;
    float minimumValue = 0.0f;
    // Working storage of the signal being drawn.
    std::unordered_map<std::string, DownsampledBuffer> currentBuffers;
    std::unordered_set<std::string> hiddenAcquisitions;
    std::map<int, int> axesFlags;
    std::map<int, std::pair<float, float>> axesLimits;
    bool mousePosition = true;
    bool crosshairShown = false;
    int legendLocation = ImPlotLocation_NorthWest;
    bool legendShown = true;
    bool legendHorizontal = false;
    bool legendOutside = false;
    bool equal = false;
    bool boxSelect = true;
    std::unordered_map<std::string, std::unordered_map<std::string, ImVec4>> localOverrideColorMap;
    // Set while a legend entry's menu is open, so label texts stay as they were when it opened.
    bool legendMenuOpen = false;
    // Filled by "Remove" and by drops during a frame, emptied after the window ends.
    std::set<std::string> markedForRemoval;

    static std::pair<double, double> globalXAxisLimit;
};

// Axis flags of a new graph, in axis order X1, X2, X3, Y1, Y2, Y3.
inline constexpr int defaultAxisFlagsConfig[6] = {0x3001, 0, 0, 0x3801, 0x3901, 0};
