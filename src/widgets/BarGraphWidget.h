#pragma once
// One bar per signal and visible acquisition, as high as the signal's value at the shared cursor. The Y range
// only ever grows to take in what was drawn; the X range has room for every bar. Legend entries drag the
// signal elsewhere and carry the colour, scale and offset menu; the plot menu hides acquisitions.
#include "DataPoint.h"
#include "LegendEntryMenu.h"
#include "QuickAddWidget.h"

#include <map>
#include <set>
#include <string>
#include <unordered_set>

class BarGraphWidget : public QuickAddWidget {
public:
    BarGraphWidget(KelmController* controller, KelmGUI* gui);
    ~BarGraphWidget() override;

    void render() override;
    // Base keys, "signals", "localOverrideColorMap", "signalScaleFactor" and "signalScalesMapping".
    void toJson(void* json) override;
    void setSignalScaleFactor(float factor) override { signalScaleFactor = factor; }
    void onDeleteSignal(std::string signal) override { removeSignal(std::move(signal)); }
    void setLocalOverrideColorU32(const std::string& signal, const std::string& acquisition, unsigned colour) override;

    // Widens [min, max] to take in the point: 5 % beyond the physical value (rounded outwards to whole
    // numbers), or beyond the raw value in raw mode; only one end moves, the maximum first. Values that are
    // not finite, and values whose margin does not fit a float, change nothing.
    static void growYRange(float& min, float& max, const DataPoint& point, bool raw);
    // The legend text of a bar (the item id adds "##" and the full acquisition name).
    std::string barLabel(const std::string& signal, const std::string& acquisition, bool manyAcquisitions,
                         const std::string& unit) const;

    float getYAxisMin() const { return yAxisMin; }
    float getYAxisMax() const { return yAxisMax; }
    float getSignalScaleFactor() const { return signalScaleFactor; }
    const LegendEntryMenu::LocalColours& getLocalOverrideColorMap() const { return localOverrideColorMap; }
    std::unordered_set<std::string>& getHiddenAcquisitions() { return hiddenAcquisitions; }
    // The plot identifier: "##" and the widget id.
    std::string plotId() const { return "##" + std::to_string(widgetID); }

private:
    void drawBars(const std::set<std::string>& shown);
    void dropTargets();
    const ImVec4* localColour(const std::string& signal, const std::string& acquisition) const;

    float yAxisMin = 0.0f;
    float yAxisMax = 10.0f;
    float signalScaleFactor = 1.0f;
    float signalOffset = 0.0f;
    std::map<std::string, std::string> signalScalesMapping;
    std::map<std::string, std::string> signalOffsetsMapping;
    std::unordered_set<std::string> hiddenAcquisitions;
    LegendEntryMenu::LocalColours localOverrideColorMap;
    // Filled by "Remove" and by drops during a frame, emptied after the window ends.
    std::set<std::string> markedForRemoval;
};
