/*
 * Carries the window handling shared by the panels. preRender must run before beginPanel, because
 * it builds the label and decides whether docking is unlocked. postRender then stores the docked
 * state in dockActive, which the next preRender reads, so that decision rests on the previous
 * frame.
 */
#include "Widget.h"

#include "KelmGUI.h"

#include <dock/Dock.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

// Without a gui the id is 0. A later setWidgetID reaches both the window label and the json key,
// since each is built from widgetID when needed.
Widget::Widget(KelmController* controller, KelmGUI* gui)
    : controller(controller), gui(gui), widgetID(gui ? static_cast<int>(gui->getWidgetIndex()) : 0)
{
}

Widget::~Widget() = default;

void Widget::preRender()
{
    // ImGui hides what follows "##" but uses it for identity: "Text View##3" and "Text View##4"
    // look alike yet are separate windows.
    windowLabel = title + "##" + std::to_string(widgetID);
    ImGui::SetNextWindowSize(ImVec2(500, 500), ImGuiCond_FirstUseEver);
    Dock::SetNextWindowViewport(0); // one viewport only: every panel lives in the main window
    // Cleared on first use; otherwise the window would be placed at the mouse on every frame.
    if (justCreated) {
        justCreated = false;
        ImGui::SetNextWindowPos(ImGui::GetMousePos(), ImGuiCond_Always, ImVec2(0, 0));
    }
    // Null until a window with this label has been created, which is why postRender checks it.
    window = ImGui::FindWindowByName(windowLabel.c_str());
    // Holding either Ctrl key unlocks docking for a floating panel even while the gui prevents it.
    dockUnlocked = dockActive || ImGui::IsKeyDown(ImGuiKey_LeftCtrl) || ImGui::IsKeyDown(ImGuiKey_RightCtrl);
}

void Widget::render() {}

void Widget::postRender()
{
    // Before the window first exists this stays true, so a panel's first frame never refuses docking.
    if (window)
        dockActive = Dock::DockIsActive(window);
}

bool Widget::beginPanel(ImGuiWindowFlags extraFlags)
{
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | extraFlags;
    // A docked window keeps docking allowed: asking for NoDocking would undock it.
    if (!dockUnlocked && gui && gui->getPreventDocking())
        flags |= Dock::ImGuiWindowFlags_NoDocking;
    return Dock::Begin(windowLabel.c_str(), &isOpen, flags);
}

void Widget::endPanel() { Dock::End(); }

void Widget::toJson(void* json)
{
    // The [] operators create missing levels, so no setup is needed. Overrides call this first and
    // then add their own keys to the same entry.
    auto& doc = *static_cast<nlohmann::json*>(json);
    auto& entry = doc[name][std::to_string(widgetID)];
    entry["isLinked"] = isLinked;
    entry["widgetID"] = widgetID;
}

void Widget::addSignal(std::string) {}
void Widget::setIsHex(bool) {}
void Widget::setSignalScaleFactor(float) {}
void Widget::setLocalXAxisLimit(std::pair<double, double>) {}
void Widget::addSignalAxisMappingLive(std::pair<std::string, int>) {}
void Widget::removeClosedTabbedPages() {}
void Widget::setTabbedDockspaceID(unsigned long) {}
// The base neither stores nor deletes the page, so ownership passes only where a class overrides
// this, as TabbedPageWidget does.
void Widget::addTab(TabPage*) {}
void Widget::addSignalToShow(std::string) {}
void Widget::clearSignalsToShow() {}
std::set<std::string> Widget::getSignalToShow() { return {}; }
void Widget::setSDCXSpacing(float) {}
void Widget::setSDCScale(float) {}
void Widget::onDeleteSignal(std::string) {}
void Widget::setTrimBitmap(bool) {}
void Widget::setSelectedBitmap(std::string) {}
void Widget::setXSignal(std::string) {}
void Widget::setYSignal(std::string) {}
void Widget::addEnabledFault(std::string) {}
std::string Widget::loadNotice() const { return {}; }
void Widget::cleanupBeforeClosing() {}
void Widget::setBoxSelect(bool) {}
void Widget::setMousePosition(bool) {}
void Widget::setCrosshairShown(bool) {}
void Widget::setLegendShown(bool) {}
void Widget::setLegendOutside(bool) {}
void Widget::setLegendLocation(int) {}
void Widget::setLegendHorizontal(bool) {}
void Widget::setEqual(bool) {}
void Widget::setAxisFlags(int, int) {}
void Widget::setAxisLimits(int, float, float) {}
void Widget::setLocalOverrideColorU32(const std::string&, const std::string&, unsigned) {}
