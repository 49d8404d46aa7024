#pragma once
// The headless shell around a real controller: the repository's DBC files, no links started, run in a
// temporary working folder (the live CSV recorder writes its file there). Records enter as the live inputs
// hand them to the store.
#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS // include this header first: ImVec2 arithmetic in the tests
#endif
#include <imgui.h>
#include <imgui_internal.h>

#include "KelmController.h"
#include "OfflineController.h"
#include "PacketHeader.h"
#include "ShellHarness.h"
#include "TestWorkFolder.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

class DataShell : public ShellHarness {
protected:
    void SetUp() override
    {
        // The fonts load from "resources/" beside the working folder, as in the program.
        std::error_code ignored;
        std::filesystem::create_directory_symlink(std::filesystem::path(KELM_SOURCE_DIR) / "resources",
                                                  work.dir / "resources", ignored);
        ShellHarness::SetUp();
    }
    KelmController* makeController() override
    {
        return new KelmController(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    }
    KelmController* controller() { return gui->getController(); }

    // One live record on bus 0: identifier, time in ms and up to 8 data bytes.
    void feed(uint16_t id, uint32_t ms, std::vector<uint8_t> data)
    {
        std::vector<uint8_t> r(8);
        PacketHeader{0, static_cast<uint8_t>(data.size()), id, ms}.toBytes(r.data());
        data.resize(8, 0);
        r.insert(r.end(), data.begin(), data.end());
        controller()->getDataManager()->unpackData("RealTime", r);
    }
    // IMU_Acceleration (id 320): Ax_NEBROS and Ay_NEBROS, signed 16-bit in thousandths.
    void feedAcceleration(uint32_t ms, double ax, double ay)
    {
        const auto a = static_cast<int16_t>(ax * 1000.0 + (ax < 0 ? -0.5 : 0.5));
        const auto b = static_cast<int16_t>(ay * 1000.0 + (ay < 0 ? -0.5 : 0.5));
        feed(320, ms,
             {static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>((a >> 8) & 0xFF), static_cast<uint8_t>(b & 0xFF),
              static_cast<uint8_t>((b >> 8) & 0xFF)});
    }

    static ImGuiWindow* windowOf(const Widget* w) { return ImGui::FindWindowByName(w->getWindowLabel().c_str()); }
    static void place(const Widget* w, ImVec2 pos, ImVec2 size)
    {
        ImGuiWindow* win = windowOf(w);
        ImGui::SetWindowPos(win, pos, ImGuiCond_Always);
        ImGui::SetWindowSize(win, size, ImGuiCond_Always);
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(turn());
    }

    TestWorkFolder work{"kelm_data_shell_"};
};
