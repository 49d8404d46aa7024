// Headless Dear ImGui frames for the docking tests: font atlas built, display size set, no GL back end,
// synthetic mouse events. A host window fills the display and submits the dock space "DockSpace"; the
// windows of `wins` are then begun through Dock::Begin in list order.
#pragma once

#include "dock/DockInternal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct TestWin {
    std::string name;
    ImVec2 pos{100, 100};
    ImVec2 size{300, 200};
    ImGuiWindowFlags flags = 0;
    bool open = true;
    bool closable = true;
    bool submit = true;
    bool hasClass = false;
    Dock::ImGuiWindowClass cls;
    std::function<void()> inside; // called between Begin and End whatever Begin returned
    bool visible = false;         // Begin's result in the last frame
    bool docked = false;          // Dock::IsWindowDocked() inside the window in the last frame
};

class DockHarness : public ::testing::Test {
protected:
    ImGuiContext* ctx = nullptr;
    std::vector<TestWin> wins;
    bool submitDockSpace = true;
    bool keepAlive = false;
    Dock::ImGuiDockNodeFlags dockFlags = Dock::ImGuiDockNodeFlags_AutoHideTabBar;
    ImGuiID dockId = 0;
    std::function<void()> extra; // drawn after the windows

    void SetUp() override
    {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigWindowsMoveFromTitleBarOnly = true;
        io.Fonts->Build();
        Dock::CreateContext();
    }
    void TearDown() override { ImGui::DestroyContext(ctx); }

    // New windows start in the display's corners, clear of the dock space's drop targets.
    TestWin& add(const std::string& name, ImVec2 size = ImVec2(200, 120))
    {
        static const ImVec2 corners[4] = {ImVec2(40, 40), ImVec2(1040, 40), ImVec2(40, 560), ImVec2(1040, 560)};
        TestWin w;
        w.name = name;
        w.pos = corners[wins.size() % 4];
        w.size = size;
        wins.push_back(w);
        return wins.back();
    }
    TestWin& win(const std::string& name)
    {
        for (TestWin& w : wins)
            if (w.name == name)
                return w;
        throw std::runtime_error("no window " + name);
    }

    void submitHost()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("DockSpaceHostWindow", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar(3);
        dockId = ImGui::GetID("DockSpace");
        Dock::DockSpace(dockId, ImVec2(0, 0), dockFlags | (keepAlive ? Dock::ImGuiDockNodeFlags_KeepAliveOnly : 0));
        ImGui::End();
    }

    void submitWindow(TestWin& w)
    {
        ImGui::SetNextWindowPos(w.pos, ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(w.size, ImGuiCond_FirstUseEver);
        if (w.hasClass)
            Dock::SetNextWindowClass(&w.cls);
        w.visible = Dock::Begin(w.name.c_str(), w.closable ? &w.open : nullptr, w.flags);
        w.docked = Dock::IsWindowDocked();
        if (w.visible)
            ImGui::Text("content of %s", w.name.c_str());
        if (w.inside)
            w.inside();
        Dock::End();
    }

    void frame()
    {
        ImGui::NewFrame();
        if (submitDockSpace)
            submitHost();
        for (TestWin& w : wins)
            if (w.submit && w.open)
                submitWindow(w);
        if (extra)
            extra();
        ImGui::Render();
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            frame();
    }

    void moveTo(ImVec2 p)
    {
        ImGui::GetIO().AddMousePosEvent(p.x, p.y);
        frame();
    }
    void press()
    {
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        frame();
    }
    void release()
    {
        ImGui::GetIO().AddMouseButtonEvent(0, false);
        frame();
    }
    // Presses at `from`, moves in steps to `to` and stops there with the button held.
    void dragHold(ImVec2 from, ImVec2 to, int steps = 6)
    {
        moveTo(from);
        press();
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * ((float)i / (float)steps));
        frame();
    }
    void drag(ImVec2 from, ImVec2 to, int steps = 6)
    {
        dragHold(from, to, steps);
        release();
        frames(2);
    }

    ImGuiWindow* window(const std::string& name) { return ImGui::FindWindowByName(name.c_str()); }
    ImVec2 titleOf(const std::string& name)
    {
        ImGuiWindow* w = window(name);
        return w->Pos + ImVec2(70, ImGui::GetFrameHeight() * 0.5f);
    }
    Dock::detail::Context& dc() { return *Dock::detail::Current(); }
    Dock::detail::WindowRec* rec(const std::string& name)
    {
        return Dock::detail::FindWindow(dc(), ImHashStr(name.c_str()));
    }
    Dock::detail::Node* nodeOf(const std::string& name)
    {
        auto* r = rec(name);
        return r ? r->node : nullptr;
    }
    Dock::detail::Node* root() { return Dock::detail::FindNode(dc(), dockId); }
    static ImRect rectOf(const Dock::detail::Node* n) { return ImRect(n->pos, n->pos + n->size); }
    ImVec2 target(const Dock::detail::Node* n, ImGuiDir dir, bool outer = false)
    {
        return Dock::detail::TargetRect(rectOf(n), dir, outer).GetCenter();
    }
    // Moves a floating window by its title bar onto a drop target and releases it there.
    void dropOn(const std::string& name, const Dock::detail::Node* n, ImGuiDir dir, bool outer = false)
    {
        drag(titleOf(name), target(n, dir, outer));
    }
    bool foregroundHasColour(ImU32 col)
    {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        for (const ImDrawVert& v : dl->VtxBuffer)
            if (v.col == col)
                return true;
        return false;
    }
};
