// The battery page (both tabs), the firmware table and the lap table drawn with the real GLFW and OpenGL 3 back
// ends from a simulated drive: the record log is replayed into the store (cell voltages, cell temperatures and the
// boards' firmware identities come from the simulated car), a few laps are stored as the lap-time fetcher stores
// them, the cursor is set near the end of the drive, and each page is drawn alone and written as a PNG for a
// person to look at. Exit code 0 when every picture holds its page's tell-tale colours.
//   battery_tables_png <source folder> <record log> <out folder>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "BatteryPage.h"
#include "DataManager.h"
#include "GitCommitWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LapTime.h"
#include "LapTimesWidget.h"
#include "PictureProgram.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Shot {
    const char* file;
    std::function<Widget*(KelmController*, KelmGUI*)> make;
    ImVec2 size;
    int tab; // battery page: the tab to select (-1: none)
    std::vector<ImVec4> telltales;
};

} // namespace

int main(int argc, char** argv)
{
    const DrivePictures drive("battery_tables_png", argc, argv);
    if (!drive.ok())
        return 2;
    KelmController* controller = drive.controller;
    const fs::path& out = drive.out;
    const float moment = controller->getTime() - 0.5f;
    DataManager* data = controller->getDataManager();
    data->addLapTime(new LapTime(1, "1", "2026-12-12 14:02:11", "1:34.812"));
    data->addLapTime(new LapTime(2, "2", "2026-12-12 14:03:44", "1:33.095"));
    data->addLapTime(new LapTime(3, "3", "2026-12-12 14:05:16", "1:32.410"));
    data->addLapTime(new LapTime(4, "4", "2026-12-12 14:06:50", "1:33.977"));
    std::printf("battery_tables_png: %zu records, moment %.2f s\n", drive.records, moment);

    const int W = 1000, H = 760;
    PictureWindow window("battery_tables_png", W, H);
    if (!window.ok() || moment < 1.0f)
        return 1;
    // Cells near 4.1 V are yellow-green (red about 160).
    const ImVec4 white(1, 1, 1, 1), voltGreen(160 / 255.0f, 1, 0, 1), text(1, 1, 1, 1);
    const Shot shots[] = {
        {"battery_tables_battery_voltage.png", newPage<BatteryPage>, {1000, 700}, 0, {white, voltGreen}},
        {"battery_tables_battery_temperature.png", newPage<BatteryPage>, {1000, 700}, 1, {white}},
        {"battery_tables_firmware.png", newPage<GitCommitWidget>, {1000, 180}, -1, {text}},
        {"battery_tables_laps.png", newPage<LapTimesWidget>, {420, 200}, -1, {text}},
    };

    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        gui.setGlobalXValue(moment);
        for (const Shot& shot : shots) {
            std::unique_ptr<Widget> page(shot.make(controller, &gui));
            // The tab is chosen once the tab bar exists (the back end owns the mouse, so no click is faked).
            const Picture picture = drawPage(window, *page, shot.size, 8, [&](int frame) {
                if (shot.tab >= 0 && frame == 2)
                    if (ImGuiWindow* w = ImGui::FindWindowByName(page->getWindowLabel().c_str()))
                        if (ImGuiTabBar* bar = GImGui->TabBars.GetByKey(w->GetID("BatteryMenu"));
                            bar && bar->Tabs.Size == 2)
                            ImGui::TabBarQueueFocus(bar, &bar->Tabs[shot.tab]);
            });
            std::vector<ImVec4> telltales = shot.telltales;
            // The temperature tab's cells take their colour from the drive's temperatures: expect the body colour
            // of the first cell as the page itself computes it.
            if (shot.tab == 1)
                if (auto* battery = dynamic_cast<BatteryPage*>(page.get()))
                    telltales.push_back(ImGui::ColorConvertU32ToFloat4(
                        BatteryPage::temperatureColors(battery->getCellTemperatures()[0]).body));
            if (!writeWithColours("battery_tables_png", picture, out, shot.file, telltales))
                status = 1;
        }
        window.stopBackends();
    }
    return status;
}
