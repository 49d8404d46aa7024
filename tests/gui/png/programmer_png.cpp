// The programmer panel during a flash, drawn with the real GLFW and OpenGL 3 back ends: three simulated units
// answer the query, the VCU row is selected, its HEX file chosen and FLASH pressed with the mouse; the unit
// acknowledges each data frame after a few milliseconds, so the picture catches the job half-way. Writes the
// PNG for a person to look at and checks that the flash was running at that moment.
//   programmer_png <source folder> <out.png>
#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS
#endif
#include "KelmController.h"
#include "KelmGUI.h"
#include "MenuItemProbe.h"
#include "OfflineController.h"
#include "ProgrammerWidget.h"

#include <pcan/SimulatedBus.h>

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    std::snprintf(text, sizeof text, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
    return line + text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: programmer_png <source folder> <out.png>\n");
        return 2;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    char pattern[] = "/tmp/kelm_programmer_png_XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    std::filesystem::current_path(folder);
    std::filesystem::create_directory_symlink(source / "resources", folder / "resources");

    // 2 KiB at 0x08004000 in 16-byte records; the VCU takes 4 ms per data frame.
    std::string hex = record(4, 0, {0x08, 0x00});
    for (int r = 0; r < 128; ++r) {
        std::vector<uint8_t> data(16);
        for (int i = 0; i < 16; ++i)
            data[static_cast<size_t>(i)] = static_cast<uint8_t>(r * 16 + i);
        hex += record(0, static_cast<uint16_t>(0x4000 + r * 16), data);
    }
    hex += record(1, 0, {});
    const std::string hexPath = (folder / "vcu_main.hex").string();
    std::ofstream(hexPath) << hex;

    auto bus = pcan::useSimulatedBus();
    bus->addUnit(0x12, "VCU").onEvery(pcan::Command::Data, {pcan::Reply::Ack, std::chrono::milliseconds(4)});
    bus->addUnit(0x05, "AMS");
    bus->addUnit(0x30, "INV1");

    KelmController::Options options = offlineControllerOptions((source / "dbc").string());
    options.connections.recordFolder = (folder / "data").string();
    options.connections.useCanAdapter = true;
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    controller->mapDeviceIDHex(0x30, "/firmware/inverter_v3.hex");

    if (!glfwInit()) {
        std::fprintf(stderr, "programmer_png: glfwInit failed (no display?)\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    const int W = 900, H = 560;
    GLFWwindow* win = glfwCreateWindow(W, H, "programmer", nullptr, nullptr);
    if (!win) {
        std::fprintf(stderr, "programmer_png: cannot create a 3.3 core window\n");
        return 1;
    }
    glfwMakeContextCurrent(win);

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        gui.createContexts();
        ImGui_ImplGlfw_InitForOpenGL(win, false);
        ImGui_ImplOpenGL3_Init("#version 330");
        gui.setToReload(false);
        gui.loadFontsAtScale(1.0f);

        auto* panel = new ProgrammerWidget(controller, &gui);
        gui.addWidget(panel, BACK);
        panel->setFileChooser([&](nfdnfilteritem_t, std::string* path) {
            *path = hexPath;
            return true;
        });
        std::map<std::string, ImRect> rects;
        MenuItemProbe::set([&](const std::string& path, ImVec2 min, ImVec2 max) { rects[path] = {min, max}; });

        // The mouse script: a click is a press in one frame and a release in the next.
        std::vector<std::pair<std::string, bool>> script = {{"REFRESH", false}, {"device/18", true},
                                                            {"BROWSE", false},  {"Spam Init", false},
                                                            {"FLASH", false}};
        size_t step = 0;
        int phase = 0;
        std::vector<unsigned char> px;
        int fbw = W, fbh = H;
        std::string statusWord;
        uint32_t address = 0;
        bool captured = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int frame = 0; !captured && std::chrono::steady_clock::now() < deadline; ++frame) {
            glfwPollEvents();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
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
            ImGui::Render();
            glfwGetFramebufferSize(win, &fbw, &fbh);
            glViewport(0, 0, fbw, fbh);
            glClearColor(0.1f, 0.1f, 0.1f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            // Half-way through the image: the picture of a running flash.
            statusWord = controller->getProgrammerStatus();
            address = controller->getCurrentChunkAddress();
            if (statusWord == "FLASH" && address >= 0x08004400) {
                px.resize(static_cast<size_t>(fbw) * fbh * 4);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
                captured = true;
            }
            glfwSwapBuffers(win);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        MenuItemProbe::set(nullptr);
        std::vector<unsigned char> flipped(px.size());
        for (int y = 0; y < fbh && captured; ++y)
            std::copy(px.begin() + static_cast<size_t>(fbh - 1 - y) * fbw * 4,
                      px.begin() + static_cast<size_t>(fbh - y) * fbw * 4,
                      flipped.begin() + static_cast<size_t>(y) * fbw * 4);
        const bool written = captured && stbi_write_png(out.c_str(), fbw, fbh, 4, flipped.data(), fbw * 4) != 0;
        const size_t devices = controller->getDeviceEntries().size();
        std::printf("programmer_png: %s written=%d status=%s address=0x%08x devices=%zu selected=%d spam=%d\n",
                    out.c_str(), written, statusWord.c_str(), address, devices, panel->getSelectedDeviceId(),
                    panel->getSpamInit());
        if (!written || devices != 3 || panel->getSelectedDeviceId() != 0x12 || !panel->getSpamInit()) {
            std::fprintf(stderr, "programmer_png: the picture misses the running flash\n");
            status = 1;
        }
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
    }
    pcan::useSocketCan();
    glfwDestroyWindow(win);
    glfwTerminate();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return status;
}
