#pragma once
// One signal plotted against another: for the live stream and every visible recording the Y samples are paired
// with the X samples over the shared history window (sample and hold of Y) and drawn as dots or a line, with
// the latest pair marked red. Signals are chosen by dropping them on the X and Y axes.
#include "DataPoint.h"
#include "Widget.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class XYGraphWidget : public Widget {
public:
    XYGraphWidget(KelmController* controller, KelmGUI* gui);
    ~XYGraphWidget() override;

    void render() override;
    void toJson(void* json) override;
    void setXSignal(std::string signal) override { xSignal = std::move(signal); }
    void setYSignal(std::string signal) override { ySignal = std::move(signal); }

    struct Pair {
        float x = 0.0f;
        float y = 0.0f;
        bool operator==(const Pair&) const = default;
    };
    // Each X sample paired with the latest Y sample at or before it; X samples before the first Y sample are
    // skipped, and pairing stops once every Y sample has been passed.
    static std::vector<Pair> join(const std::vector<DownsampledPoint>& xs, const std::vector<DownsampledPoint>& ys);

    // The window asked of the store. valid is false when nothing may be fetched: a history that is not a
    // positive finite time, or a cursor that is not finite, would give a reversed or unbounded window.
    struct Window {
        bool valid = false;
        float from = 0.0f;
        float to = 0.0f;
        int maxPoints = 1;
    };
    // maxPoints: 4 × the plot width, at least 1 (the store reads 0 as "no limit").
    static Window fetchWindow(double cursor, double history, float plotWidth);

    // Legend text; the item id adds "##" and the full acquisition name, so recordings with equal display names
    // stay separate items.
    static std::string label(const std::string& ySignal, const std::string& xSignal, const std::string& acquisition);

    const std::string& getXSignal() const { return xSignal; }
    const std::string& getYSignal() const { return ySignal; }
    std::unordered_set<std::string>& getHiddenAcquisitions() { return hiddenAcquisitions; }
    std::string plotId() const { return "##" + std::to_string(widgetID); }

private:
    void drawAcquisition(const std::string& acquisition);
    void drawMenus();

    std::string xSignal;
    std::string ySignal;
    std::unordered_map<std::string, DownsampledBuffer> xBuffers;
    std::unordered_map<std::string, DownsampledBuffer> yBuffers;
    std::unordered_set<std::string> hiddenAcquisitions;
    int openAxisMenu = -1;
};
