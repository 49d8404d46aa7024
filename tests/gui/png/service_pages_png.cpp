// The value table and the CAN frame monitor drawn with the real GLFW and OpenGL 3 back ends from a simulated drive:
// the record log is fed to the store as live records, the cursor is set to the latest sample, and each page is
// drawn alone and written as a PNG for a person to look at (the monitor with three messages opened, and once more
// scrolled to its end). Exit code 0 when every picture holds text, each page laid out the rows the drive gives it
// and the monitor's rows of the link quality and of the message no file describes show a rate (the first also a
// count).
//   service_pages_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "PictureProgram.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
    const DrivePictures drive("service_pages_png", argc, argv);
    if (!drive.ok())
        return 2;
    KelmController* controller = drive.controller;
    const fs::path& out = drive.out;
    std::printf("service_pages_png: %zu records\n", drive.records);

    const int W = 1100, H = 720;
    PictureWindow window("service_pages_png", W, H);
    if (!window.ok())
        return 1;
    const ImVec4 text(1, 1, 1, 1);
    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        gui.setGlobalXValue(-1); // the latest sample

        struct Shot {
            const char* file;
            std::unique_ptr<Widget> page;
            size_t minRows;
        };
        // The monitor twice: with three messages opened, and scrolled to its end (the link quality and the message
        // no file describes).
        Shot shots[3] = {
            {"service_pages_value_table.png", std::make_unique<CurrentDataWidget>(controller, &gui), 40},
            {"service_pages_frame_monitor.png", std::make_unique<CanDebuggerWidget>(controller, &gui), 15},
            {"service_pages_frame_monitor_end.png", std::make_unique<CanDebuggerWidget>(controller, &gui), 15}};
        for (Shot& shot : shots) {
            const bool end = std::string(shot.file) == "service_pages_frame_monitor_end.png";
            const Picture picture = drawPage(window, *shot.page, ImVec2(W, H), 5, [&](int frame) {
                auto* monitor = dynamic_cast<CanDebuggerWidget*>(shot.page.get());
                if (!monitor)
                    return;
                if (frame == 2 && !end) {
                    openMessage(*monitor, 0, 0x100, "VCU_State");
                    openMessage(*monitor, 0, 0x103, "VCU_Energy");
                    openMessage(*monitor, 0, 0x110, "VCU_Driver");
                }
                if (frame >= 2 && end)
                    if (ImGuiWindow* w = ImGui::FindWindowByName(monitor->getWindowLabel().c_str()))
                        ImGui::SetScrollY(w, w->ScrollMax.y);
            });
            size_t rows = 0;
            if (auto* table = dynamic_cast<CurrentDataWidget*>(shot.page.get()))
                rows = table->getRows().size();
            if (auto* monitor = dynamic_cast<CanDebuggerWidget*>(shot.page.get())) {
                rows = monitor->getRows().size();
                // The drive's link quality and its message that no file describes come once a second: their
                // rows show that rate like every other row.
                for (const CanDebuggerWidget::Row& row : monitor->getRows()) {
                    if (row.signal)
                        continue;
                    const CanDebuggerWidget::Cells c =
                        CanDebuggerWidget::messageCells(row.key, *row.message, row.known);
                    if (row.known && row.key.id != 0xFFFF)
                        continue;
                    std::printf("service_pages_png: row %s: %s Hz, %s records\n", c[1].c_str(), c[7].c_str(),
                                c[8].c_str());
                    // A message no file describes shows no count, as the page has always drawn it.
                    if (c[7] == "0.0" || (row.known && (c[8].empty() || c[8] == "0" || c[8] == "1"))) {
                        std::fprintf(stderr, "service_pages_png: the row %s shows no rate or count\n", c[1].c_str());
                        status = 1;
                    }
                }
            }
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
    return status;
}
