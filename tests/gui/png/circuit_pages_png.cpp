// The shutdown-circuit, fault and bitmap pages drawn with the real GLFW and OpenGL 3 back ends from a simulated
// drive: the record log is replayed into the store and each page is drawn alone at a moment that shows what it
// is for (a node of the circuit open, faults active beside inactive ones, bits of the fault word set), then
// written as a PNG for a person to look at. Exit code 0 when every picture holds red and a colour between yellow
// and green.
//   circuit_pages_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "BitmapWidget.h"
#include "FaultWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "PictureProgram.h"
#include "SDCWidget.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const circuit[] = {"bSDC_Front_Bots", "bSDC_Front_Inertia", "bSDC_Left_Estop", "bSDC_Rear_Bspd",
                               "bSDC_Rear_Imd",   "bSDC_Right_Estop",   "bSDC_Tsms_Ams"};
const char* const faults[] = {"bPumpOk",      "bError_IMD",      "bWarn_CellTemp",     "bFanStall",
                              "M1_bError",    "M2_bError",       "M3_bError",          "M4_bError",
                              "bInvFL_Ready", "bTSOffLEDStatus", "bAMSFaultLEDStatus", "bIMDFaultLEDStatus"};

// The first time, in 50 ms steps from 1 s, at which `wanted` holds; -1 when it never does.
float firstMoment(KelmController& c, const std::function<bool(float)>& wanted)
{
    for (float t = 1.0f; t < c.getTime(); t += 0.05f)
        if (wanted(t))
            return t;
    return -1.0f;
}

struct Shot {
    const char* file;
    std::function<Widget*(KelmController*, KelmGUI*)> make;
    ImVec2 size;
    float moment;
};

} // namespace

int main(int argc, char** argv)
{
    const DrivePictures drive("circuit_pages_png", argc, argv);
    if (!drive.ok())
        return 2;
    KelmController* controller = drive.controller;
    const fs::path& out = drive.out;
    auto at = [&](const char* s, float t) { return controller->getDataPointAt(s, "RealTime", t, ""); };

    // An open node, past the first one when the drive has such a moment, so a link leads up to it.
    auto openFrom = [&](int first) {
        return firstMoment(*controller, [&](float t) {
            if (at(circuit[0], t).time <= 0.0f)
                return false;
            for (int i = first; i < 7; ++i)
                if (at(circuit[i], t).raw == 0)
                    return true;
            return false;
        });
    };
    float open = openFrom(1);
    if (open < 0)
        open = openFrom(0);
    // The car switched on and a fault in the fault word: some squares red, others green.
    const float faulty = firstMoment(*controller, [&](float t) {
        return at("VCU_FaultWord", t).raw != 0 && at("bPumpOk", t).raw != 0 && at("VCU_TS_State", t).value >= 2;
    });
    std::printf("circuit_pages_png: %zu records, open node at %.2f s, faults at %.2f s\n", drive.records, open, faulty);

    const int W = 1100, H = 760;
    PictureWindow window("circuit_pages_png", W, H);
    if (!window.ok() || open < 0 || faulty < 0) {
        if (open < 0 || faulty < 0)
            std::fprintf(stderr, "circuit_pages_png: no open circuit node or no fault in %s\n", drive.log.c_str());
        return 1;
    }
    const Shot shots[] = {
        {"circuit_pages_sdc.png",
         [](KelmController* c, KelmGUI* g) -> Widget* { return new SDCWidget(c, g); },
         {1100, 260},
         open},
        {"circuit_pages_fault.png",
         [](KelmController* c, KelmGUI* g) -> Widget* {
             auto* page = new FaultWidget(c, g);
             for (const char* f : faults)
                 if (c->simpleSignalExists(f))
                     page->addEnabledFault(f);
             return page;
         },
         {900, 330},
         faulty},
        {"circuit_pages_bitmap.png",
         [](KelmController* c, KelmGUI* g) -> Widget* {
             auto* page = new BitmapWidget(c, g);
             page->setSelectedBitmap("VCU_FaultWord");
             return page;
         },
         {420, 700},
         faulty},
    };
    // Red, and the closed colours from yellow to green (full green, no blue, any red).
    auto countWhere = [](const Picture& p, auto&& test) {
        long n = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                n += test(p.at(x, y));
        return n;
    };
    auto isRed = [](const unsigned char* c) { return c[0] > 240 && c[1] < 15 && c[2] < 15; };
    auto isClosed = [](const unsigned char* c) { return c[1] > 240 && c[2] < 15; };

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        for (const Shot& shot : shots) {
            gui.setGlobalXValue(shot.moment);
            std::unique_ptr<Widget> page(shot.make(controller, &gui));
            const Picture picture = drawPage(window, *page, shot.size, 4);
            const bool written = picture.writePng((out / shot.file).string());
            const long reds = countWhere(picture, isRed), greens = countWhere(picture, isClosed);
            std::printf("circuit_pages_png: %s written=%d red %ld yellow to green %ld\n", shot.file, written, reds,
                        greens);
            if (!written || reds < 20 || greens < 20) {
                std::fprintf(stderr, "circuit_pages_png: %s misses red or green\n", shot.file);
                status = 1;
            }
        }
        window.stopBackends();
    }
    return status;
}
