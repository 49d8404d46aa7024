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
        work.linkResources();
        ShellHarness::SetUp();
    }
    KelmController* makeController() override { return HeadlessShellTest::makeController(); }

    // One live record on bus 0: identifier, time in ms and up to 8 data bytes.
    void feed(uint16_t id, uint32_t ms, const std::vector<uint8_t>& data) { ShellHarness::feed(0, id, ms, data); }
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
