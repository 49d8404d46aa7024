/*
 * Paints a frame, a cross, three rings and a moving dot straight onto the window's draw list. Each
 * frame, render reads two signals through valueAt, has geometry turn the cursor and window
 * rectangle into a centre and a radius, and passes these to dotCentre. Rings and dot share that
 * centre and radius, so the dot can be read against the rings.
 */
#include "GPlotWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <cstdio>

const std::string GPlotWidget::nameGPlotAx = "Ax_NEBROS";
const std::string GPlotWidget::nameGPlotAy = "Ay_NEBROS";

GPlotWidget::GPlotWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "gPlot";
    title = "GG Plot";
}

GPlotWidget::~GPlotWidget() = default;

GPlotWidget::Geometry GPlotWidget::geometry(ImVec2 cursor, ImVec2 windowPos, ImVec2 windowSize)
{
    Geometry g;
    g.origin = cursor;
    // A window 415 wide and 448 high, with the cursor 40 below its top, leaves a frame of 400 by
    // 400.
    g.size = ImVec2(windowSize.x - 15.0f, windowSize.y - ((cursor.y - windowPos.y) + 8.0f));
    g.centre = ImVec2(cursor.x + g.size.x / 2.0f, cursor.y + g.size.y / 2.0f);
    // An eighth of the shorter side lets three rings span six eighths of it. For a side of 400 the
    // radius is 50 and the outer ring ends 150 from the centre, leaving 50 for the labels.
    g.radius = (g.size.x < g.size.y ? g.size.x : g.size.y) / 8.0f;
    return g;
}

// With a radius of 50, an ay of 4.9 puts the dot 25 to the right, and an ax of 19.6 puts it 100
// down, level with the second ring.
ImVec2 GPlotWidget::dotCentre(const Geometry& g, float ax, float ay)
{
    // Screen y grows downwards: a positive ax moves the dot down, a positive ay to the right.
    return ImVec2(g.centre.x + ay / G * g.radius, g.centre.y + ax / G * g.radius);
}

float GPlotWidget::valueAt(const std::string& signal, const std::string& acquisition)
{
    // A signal that does not exist reads as zero, which leaves the dot centred on that axis.
    if (!controller || !gui || !controller->simpleSignalExists(signal))
        return 0.0f;
    return controller
        ->getDataPointAt(signal, acquisition, static_cast<float>(gui->getCurrentXValue()), gui->getSignalIndex())
        .value;
}

void GPlotWidget::render()
{
    const std::string acquisition = gui ? gui->getMainBuffer() : std::string(SimpleDataSignal::LIVE);
    if (beginPanel()) {
        const float ax = valueAt(nameGPlotAx, acquisition);
        const float ay = valueAt(nameGPlotAy, acquisition);
        const Geometry g = geometry(ImGui::GetCursorScreenPos(), ImGui::GetWindowPos(), ImGui::GetWindowSize());
        const ImVec2 c = g.centre;
        const float r = g.radius;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
        // Large enough for "%f" of the largest float: a sign, 39 digits, the point and 6 decimals.
        char buffer[64];

        dl->AddRect(g.origin, ImVec2(g.origin.x + g.size.x, g.origin.y + g.size.y), text, 0.0f, 0, 1.0f);
        dl->AddRectFilled(ImVec2(c.x - 5, c.y - 5), ImVec2(c.x + 5, c.y + 5), text, 5.0f);
        dl->AddLine(ImVec2(c.x - 3 * r, c.y), ImVec2(c.x + 3 * r, c.y), text, 1.0f);
        dl->AddLine(ImVec2(c.x, c.y - 3 * r), ImVec2(c.x, c.y + 3 * r), text, 1.0f);
        std::snprintf(buffer, sizeof buffer, "%f", ax);
        dl->AddText(ImVec2(c.x + 3 * r + 10, c.y), text, buffer);
        std::snprintf(buffer, sizeof buffer, "%f", ay);
        dl->AddText(ImVec2(c.x, c.y - 3 * r - 20), text, buffer);
        // Corner rounding of half the side turns each square into a ring; the small dots are made
        // the same way.
        for (int k = 1; k <= 3; ++k)
            dl->AddRect(ImVec2(c.x - k * r, c.y - k * r), ImVec2(c.x + k * r, c.y + k * r), text, k * r, 0, 1.0f);

        const ImVec2 dot = dotCentre(g, ax, ay);
        // Drawn last so that it lies on top of the rings and the cross.
        dl->AddRectFilled(ImVec2(dot.x - 5, dot.y - 5), ImVec2(dot.x + 5, dot.y + 5), IM_COL32(255, 0, 0, 255), 5.0f);
    }
    endPanel();
}
