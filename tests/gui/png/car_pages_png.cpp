// The five car pages drawn with the real GLFW and OpenGL 3 back ends from a simulated drive: the record log is
// replayed into the store, the cursor set to a moment with the car ready to drive (RTD), a driving mode, the
// throttle pressed and torque commanded, and each page is drawn alone and written as a PNG for a person to look
// at (the vehicle overview and the steering wheel in both colour layouts). Exit code 0 when every picture holds
// its page's tell-tale colours.
//   car_pages_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DashboardWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "PedalsWidget.h"
#include "PictureProgram.h"
#include "SteeringAngleWidget.h"
#include "TorqueWidget.h"
#include "VehicleWidget.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The first time (in 50 ms steps) with the car in RTD, a mode chosen, the throttle down, torque asked from the
// front-left motor and the wheel turned.
float interestingMoment(KelmController& c)
{
    auto at = [&](const char* s, float t) { return c.getDataPointAt(s, "RealTime", t, "").value; };
    const float end = c.getTime();
    for (float t = 1.0f; t < end; t += 0.05f)
        if (at("VCU_TS_State", t) == 4 && at("ModeTargetFB", t) != 0 && at("perAPPS", t) > 30 &&
            std::fabs(at("cTV_FL", t)) > 3 && std::fabs(at("aSteering", t)) > 10)
            return t;
    return -1.0f;
}

struct Shot {
    const char* file;
    std::function<Widget*(KelmController*, KelmGUI*)> make;
    ImVec2 size;
    ColorsLayout layout;
    std::vector<ImVec4> telltales; // colours the picture must hold
};

} // namespace

int main(int argc, char** argv)
{
    const DrivePictures drive("car_pages_png", argc, argv);
    if (!drive.ok())
        return 2;
    KelmController* controller = drive.controller;
    const fs::path& out = drive.out;
    const float moment = interestingMoment(*controller);
    std::printf("car_pages_png: %zu records, moment %.2f s\n", drive.records, moment);

    const int W = 1000, H = 760;
    PictureWindow window("car_pages_png", W, H);
    if (!window.ok() || moment < 0) {
        if (moment < 0)
            std::fprintf(stderr, "car_pages_png: no moment with RTD, a mode, throttle and torque in %s\n",
                         drive.log.c_str());
        return 1;
    }
    const ImVec4 accent(0.7f, 0.125f, 0.16f, 1), rtdRed(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 5 / 255.0f, 1, 1);
    const ImVec4 wheelMark(0.81f, 0.18f, 0.18f, 1), barGreen(0, 200 / 255.0f, 0, 1), violet(170 / 255.0f, 0, 1, 1);
    const ImVec4 white(0.93f, 0.93f, 0.93f, 1), ink(0.07f, 0.07f, 0.08f, 1);
    const Shot shots[] = {
        {"car_pages_dashboard.png", newPage<DashboardWidget>, {560, 760}, DARK, {accent, rtdRed}},
        {"car_pages_vehicle_dark.png", newPage<VehicleWidget>, {900, 740}, DARK, {white, green, blue}},
        {"car_pages_vehicle_light.png", newPage<VehicleWidget>, {900, 740}, LIGHT, {ink, green, blue}},
        {"car_pages_steering_dark.png", newPage<SteeringAngleWidget>, {600, 450}, DARK, {white, wheelMark}},
        {"car_pages_steering_light.png", newPage<SteeringAngleWidget>, {600, 450}, LIGHT, {ink, wheelMark}},
        {"car_pages_pedals.png", newPage<PedalsWidget>, {420, 420}, DARK, {barGreen}},
        {"car_pages_torque.png", newPage<TorqueWidget>, {520, 460}, DARK, {barGreen, violet}},
    };

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        gui.setGlobalXValue(moment);
        for (const Shot& shot : shots) {
            gui.setColorLayout(shot.layout);
            std::unique_ptr<Widget> page(shot.make(controller, &gui));
            const Picture picture = drawPage(window, *page, shot.size, 4);
            if (!writeWithColours("car_pages_png", picture, out, shot.file, shot.telltales))
                status = 1;
        }
        window.stopBackends();
    }
    return status;
}
