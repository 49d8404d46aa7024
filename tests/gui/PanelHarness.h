#pragma once
// Headless harness for panel tests: the shell without a window (Dear ImGui, dock and plot contexts, font atlas
// built, display size set), by default around a real controller over the sample ./dbc, run from a temporary
// working folder so that recordings and workspaces land there. Helpers feed live records, send synthetic mouse,
// wheel, key and character events, drag from one point to another past the drag threshold, and place panel
// windows. DropProbe is a panel that records every "Data_Source_DND" dropped on it.
// ImVec2 arithmetic for the tests: include this header before anything that includes imgui.h.
#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS
#endif
#include "DataSourceDnd.h"
#include "HeadlessShell.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "TestWorkFolder.h"
#include "Widget.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A panel whose whole content is a drop target of dragged signals; it keeps (signal, acquisition) per drop.
class DropProbe : public Widget {
public:
    DropProbe(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
    {
        name = "dropProbe";
        title = "Drop Probe";
    }
    void render() override
    {
        if (beginPanel()) {
            const ImVec2 size = ImGui::GetContentRegionAvail();
            ImGui::InvisibleButton("target", ImVec2(size.x > 1 ? size.x : 1, size.y > 1 ? size.y : 1));
            if (ImGui::BeginDragDropTarget()) {
                std::string signal, acquisition;
                if (DataSourceDnd::acceptPayload(&signal, &acquisition))
                    drops.emplace_back(signal, acquisition);
                ImGui::EndDragDropTarget();
            }
        }
        endPanel();
    }
    std::vector<std::pair<std::string, std::string>> drops;
};

class PanelHarness : public HeadlessShellTest {
protected:
    void SetUp() override
    {
        HeadlessShellTest::SetUp();
        mouseTo(ImVec2(-100, -100));
    }

    // --- Panels and frames ---------------------------------------------------------------------------------
    // Hands a new panel to the shell (appended) and returns it.
    template <typename T>
    T* addPanel()
    {
        auto* panel = new T(controller(), gui.get());
        gui->addWidget(panel, BACK);
        return panel;
    }
    // One turn; windows placed with place() are held at their rectangle first. A placed panel that the shell
    // deleted (closed, say) loses its placement before the next look at it, so nothing reads a freed panel, and a
    // later panel that happens to get its address is not placed in its stead.
    bool turn() override
    {
        forgetDeletedPanels();
        for (const Placement& p : placements)
            if (ImGuiWindow* w = ImGui::FindWindowByName(p.panel->getWindowLabel().c_str())) {
                ImGui::SetWindowPos(w, p.pos, ImGuiCond_Always);
                ImGui::SetWindowSize(w, p.size, ImGuiCond_Always);
            }
        const bool running = gui->headlessTurn();
        forgetDeletedPanels();
        return running;
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(turn());
    }
    // Links the program's fonts into the working folder and loads them at scale 1; false when one is missing.
    bool loadFonts()
    {
        if (!work.linkFonts())
            return false;
        gui->loadFontsAtScale(1.0f);
        return true;
    }
    // Keeps a panel's window at this rectangle from the next turn on.
    void place(const Widget* panel, ImVec2 pos, ImVec2 size) { placements.push_back({panel, pos, size}); }
    static ImGuiWindow* windowOf(const Widget* panel)
    {
        ImGuiWindow* w = ImGui::FindWindowByName(panel->getWindowLabel().c_str());
        return w && w->Active ? w : nullptr;
    }
    // A child window of a panel's window by the child's name, when drawn in the last frame.
    static ImGuiWindow* childOf(const Widget* panel, const char* childName)
    {
        ImGuiWindow* parent = windowOf(panel);
        if (!parent)
            return nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == parent && w->Active && std::string(w->Name).find(childName) != std::string::npos)
                return w;
        return nullptr;
    }

    // --- Input (events are queued; the next turn sees them) -------------------------------------------------
    static void mouseButton(bool down, ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
        ImGui::GetIO().AddMouseButtonEvent(button, down);
    }
    static void wheel(float y, float x = 0.0f) { ImGui::GetIO().AddMouseWheelEvent(x, y); }
    static void key(ImGuiKey k, bool down) { ImGui::GetIO().AddKeyEvent(k, down); }
    // Chord down for one turn, up for the next.
    void press(ImGuiKeyChord chord)
    {
        keys(chord, true);
        ASSERT_TRUE(turn());
        keys(chord, false);
        ASSERT_TRUE(turn());
    }
    // Characters into whatever has the keyboard focus, one turn.
    void type(const std::string& text)
    {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        ASSERT_TRUE(turn());
    }
    void click(ImVec2 p, ImGuiMouseButton button = ImGuiMouseButton_Left)
    {
        mouseTo(p);
        ASSERT_TRUE(turn());
        mouseButton(true, button);
        ASSERT_TRUE(turn());
        mouseButton(false, button);
        ASSERT_TRUE(turn());
    }
    // Press at `from`, move past the drag threshold in a few steps, hover `to` and release there.
    void drag(ImVec2 from, ImVec2 to)
    {
        mouseTo(from);
        ASSERT_TRUE(turn());
        mouseButton(true);
        ASSERT_TRUE(turn());
        const float step = ImGui::GetIO().MouseDragThreshold + 2.0f;
        mouseTo(ImVec2(from.x + step, from.y + step));
        ASSERT_TRUE(turn());
        mouseTo(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
        ASSERT_TRUE(turn());
        mouseTo(to);
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
        mouseButton(false);
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
    }

    // Drops the placements of panels the shell no longer holds, comparing addresses only.
    void forgetDeletedPanels()
    {
        const std::vector<Widget*>& live = gui->getWidgets();
        std::erase_if(placements, [&live](const Placement& p) {
            return std::find(live.begin(), live.end(), p.panel) == live.end();
        });
    }

    struct Placement {
        const Widget* panel;
        ImVec2 pos;
        ImVec2 size;
    };

    TestWorkFolder work{"kelm_panel_"}; // entered before SetUp makes anything, left after TearDown
    std::vector<Placement> placements;
};
