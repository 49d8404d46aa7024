#pragma once
// A headless shell around a real controller (the sample ./dbc, no USB, no lap times, no launcher check, share
// server on an ephemeral port), run from a temporary working folder so that recordings and workspaces land
// there. Helpers feed records into the live store and drive keys and the mouse.
#include "HeadlessShell.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "TestWorkFolder.h"
#include "Widget.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class ShellWithController : public HeadlessShellTest {
protected:
    // The program's first turns load the last workspace; these tests' ones do too.
    bool loadsWorkspace() const override { return true; }

    bool press(ImGuiKeyChord chord)
    {
        keys(chord, true);
        const bool a = turn();
        keys(chord, false);
        const bool b = turn();
        return a && b;
    }
    void click(ImVec2 p, ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
        mouseTo(p);
        turn();
        ImGui::GetIO().AddMouseButtonEvent(button, true);
        turn();
        ImGui::GetIO().AddMouseButtonEvent(button, false);
        turn();
    }
    // The window of that name, when it was drawn in the last frame.
    static ImGuiWindow* shown(const char* name)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active ? w : nullptr;
    }
    static bool drawsColour(ImGuiWindow* w, ImVec4 colour)
    {
        const ImU32 c = ImGui::ColorConvertFloat4ToU32(colour);
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == c)
                return true;
        return false;
    }

    TestWorkFolder work{"kelm_tb18_"}; // entered before SetUp makes anything, left last
};
