// A tabbed page holding two line graphs, an XY graph and a focus view, all four docked in its page, drawn from
// live accelerations with the real GLFW and OpenGL 3 back ends. Writes the picture as a PNG for a person to look
// at and checks that the panels are docked and that the curves and the XY graph's red dot reached it.
//   panels_png <source folder> <out.png>
#include <dock/DockInternal.h> // first: it turns on Dear ImGui's vector operators

#include "FocusWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "TabbedPageWidget.h"
#include "XYGraphWidget.h"

#include "PictureProgram.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// IMU_Acceleration (bus 0, id 320): Ax_NEBROS and Ay_NEBROS in thousandths, a car going round a skid pad.
void feed(KelmController& controller)
{
    for (int i = 1; i <= 400; ++i) {
        const uint32_t ms = 25u * static_cast<uint32_t>(i);
        const double a = i * 0.05;
        const auto ax = static_cast<int16_t>(std::lround(12000 * std::sin(a)));
        const auto ay = static_cast<int16_t>(std::lround(15000 * std::cos(a * 0.9)));
        std::vector<uint8_t> r = {0,
                                  4,
                                  0x40,
                                  0x01,
                                  uint8_t(ms),
                                  uint8_t(ms >> 8),
                                  uint8_t(ms >> 16),
                                  uint8_t(ms >> 24),
                                  uint8_t(ax & 0xFF),
                                  uint8_t((ax >> 8) & 0xFF),
                                  uint8_t(ay & 0xFF),
                                  uint8_t((ay >> 8) & 0xFF),
                                  0,
                                  0,
                                  0,
                                  0};
        controller.getDataManager()->unpackData("RealTime", r);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: panels_png <source folder> <out.png>\n");
        return 2;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    const PictureFolder folder("panels_png", source);
    KelmController* controller = pictureController(folder, source);
    feed(*controller);
    const ImVec4 axColour(0.1f, 0.85f, 0.95f, 1), ayColour(0.95f, 0.85f, 0.1f, 1), red(1, 0, 0, 1);
    controller->setColor("Ax_NEBROS", "RealTime", {axColour.x, axColour.y, axColour.z, 1});
    controller->setColor("Ay_NEBROS", "RealTime", {ayColour.x, ayColour.y, ayColour.z, 1});

    const int W = 1280, H = 760;
    PictureWindow window("panels_png", W, H);
    if (!window.ok())
        return 1;

    int status = 0;
    {
        KelmGUI gui(controller);              // owns the controller from here
        startPictureShell(gui, window, true); // no workspace: the panels below are the layout

        auto* pages = new TabbedPageWidget(controller, &gui);
        gui.addWidget(pages, FRONT);
        for (auto [name, id] : {std::pair<const char*, ImGuiID>{"Skid pad", 9001}, {"Laps", 9002}}) {
            auto* p = new TabPage();
            p->name = name;
            p->dockspaceID = id;
            pages->addTab(p);
        }
        std::vector<Widget*> docked;
        for (const char* signal : {"Ax_NEBROS", "Ay_NEBROS"}) {
            auto* g = new LineGraphWidget(controller, &gui);
            gui.addWidget(g, BACK);
            g->addSignal(signal);
            docked.push_back(g);
        }
        auto* xy = new XYGraphWidget(controller, &gui);
        gui.addWidget(xy, BACK);
        xy->setXSignal("Ay_NEBROS");
        xy->setYSignal("Ax_NEBROS");
        docked.push_back(xy);
        auto* focus = new FocusWidget(controller, &gui);
        gui.addWidget(focus, BACK);
        focus->addSignal("Ax_NEBROS");
        focus->addSignal("Ay_NEBROS");
        docked.push_back(focus);

        bool allDocked = false;
        for (int frame = 0; frame < 10; ++frame) {
            window.newFrame();
            gui.drawFrame();
            ImGui::Render();
            if (frame == 1) {
                // The page's dock space exists now: split it in four and dock one panel in each quarter.
                ImGuiWindow* host = ImGui::FindWindowByName(pages->getWindowLabel().c_str());
                ImGui::SetWindowPos(host, ImVec2(0, 60), ImGuiCond_Always);
                ImGui::SetWindowSize(host, ImVec2(static_cast<float>(W), static_cast<float>(H - 60)), ImGuiCond_Always);
                Dock::detail::Context& dc = *Dock::detail::Current();
                Dock::detail::Node* root = Dock::detail::FindNode(dc, 9001);
                Dock::detail::SplitNode(dc, root, ImGuiAxis_X, 0, 0.5f);
                std::vector<Dock::detail::Node*> leaves;
                for (Dock::detail::Node* half : root->child) {
                    Dock::detail::SplitNode(dc, half, ImGuiAxis_Y, 0, 0.5f);
                    leaves.push_back(half->child[0]);
                    leaves.push_back(half->child[1]);
                }
                for (size_t i = 0; i < docked.size(); ++i)
                    Dock::detail::AddWindowToNode(
                        dc, leaves[i], Dock::detail::FindWindow(dc, ImHashStr(docked[i]->getWindowLabel().c_str())),
                        true);
            }
            window.renderDrawData(frame == 9);
            if (frame == 9) {
                allDocked = true;
                for (Widget* w : docked)
                    allDocked = allDocked && Dock::DockIsActive(ImGui::FindWindowByName(w->getWindowLabel().c_str()));
            }
        }
        const Picture& picture = window.picture();
        const bool written = picture.writePng(out.string());
        const long ax = picture.count(axColour), ay = picture.count(ayColour), dot = picture.count(red);
        std::printf("panels_png: %s written=%d docked=%d ax=%ld ay=%ld red=%ld\n", out.c_str(), written, allDocked, ax,
                    ay, dot);
        if (!written || !allDocked || ax < 300 || ay < 300 || dot < 20) {
            std::fprintf(stderr, "panels_png: the picture misses docked panels, curves or the red dot\n");
            status = 1;
        }
        window.stopBackends();
    }
    return status;
}
