// The value table and the CAN frame monitor drawn with the real GLFW and OpenGL 3 back ends from a simulated drive:
// the record log is fed to the store as live records, the cursor is set to the latest sample, and each page is
// drawn alone and written as a PNG for a person to look at (the monitor with three messages opened). Exit code 0
// when both pictures hold text and each page laid out the rows the drive gives it.
//   service_pages_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "PictureWindow.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "RecordLog.h"

namespace fs = std::filesystem;

namespace {

// Opens a message's tree node in the monitor (its id lives in the scope of the message's bus and identifier).
void openMessage(const CanDebuggerWidget& page, uint8_t bus, uint16_t id, const char* name)
{
    ImGuiWindow* w = ImGui::FindWindowByName(page.getWindowLabel().c_str());
    if (!w)
        return;
    const ImGuiID table = ImHashStr(page.tableId().c_str(), 0, w->ID);
    const int key = (bus << 16) | id;
    w->StateStorage.SetInt(ImHashStr(name, 0, ImHashData(&key, sizeof key, table)), 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: service_pages_png <source folder> <record log> <out folder>\n");
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]), log = fs::absolute(argv[2]), out = fs::absolute(argv[3]);
    char pattern[] = "/tmp/kelm_service_pages_png_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    fs::current_path(folder);
    fs::create_directory_symlink(source / "resources", folder / "resources");

    KelmController::Options options = offlineControllerOptions((source / "dbc").string());
    options.connections.recordFolder = (folder / "data").string();
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    const size_t records = replayRecordLog(*controller, log);
    std::printf("service_pages_png: %zu records\n", records);

    const int W = 1100, H = 720;
    PictureWindow window("service_pages_png", W, H);
    if (!window.ok())
        return 1;
    const ImVec4 text(1, 1, 1, 1);
    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        gui.createContexts();
        window.startBackends();
        gui.setToReload(false);
        gui.loadFontsAtScale(1.0f);
        gui.setIsLiveModeEnabled(false);
        gui.setGlobalXValue(-1); // the latest sample

        struct Shot {
            const char* file;
            std::unique_ptr<Widget> page;
            size_t minRows;
        };
        Shot shots[2] = {{"service_pages_value_table.png", std::make_unique<CurrentDataWidget>(controller, &gui), 40},
                         {"service_pages_frame_monitor.png", std::make_unique<CanDebuggerWidget>(controller, &gui), 15}};
        for (Shot& shot : shots) {
            for (int frame = 0; frame < 5; ++frame) {
                if (frame == 2)
                    if (auto* monitor = dynamic_cast<CanDebuggerWidget*>(shot.page.get())) {
                        openMessage(*monitor, 0, 0x100, "VCU_State");
                        openMessage(*monitor, 0, 0x103, "VCU_Energy");
                        openMessage(*monitor, 0, 0x110, "VCU_Driver");
                    }
                window.newFrame();
                shot.page->preRender();
                ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
                ImGui::SetNextWindowSize(ImVec2(static_cast<float>(W), static_cast<float>(H)), ImGuiCond_Always);
                shot.page->render();
                shot.page->postRender();
                window.render(frame == 4, ImVec4(0.05f, 0.05f, 0.05f, 1));
            }
            size_t rows = 0;
            if (auto* table = dynamic_cast<CurrentDataWidget*>(shot.page.get()))
                rows = table->getRows().size();
            if (auto* monitor = dynamic_cast<CanDebuggerWidget*>(shot.page.get()))
                rows = monitor->getRows().size();
            const Picture& picture = window.picture();
            const bool written = picture.writePng((out / shot.file).string());
            const long textPixels = picture.count(text, 60);
            std::printf("service_pages_png: %s written=%d rows=%zu text pixels=%ld\n", shot.file, written, rows,
                        textPixels);
            if (!written || rows < shot.minRows || textPixels < 2000) {
                std::fprintf(stderr, "service_pages_png: %s is not what the drive should give\n", shot.file);
                status = 1;
            }
        }
        window.stopBackends();
    }
    fs::current_path("/");
    fs::remove_all(folder);
    return status;
}
