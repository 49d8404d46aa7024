// Draws one plot (two Y axes, legend, annotation) with the real GLFW and OpenGL 3 back ends, reads the
// picture back into a PNG for a person to look at, and checks that both curves' colours are in it.
#include "PictureWindow.h"

#include <imgui.h>
#include <implot.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Returns 0 when the PNG was written and both colours reach 500 pixels, and 1 when the window
// fails, the file cannot be written or a colour falls short. The first argument, if given, names
// the output file.
int main(int argc, char** argv)
{
    const char* out = argc > 1 ? argv[1] : "plot_smoke.png";
    PictureWindow window("plot_png_smoke", 900, 540);
    // Only the window exists at this point, so there are no contexts to destroy.
    if (!window.ok())
        return 1;
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    window.startBackends();

    std::vector<double> t(2000), speed(2000), volt(2000);
    for (size_t i = 0; i < t.size(); ++i) {
        // t runs from 0 to 19.99 and so fills the X range 0..20 set below. speed swings within
        // 20..100 and volt within 365..395, so on one shared axis both would look flattened.
        t[i] = i * 0.01;
        speed[i] = 60 + 40 * std::sin(t[i] * 0.9);
        volt[i] = 380 + 15 * std::cos(t[i] * 2.3);
    }
    const ImVec4 red(0.95f, 0.15f, 0.15f, 1), cyan(0.1f, 0.85f, 0.95f, 1);
    // Auto-fitted ranges come from the data of an earlier frame, so one frame is not enough. Only
    // the last of the four calls render with true.
    for (int frame = 0; frame < 4; ++frame) {
        window.newFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Line Graph", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImPlot::BeginPlot("Smoke test##plot", ImVec2(-1, -1))) {
            // Axis and legend set-up has to come before the first PlotLine, which ends the set-up
            // phase.
            ImPlot::SetupAxes("time [s]", "speed [km/h]", 0, ImPlotAxisFlags_AutoFit);
            ImPlot::SetupAxis(ImAxis_Y2, "voltage [V]", ImPlotAxisFlags_Opposite | ImPlotAxisFlags_AutoFit);
            ImPlot::SetupAxisLimits(ImAxis_X1, 0, 20, ImPlotCond_Always);
            ImPlot::GetStyle().FitPadding = ImVec2(0.1f, 0.1f);
            ImPlot::SetupLegend(ImPlotLocation_NorthWest);
            ImPlot::PushStyleColor(ImPlotCol_Line, red);
            ImPlot::PushStyleVar(ImPlotStyleVar_LineWeight, 2.0f);
            ImPlot::PlotLine("Speed [km/h]", t.data(), speed.data(), (int)t.size());
            ImPlot::PopStyleVar();
            ImPlot::PopStyleColor();
            ImPlot::SetAxis(ImAxis_Y2);
            ImPlot::PushStyleColor(ImPlotCol_Line, cyan);
            ImPlot::PlotLine("Voltage [V]", t.data(), volt.data(), (int)t.size());
            ImPlot::PopStyleColor();
            double cursor = 12.5;
            ImPlot::DragLineX(0xa11ce, &cursor, red, 1.0f,
                              ImPlotDragToolFlags_NoCursors | ImPlotDragToolFlags_NoInputs);
            // The annotation's y is a speed, so Y1 must be current again. Index 1250 is t = 12.5,
            // the x of the drag line.
            ImPlot::SetAxis(ImAxis_Y1);
            ImPlot::Annotation(12.5, speed[1250], red, ImVec2(0, 0), false, "%s", "61.9 km/h");
            ImPlot::EndPlot();
        }
        ImGui::End();
        window.render(frame == 3);
    }
    const Picture& picture = window.picture();
    const bool written = picture.writePng(out);
    const long reds = picture.count(red), cyans = picture.count(cyan);
    // The back ends work on the ImGui context, so they stop before it is destroyed.
    window.stopBackends();
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    std::printf("plot_png_smoke: %s written=%d red=%ld cyan=%ld\n", out, written, reds, cyans);
    if (!written) {
        std::fprintf(stderr, "plot_png_smoke: cannot write %s\n", out);
        return 1;
    }
    if (reds < 500 || cyans < 500) {
        std::fprintf(stderr, "plot_png_smoke: curves missing from %s (red %ld, cyan %ld pixels)\n", out, reds, cyans);
        return 1;
    }
    return 0;
}
