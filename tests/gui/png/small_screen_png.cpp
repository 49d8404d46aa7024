// The whole shell in advanced mode at a small laptop's 1024 x 600 and at the README picture's 1280 x 720, drawn with
// the real GLFW and OpenGL 3 back ends from a simulated drive, with a transmit panel holding eight data bytes open
// at the size a new panel takes. For each size it writes, for a person to look at, the menu bar with the toolbar,
// the same with the menu of the strip's folded parts opened (when the bar folds any), and the transmit panel at
// that size and 260 px wide.
// Exit code 0 when every element of the menu bar lies inside the window and left of its icons, each folded part
// is drawn inside the opened menu, and no row of the transmit panel runs past its right edge.
//   small_screen_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "Menu.h"
#include "PictureProgram.h"
#include "SendWidget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

bool isIcon(const std::string& path)
{
    return path == "strip/colourMode" || path == "strip/framerateMode" || path == "strip/help";
}

// Writes one cut of the last frame and says so.
bool writeCut(const Picture& picture, const ImRect& r, const fs::path& file)
{
    const Picture cut = picture.cropped(static_cast<int>(r.Min.x), static_cast<int>(r.Min.y),
                                        static_cast<int>(r.GetWidth()), static_cast<int>(r.GetHeight()));
    const bool written = cut.writePng(file.string());
    std::printf("small_screen_png: %s written=%d\n", file.filename().c_str(), written);
    return written;
}

// One size, with a controller holding the drive: 0 when the checks hold.
int shootAt(const DrivePictures& drive, KelmController* controller, int W, int H)
{
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    PictureWindow window("small_screen_png", W, H);
    if (!window.ok()) {
        delete controller;
        return 1;
    }
    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        gui.setGlobalXValue(-1); // the latest sample
        gui.toggleAdvancedMode();
        auto* send = new SendWidget(controller, &gui);
        gui.addWidget(send, BACK);
        SendWidget::Settings frame;
        frame.messageType = KELM_CANDATA;
        frame.canIdText = "1A2";
        frame.dataBytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        frame.dataLength = 8;
        send->setSettings(frame);

        std::map<std::string, ImRect> drawn;
        gui.getMenu()->setItemProbe([&](const std::string& path, ImVec2 min, ImVec2 max) { drawn[path] = {min, max}; });
        ImGuiIO& io = ImGui::GetIO();
        // Synthetic input goes in between the back ends' frame and Dear ImGui's, so it overrides the back end's.
        auto turn = [&](bool capture, ImVec2 mouse, bool pressed = false) {
            window.backendFrame();
            io.AddMousePosEvent(mouse.x, mouse.y);
            io.AddMouseButtonEvent(0, pressed);
            drawn.clear();
            ImGui::NewFrame();
            gui.drawFrame();
            window.render(capture);
        };
        // The panel away from the menu bar, where a person would drag it.
        for (int i = 0; i < 6; ++i) {
            if (ImGuiWindow* w = ImGui::FindWindowByName(send->getWindowLabel().c_str()))
                ImGui::SetWindowPos(w, ImVec2(W - w->Size.x - 20.0f, 110.0f));
            turn(i == 5, ImVec2(W * 0.3f, H * 0.8f));
        }
        const std::map<std::string, ImRect> bar = drawn;
        const Picture shell = window.picture();
        const ImGuiWindow* toolbar = ImGui::FindWindowByName("ToolbarWindow");
        const float barBottom = toolbar ? toolbar->Pos.y + toolbar->Size.y : 80.0f;
        status |= !writeCut(shell, ImRect(0, 0, W, barBottom), drive.out / ("small_screen_bar_" + size + ".png"));
        // The transmit panel as last drawn, written as small_screen_<name>_<size>.png.
        auto panelShot = [&](const Picture& picture, const std::string& name) {
            const ImGuiWindow* panel = ImGui::FindWindowByName(send->getWindowLabel().c_str());
            if (!panel)
                return 1;
            int failed = !writeCut(picture, panel->Rect(), drive.out / ("small_screen_" + name + "_" + size + ".png"));
            if (panel->DC.CursorMaxPos.x > panel->WorkRect.Max.x) {
                std::fprintf(stderr, "small_screen_png: %s: a row of the transmit panel runs to %.0f, past %.0f\n",
                             size.c_str(), panel->DC.CursorMaxPos.x, panel->WorkRect.Max.x);
                failed = 1;
            }
            return failed;
        };
        status |= panelShot(shell, "send");

        float iconsLeft = static_cast<float>(W);
        for (const auto& [path, r] : bar)
            if (isIcon(path))
                iconsLeft = std::min(iconsLeft, r.Min.x);
        const ImRect screen(0, 0, W, H);
        for (const auto& [path, r] : bar)
            if (!screen.Contains(r) || (!isIcon(path) && r.Max.x > iconsLeft)) {
                std::fprintf(stderr, "small_screen_png: %s: %s at %.0f..%.0f is cut or under the icons (%.0f)\n",
                             size.c_str(), path.c_str(), r.Min.x, r.Max.x, iconsLeft);
                status = 1;
            }

        // The folded parts: the menu opened by a click, as a person opens it.
        if (bar.count("strip/more")) {
            const ImVec2 at = bar.at("strip/more").GetCenter();
            turn(false, at);
            turn(false, at, true);
            turn(false, at);
            turn(true, at);
            int folded = 0;
            for (const auto& [path, r] : drawn)
                if (path.rfind("strip/more/", 0) == 0) {
                    ++folded;
                    if (!screen.Contains(r)) {
                        std::fprintf(stderr, "small_screen_png: %s: %s is cut\n", size.c_str(), path.c_str());
                        status = 1;
                    }
                }
            std::printf("small_screen_png: %s: %d elements in the folded parts' menu\n", size.c_str(), folded);
            status |= folded == 0;
            status |= !writeCut(window.picture(), ImRect(0, 0, W, barBottom + 120.0f),
                                drive.out / ("small_screen_bar_folded_" + size + ".png"));
        }
        // The panel narrowed as a person might dock it beside others: the byte fields go on two rows.
        for (int i = 0; i < 3; ++i) {
            if (ImGuiWindow* w = ImGui::FindWindowByName(send->getWindowLabel().c_str()))
                ImGui::SetWindowSize(w, ImVec2(260.0f, 500.0f));
            turn(i == 2, ImVec2(W * 0.3f, H * 0.8f));
        }
        status |= panelShot(window.picture(), "send_narrow");
        gui.getMenu()->setItemProbe(nullptr);
        window.stopBackends();
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const DrivePictures drive("small_screen_png", argc, argv);
    if (!drive.ok())
        return 2;
    std::printf("small_screen_png: %zu records\n", drive.records);
    int status = shootAt(drive, drive.controller, 1024, 600);
    // Each size gets a shell, and so a controller, of its own.
    KelmController* again = pictureController(*drive.folder, drive.source);
    replayRecordLog(*again, drive.log);
    status |= shootAt(drive, again, 1280, 720);
    return status;
}
