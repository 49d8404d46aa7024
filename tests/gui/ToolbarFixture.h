#pragma once
// A headless shell around a real controller (the sample ./dbc, no USB, no lap times, no launcher check, share
// server on an ephemeral port), run from a temporary working folder so that recordings and workspaces land
// there. Helpers feed records into the live store and drive keys and the mouse.
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "PacketHeader.h"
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

class ShellWithController : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = std::make_unique<KelmGUI>(withController() ? makeController() : nullptr);
        gui->createContexts();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
    }
    void TearDown() override { gui.reset(); }
    virtual bool withController() const { return true; }
    static KelmController* makeController()
    {
        return new KelmController(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    }
    KelmController* controller() { return gui->getController(); }

    bool turn() { return gui->headlessTurn(); }
    void start()
    {
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
    }

    // One live record: bus, CAN id, store time in ms and the data bytes.
    void feed(uint8_t bus, uint16_t id, uint32_t ms, std::initializer_list<uint8_t> data)
    {
        std::vector<uint8_t> r(8);
        PacketHeader{bus, static_cast<uint8_t>(data.size()), id, ms}.toBytes(r.data());
        r.insert(r.end(), data.begin(), data.end());
        if (r.size() < 16)
            r.resize(16, 0);
        controller()->getDataManager()->unpackData("RealTime", r);
    }

    // Key chords: the modifiers go down with the key and up after it, one frame each way.
    void keys(ImGuiKeyChord chord, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        if (chord & ImGuiMod_Ctrl) {
            io.AddKeyEvent(ImGuiKey_LeftCtrl, down);
            io.AddKeyEvent(ImGuiMod_Ctrl, down);
        }
        if (chord & ImGuiMod_Shift) {
            io.AddKeyEvent(ImGuiKey_LeftShift, down);
            io.AddKeyEvent(ImGuiMod_Shift, down);
        }
        if (chord & ImGuiMod_Alt) {
            io.AddKeyEvent(ImGuiKey_LeftAlt, down);
            io.AddKeyEvent(ImGuiMod_Alt, down);
        }
        const ImGuiKey key = static_cast<ImGuiKey>(chord & ~ImGuiMod_Mask_);
        if (key != ImGuiKey_None)
            io.AddKeyEvent(key, down);
    }
    bool press(ImGuiKeyChord chord)
    {
        keys(chord, true);
        const bool a = turn();
        keys(chord, false);
        const bool b = turn();
        return a && b;
    }
    void mouseTo(ImVec2 p) { ImGui::GetIO().AddMousePosEvent(p.x, p.y); }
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

    TestWorkFolder work{"kelm_tb18_"}; // first: entered before anything else is made, left last
    std::unique_ptr<KelmGUI> gui;
};
