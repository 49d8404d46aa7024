#pragma once
// The g-g diagram: a red dot over rings of 1, 2 and 3 g, moved sideways by the acceleration along the car's
// y axis and up or down by the one along its x axis, read at the shared cursor in the main data source.
#include "Widget.h"

#include <imgui.h>

#include <string>

class GPlotWidget : public Widget {
public:
    // The two accelerations shown, in m/s².
    static const std::string nameGPlotAx;
    static const std::string nameGPlotAy;
    static constexpr float G = 9.8f;

    GPlotWidget(KelmController* controller, KelmGUI* gui);
    ~GPlotWidget() override;

    void render() override;

    // Where things go in a window: the frame from `origin` of size `size`, its centre and the 1 g radius.
    struct Geometry {
        ImVec2 origin;
        ImVec2 size;
        ImVec2 centre;
        float radius = 0.0f;
    };
    // cursor: the content cursor in screen space; windowPos and windowSize: the window's.
    static Geometry geometry(ImVec2 cursor, ImVec2 windowPos, ImVec2 windowSize);
    // Centre of the acceleration dot; not clamped to the rings.
    static ImVec2 dotCentre(const Geometry& g, float ax, float ay);

private:
    float valueAt(const std::string& signal, const std::string& acquisition);
};
