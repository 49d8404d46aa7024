// The programmer panel during a flash, drawn with the real GLFW and OpenGL 3 back ends: three simulated units
// answer the query, the VCU row is selected, its HEX file chosen and FLASH pressed with the mouse; the unit
// acknowledges each data frame after a few milliseconds, so the picture catches the job half-way. Writes the
// PNG for a person to look at and checks that the flash was running at that moment.
//   programmer_png <source folder> <out.png>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "HexRecord.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "MenuItemProbe.h"
#include "PictureProgram.h"
#include "ProgrammerWidget.h"

#include <pcan/SimulatedBus.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: programmer_png <source folder> <out.png>\n");
        return 2;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    const PictureFolder folder("programmer_png", source);

    // 2 KiB at 0x08004000 in 16-byte records; the VCU takes 4 ms per data frame.
    std::string hex = hexRecord(4, 0, {0x08, 0x00});
    for (int r = 0; r < 128; ++r) {
        std::vector<uint8_t> data(16);
        for (int i = 0; i < 16; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>(r * 16 + i);
        hex += hexRecord(0, static_cast<uint16_t>(0x4000 + r * 16), data);
    }
    hex += hexRecord(1, 0, {});
    const std::string hexPath = (folder.path / "vcu_main.hex").string();
    std::ofstream(hexPath) << hex;

    auto bus = pcan::useSimulatedBus();
    bus->addUnit(0x12, "VCU").onEvery(pcan::Command::Data, {pcan::Reply::Ack, std::chrono::milliseconds(4)});
    bus->addUnit(0x05, "AMS");
    bus->addUnit(0x30, "INV1");

    KelmController* controller = pictureController(folder, source, true);
    controller->mapDeviceIDHex(0x30, "/firmware/inverter_v3.hex");

    const int W = 900, H = 560;
    PictureWindow window("programmer_png", W, H);
    if (!window.ok())
        return 1;

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window, true);

        auto* panel = new ProgrammerWidget(controller, &gui);
        gui.addWidget(panel, BACK);
        panel->setFileChooser([&](nfdnfilteritem_t, std::string* path) {
            *path = hexPath;
            return true;
        });
        std::map<std::string, ImRect> rects;
        MenuItemProbe::set([&](const std::string& path, ImVec2 min, ImVec2 max) { rects[path] = {min, max}; });

        // The mouse script: a click is a press in one frame and a release in the next.
        std::vector<std::pair<std::string, bool>> script = {
            {"REFRESH", false}, {"device/18", true}, {"BROWSE", false}, {"Spam Init", false}, {"FLASH", false}};
        size_t step = 0;
        int phase = 0;
        std::string statusWord;
        uint32_t address = 0;
        bool captured = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int frame = 0; !captured && std::chrono::steady_clock::now() < deadline; ++frame) {
            window.backendFrame();
            ImGuiIO& io = ImGui::GetIO();
            if (frame > 3 && step < script.size()) {
                const std::string key = "programmer/" + script[step].first;
                if (rects.count(key)) {
                    const ImRect r = rects[key];
                    const float x = script[step].second ? r.Max.x - 40 : r.Min.x + 6;
                    io.AddMousePosEvent(x, (r.Min.y + r.Max.y) / 2);
                    io.AddMouseButtonEvent(0, phase == 0);
                    if (++phase == 2) {
                        phase = 0;
                        ++step;
                    }
                }
            } else if (step == script.size()) {
                io.AddMousePosEvent(-100, -100);
            }
            ImGui::NewFrame();
            gui.drawFrame();
            if (frame == 1)
                if (ImGuiWindow* w = ImGui::FindWindowByName(panel->getWindowLabel().c_str())) {
                    ImGui::SetWindowPos(w, ImVec2(10, 10), ImGuiCond_Always);
                    ImGui::SetWindowSize(w, ImVec2(W - 20, H - 20), ImGuiCond_Always);
                }
            // Half-way through the image: the picture of a running flash.
            statusWord = controller->getProgrammerStatus();
            address = controller->getCurrentChunkAddress();
            captured = statusWord == "FLASH" && address >= 0x08004400;
            window.render(captured);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        MenuItemProbe::set(nullptr);
        const bool written = captured && window.picture().writePng(out.string());
        const size_t devices = controller->getDeviceEntries().size();
        std::printf("programmer_png: %s written=%d status=%s address=0x%08x devices=%zu selected=%d spam=%d\n",
                    out.c_str(), written, statusWord.c_str(), address, devices, panel->getSelectedDeviceId(),
                    panel->getSpamInit());
        if (!written || devices != 3 || panel->getSelectedDeviceId() != 0x12 || !panel->getSpamInit()) {
            std::fprintf(stderr, "programmer_png: the picture misses the running flash\n");
            status = 1;
        }
        window.stopBackends();
    }
    pcan::useSocketCan();
    return status;
}
