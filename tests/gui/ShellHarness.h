#pragma once
// Headless shell: a KelmGUI without window or controller (see HeadlessShell.h), frames driven by hand. Panels of
// the tests record what the shell does to them.
#include "HeadlessShell.h"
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

class ShellHarness : public HeadlessShellTest {
protected:
    // None by default: a shell without data or links.
    KelmController* makeController() override { return nullptr; }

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

    EventLog log;
};
