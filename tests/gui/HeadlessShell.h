#pragma once
// The base of the headless shell fixtures: a KelmGUI without a window (Dear ImGui, dock and plot contexts, font
// atlas built, a 1280 by 720 display at 60 frames a second), by default around a controller over the sample
// ./dbc, with turns driven by hand, live records fed as the inputs hand them over and key chords queued.
// ShellHarness, PanelHarness and ShellWithController add what their tests need.
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "SimpleDataSignal.h"
#include "PacketHeader.h"
#include "Widget.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HeadlessShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = std::make_unique<KelmGUI>(withController() ? makeController() : nullptr);
        gui->createContexts();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        // Panels added before start() must survive its turns: unless a fixture loads workspaces, the shell
        // counts as having loaded its workspace already.
        if (!loadsWorkspace())
            gui->setToReload(false);
    }
    void TearDown() override { gui.reset(); }
    virtual bool withController() const { return true; }
    // The controller the shell owns; by default over the sample ./dbc, reaching for no hardware or network.
    virtual KelmController* makeController()
    {
        return new KelmController(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    }
    // Whether the first turns load the last workspace, as the program's do.
    virtual bool loadsWorkspace() const { return false; }
    KelmController* controller() { return gui->getController(); }
    // The first panel of the shell with that type key (as a workspace names it), as a T; null when none is.
    template <typename T>
    T* restored(const std::string& key)
    {
        for (Widget* w : gui->getWidgets())
            if (w->getName() == key)
                return dynamic_cast<T*>(w);
        return nullptr;
    }

    // One turn; returns false once the loop would end.
    virtual bool turn() { return gui->headlessTurn(); }
    // The empty first turn (the fonts load after it) and the first drawn one.
    void start()
    {
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
    }

    // One live record: bus, CAN id, store time in ms and the data bytes (padded to 8).
    void feed(uint8_t bus, uint16_t id, uint32_t ms, const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> r(8);
        PacketHeader{bus, static_cast<uint8_t>(data.size()), id, ms}.toBytes(r.data());
        r.insert(r.end(), data.begin(), data.end());
        if (r.size() < 16)
            r.resize(16, 0);
        controller()->getDataManager()->unpackData(SimpleDataSignal::LIVE, r);
    }

    // Events are queued; the next turn sees them.
    static void mouseTo(ImVec2 p) { ImGui::GetIO().AddMousePosEvent(p.x, p.y); }
    // A chord's modifiers go down with (and up after) its key.
    static void keys(ImGuiKeyChord chord, bool down)
    {
        ImGuiIO& io = ImGui::GetIO();
        const std::pair<ImGuiKey, ImGuiKey> mods[] = {
            {ImGuiMod_Ctrl, ImGuiKey_LeftCtrl}, {ImGuiMod_Shift, ImGuiKey_LeftShift}, {ImGuiMod_Alt, ImGuiKey_LeftAlt}};
        for (const auto& [mod, k] : mods)
            if (chord & mod) {
                io.AddKeyEvent(k, down);
                io.AddKeyEvent(mod, down);
            }
        const ImGuiKey k = static_cast<ImGuiKey>(chord & ~ImGuiMod_Mask_);
        if (k != ImGuiKey_None)
            io.AddKeyEvent(k, down);
    }

    std::unique_ptr<KelmGUI> gui;
};
