#pragma once
// Headless shell: a KelmGUI without window or controller, its contexts created, the display size set and
// frames driven by hand. Panels of the tests record what the shell does to them.
#include "KelmGUI.h"
#include "Widget.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What happened to panels, in order: "<id>:pre", "<id>:render", "<id>:post", "<id>:cleanup", "<id>:delete".
using EventLog = std::vector<std::string>;

class ProbePanel : public Widget {
public:
    ProbePanel(KelmGUI* gui, EventLog* log, std::string panelTitle = "Probe") : Widget(nullptr, gui), log(log)
    {
        name = "probe";
        title = std::move(panelTitle);
    }
    ~ProbePanel() override { note("delete"); }
    void preRender() override
    {
        Widget::preRender();
        note("pre");
    }
    void render() override
    {
        note("render");
        if (beginPanel())
            ImGui::TextUnformatted(title.c_str());
        endPanel();
        if (onRender)
            onRender(*this);
    }
    void postRender() override
    {
        Widget::postRender();
        note("post");
    }
    // Notes "cleanup" for a panel that was closed first, "cleanup(open)" otherwise.
    void cleanupBeforeClosing() override { note(isOpen ? "cleanup(open)" : "cleanup"); }
    ImGuiWindow* found() const { return window; }

    std::function<void(ProbePanel&)> onRender;

private:
    void note(const char* what)
    {
        if (log)
            log->push_back(std::to_string(widgetID) + ":" + what);
    }
    EventLog* log;
};

class ShellHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui = std::make_unique<KelmGUI>(makeController());
        gui->createContexts();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        // Panels added before start() must survive its turns: a harness shell counts as having loaded its
        // workspace already. Tests of the load turn this back on (and work in a folder of their own).
        gui->setToReload(false);
    }
    void TearDown() override { gui.reset(); }
    // The controller the shell owns; none by default (a shell without data or links).
    virtual KelmController* makeController() { return nullptr; }

    // One turn; returns false once the loop would end.
    bool turn() { return gui->headlessTurn(); }
    // The empty first turn (fonts load after it) and the first drawn one.
    void start()
    {
        ASSERT_TRUE(turn());
        ASSERT_TRUE(turn());
    }
    ProbePanel* add(AddWidgetMode mode = BACK, std::string title = "Probe")
    {
        auto* p = new ProbePanel(gui.get(), &log, std::move(title));
        gui->addWidget(p, mode);
        return p;
    }
    std::vector<int> order() const
    {
        std::vector<int> ids;
        for (Widget* w : gui->getWidgets())
            ids.push_back(w->getWidgetID());
        return ids;
    }

    std::unique_ptr<KelmGUI> gui;
    EventLog log;
};
