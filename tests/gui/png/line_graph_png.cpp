// Draws a line graph with the real GLFW and OpenGL 3 back ends from a replayed CAN log: a speed on Y1, a
// motor speed on Y2, an alarm signal with a critical range and the hover read-outs. Writes the picture as a
// PNG for a person to look at and checks that the curves, the critical line and the read-outs reached it.
//   line_graph_png <candump log> <dbc> <out.png>
#include <implot_internal.h> // first: it turns on Dear ImGui's vector operators

#include "CandumpFrame.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "OfflineController.h"

#include "PictureWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Feeds the classic frames of a candump log as records on bus 0, stamped in milliseconds from the log's start.
int replay(KelmController& controller, const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    double t0 = -1;
    int fed = 0;
    while (std::getline(in, line)) {
        const std::optional<CandumpFrame> frame = CandumpFrame::parse(line);
        if (!frame || frame->extended || frame->fd)
            continue;
        const double t = std::stod(frame->timestamp);
        if (t0 < 0)
            t0 = t;
        const uint32_t ms = static_cast<uint32_t>(std::lround((t - t0) * 1000.0)) + 1;
        const uint16_t id = static_cast<uint16_t>(frame->id);
        std::vector<uint8_t> r = {0, 0, uint8_t(id & 0xFF), uint8_t(id >> 8)};
        for (int b = 0; b < 4; ++b)
            r.push_back(static_cast<uint8_t>(ms >> (8 * b)));
        r.insert(r.end(), frame->data, frame->data + std::min<size_t>(frame->length, sizeof frame->data));
        r[1] = static_cast<uint8_t>(r.size() - 8);
        controller.getDataManager()->unpackData("RealTime", r);
        ++fed;
    }
    return fed;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: line_graph_png <candump log> <dbc> <out.png>\n");
        return 2;
    }
    const std::string out = argv[3];
    char pattern[] = "/tmp/kelm_lg_png_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::filesystem::create_directory(folder + "/dbc");
    std::filesystem::copy_file(argv[2], folder + "/dbc/CAN0_car.dbc");

    KelmController::Options options = offlineControllerOptions(folder + "/dbc");
    options.connections.recordFolder = folder + "/data";
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    // An alarm signal with a critical range; it computes a point on every update of its base.
    controller->createExpression("SpeedAlarm", "UI_gpsVehicleSpeed * 0.5", false, -1e9f, 1e9f, 10.0f, 100.0f);
    const int fed = replay(*controller, argv[1]);
    KelmGUI gui(controller); // owns the controller from here
    const ImVec4 speedColour(0.95f, 0.15f, 0.15f, 1), rpmColour(0.1f, 0.85f, 0.95f, 1),
        alarmColour(0.2f, 0.9f, 0.2f, 1);
    controller->setColor("UI_gpsVehicleSpeed", "RealTime", {speedColour.x, speedColour.y, speedColour.z, 1});
    controller->setColor("DI_motorRPM", "RealTime", {rpmColour.x, rpmColour.y, rpmColour.z, 1});
    controller->setColor("SpeedAlarm", "RealTime", {alarmColour.x, alarmColour.y, alarmColour.z, 1});

    const int W = 1000, H = 560;
    PictureWindow window("line_graph_png", W, H);
    if (!window.ok())
        return 1;
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    window.startBackends();

    gui.setIsLiveModeEnabled(false);
    gui.enableTooltips();
    LineGraphWidget::setGlobalXAxisLimit({0.0, controller->getTime() + 0.05});
    gui.setGraphToolTipPosition(controller->getTime() * 0.6);
    LineGraphWidget graph(controller, &gui);
    graph.setLinked(true);
    for (const char* s : {"UI_gpsVehicleSpeed", "DI_motorRPM", "SpeedAlarm"})
        graph.addSignal(s);
    graph.setAxisID("DI_motorRPM", "RealTime", ImAxis_Y2);

    for (int frame = 0; frame < 5; ++frame) {
        window.newFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        graph.preRender();
        graph.render();
        graph.postRender();
        window.render(frame == 4);
    }
    const Picture& picture = window.picture();
    const bool written = picture.writePng(out);
    const long speed = picture.count(speedColour), rpm = picture.count(rpmColour), alarm = picture.count(alarmColour);
    const ImPlotPlot* plot = nullptr;
    for (const auto& [id, p] : GImPlot->Plots)
        plot = p.get();
    const size_t readouts = plot ? plot->Annotations.size() : 0;
    window.stopBackends();
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    std::filesystem::remove_all(folder);
    std::printf("line_graph_png: %s written=%d records=%d speed=%ld rpm=%ld alarm=%ld readouts=%zu\n", out.c_str(),
                written, fed, speed, rpm, alarm, readouts);
    if (!written || speed < 300 || rpm < 300 || alarm < 100 || readouts < 3) {
        std::fprintf(stderr, "line_graph_png: the picture misses curves or read-outs\n");
        return 1;
    }
    return 0;
}
