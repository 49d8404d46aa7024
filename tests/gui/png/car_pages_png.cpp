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
#include "OfflineController.h"
#include "PedalsWidget.h"
#include "PictureWindow.h"
#include "SteeringAngleWidget.h"
#include "TorqueWidget.h"
#include "VehicleWidget.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Feeds a record log (8-byte headers, each followed by its data bytes) to the store as live records.
size_t replay(KelmController& controller, const fs::path& log)
{
    std::ifstream in(log, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0, count = 0;
    while (at + 8 <= bytes.size()) {
        const size_t length = bytes[at + 1];
        if (at + 8 + length > bytes.size())
            break;
        std::vector<uint8_t> r(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + 8 + length));
        r.resize(std::max<size_t>(r.size(), 16), 0);
        controller.getDataManager()->unpackData("RealTime", r);
        at += 8 + length;
        ++count;
    }
    return count;
}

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
    if (argc < 4) {
        std::fprintf(stderr, "usage: car_pages_png <source folder> <record log> <out folder>\n");
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]), log = fs::absolute(argv[2]), out = fs::absolute(argv[3]);
    char pattern[] = "/tmp/kelm_car_pages_png_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    fs::current_path(folder);
    // Fonts and the pages' pictures load from "resources/" in the working folder, as in the program.
    fs::create_directory_symlink(source / "resources", folder / "resources");

    KelmController::Options options = offlineControllerOptions((source / "dbc").string());
    options.connections.recordFolder = (folder / "data").string();
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    const size_t records = replay(*controller, log);
    const float moment = interestingMoment(*controller);
    std::printf("car_pages_png: %zu records, moment %.2f s\n", records, moment);

    const int W = 1000, H = 760;
    PictureWindow window("car_pages_png", W, H);
    if (!window.ok() || moment < 0) {
        if (moment < 0)
            std::fprintf(stderr, "car_pages_png: no moment with RTD, a mode, throttle and torque in %s\n", log.c_str());
        return 1;
    }
    const ImVec4 accent(0.7f, 0.125f, 0.16f, 1), rtdRed(1, 0, 0, 1), green(0, 1, 0, 1), blue(0, 5 / 255.0f, 1, 1);
    const ImVec4 wheelMark(0.81f, 0.18f, 0.18f, 1), barGreen(0, 200 / 255.0f, 0, 1), violet(170 / 255.0f, 0, 1, 1);
    const ImVec4 white(0.93f, 0.93f, 0.93f, 1), ink(0.07f, 0.07f, 0.08f, 1);
    auto maker = [](auto tag) {
        using T = typename decltype(tag)::type;
        return [](KelmController* c, KelmGUI* g) -> Widget* { return new T(c, g); };
    };
    const Shot shots[] = {
        {"car_pages_dashboard.png", maker(std::type_identity<DashboardWidget>{}), {560, 760}, DARK, {accent, rtdRed}},
        {"car_pages_vehicle_dark.png", maker(std::type_identity<VehicleWidget>{}), {900, 740}, DARK,
         {white, green, blue}},
        {"car_pages_vehicle_light.png", maker(std::type_identity<VehicleWidget>{}), {900, 740}, LIGHT,
         {ink, green, blue}},
        {"car_pages_steering_dark.png", maker(std::type_identity<SteeringAngleWidget>{}), {600, 450}, DARK,
         {white, wheelMark}},
        {"car_pages_steering_light.png", maker(std::type_identity<SteeringAngleWidget>{}), {600, 450}, LIGHT,
         {ink, wheelMark}},
        {"car_pages_pedals.png", maker(std::type_identity<PedalsWidget>{}), {420, 420}, DARK, {barGreen}},
        {"car_pages_torque.png", maker(std::type_identity<TorqueWidget>{}), {520, 460}, DARK, {barGreen, violet}},
    };

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        gui.createContexts();
        window.startBackends();
        gui.setToReload(false);
        gui.loadFontsAtScale(1.0f);
        gui.setIsLiveModeEnabled(false);
        gui.setGlobalXValue(moment);
        for (const Shot& shot : shots) {
            gui.setColorLayout(shot.layout);
            std::unique_ptr<Widget> page(shot.make(controller, &gui));
            for (int frame = 0; frame < 4; ++frame) {
                window.newFrame();
                page->preRender();
                ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
                ImGui::SetNextWindowSize(shot.size, ImGuiCond_Always);
                page->render();
                page->postRender();
                window.render(frame == 3, ImVec4(0.05f, 0.05f, 0.05f, 1));
            }
            const Picture picture = window.picture().cropped(0, 0, static_cast<int>(shot.size.x),
                                                              static_cast<int>(shot.size.y));
            const bool written = picture.writePng((out / shot.file).string());
            std::printf("car_pages_png: %s written=%d", shot.file, written);
            bool all = written;
            for (const ImVec4& c : shot.telltales) {
                const long n = picture.count(c, 12);
                std::printf(" %ld", n);
                all = all && n >= 20;
            }
            std::printf("\n");
            if (!all) {
                std::fprintf(stderr, "car_pages_png: %s misses a colour its page draws\n", shot.file);
                status = 1;
            }
        }
        window.stopBackends();
    }
    fs::current_path("/");
    fs::remove_all(folder);
    return status;
}
