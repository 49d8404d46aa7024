// The panel base class: window label, placement, docking lock, workspace entry, base operations.
#include "ShellHarness.h"

#include <dock/Dock.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

class WidgetBase : public ShellHarness {};

TEST_F(WidgetBase, LabelsAndWorkspaceEntriesAreKeyedByTheId)
{
    // All three share one window name, so only the id tells them apart. ImGui hides what follows
    // "##" in a title but counts it in the window's identity.
    for (int i = 0; i < 3; ++i)
        add(BACK, "Line Graph");
    start();
    auto ws = gui->getWidgets();
    // The id changes after start(), so a label fixed when the panel was made would fail the checks
    // below.
    ws[2]->setWidgetID(-7);
    ws[2]->setLinked(true);
    ASSERT_TRUE(turn());
    EXPECT_EQ(static_cast<ProbePanel*>(ws[1])->getWindowLabel(), "Line Graph##1");
    EXPECT_EQ(static_cast<ProbePanel*>(ws[2])->getWindowLabel(), "Line Graph##-7");
    EXPECT_NE(ImGui::FindWindowByName("Line Graph##0"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("Line Graph##1"), nullptr);

    nlohmann::json doc = nlohmann::json::object();
    // The panels write into one shared document, so each toJson must add its entry under "probe"
    // and leave the others' entries in place.
    for (Widget* w : ws)
        w->toJson(&doc);
    EXPECT_EQ(doc, nlohmann::json::parse(R"({"probe": {
        "0": {"isLinked": false, "widgetID": 0},
        "1": {"isLinked": false, "widgetID": 1},
        "-7": {"isLinked": true, "widgetID": -7}}})"));
}

TEST_F(WidgetBase, ANewWindowStartsAt500By500AndAShortcutPanelOpensAtTheMouse)
{
    start();
    // ImGui queues input events and applies them when a frame begins, so the mouse reaches (321,
    // 234) only in the next turn.
    ImGui::GetIO().AddMousePosEvent(321, 234);
    ProbePanel* plain = add();
    ProbePanel* shortcut = add();
    shortcut->setJustCreated(true);
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    ImGuiWindow* w = ImGui::FindWindowByName(shortcut->getWindowLabel().c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, 321);
    EXPECT_FLOAT_EQ(w->Pos.y, 234);
    EXPECT_FLOAT_EQ(w->Size.x, 500);
    ImGuiWindow* p = ImGui::FindWindowByName(plain->getWindowLabel().c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->Pos.x, 321) << "a panel from the menu does not follow the mouse";
    // justCreated is consumed: moving the mouse later does not move the window.
    ImGui::GetIO().AddMousePosEvent(600, 500);
    ASSERT_TRUE(turn());
    EXPECT_FLOAT_EQ(w->Pos.x, 321);
}

TEST_F(WidgetBase, DockingIsLockedForFloatingWindowsUnlessCtrlIsHeld)
{
    ProbePanel* p = add();
    start();
    // The panel's first frame finds no window and keeps dockActive true, so docking is allowed.
    EXPECT_EQ(p->found(), nullptr);
    EXPECT_TRUE(p->isDockActive());
    EXPECT_TRUE(p->isDockUnlocked());
    ASSERT_TRUE(turn());
    EXPECT_NE(p->found(), nullptr);
    EXPECT_FALSE(p->isDockActive()) << "a floating window is not docked";
    // The lock is checked one turn after dockActive went false; what isDockUnlocked() gives in
    // between is left open.
    ASSERT_TRUE(turn());
    EXPECT_FALSE(p->isDockUnlocked());
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftCtrl, true);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(p->isDockUnlocked());
    // Left goes up and right goes down before the same turn, so only the right key can account for
    // the unlocked dock.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftCtrl, false);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_RightCtrl, true);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(p->isDockUnlocked());
}

TEST_F(WidgetBase, BaseOperationsChangeNothing)
{
    ProbePanel* p = add();
    p->addSignal("x");
    p->setIsHex(true);
    p->setSignalScaleFactor(3);
    p->setLocalXAxisLimit({1, 2});
    p->addSignalAxisMappingLive({"x", 4});
    // The base version must not read through this null page.
    p->addTab(nullptr);
    p->addSignalToShow("x");
    p->setAxisFlags(0, 1);
    p->setAxisLimits(0, 1, 2);
    p->setLocalOverrideColorU32("x", "RealTime", 0xFFu);
    p->onDeleteSignal("x");
    EXPECT_TRUE(p->getSignalToShow().empty());
    nlohmann::json doc = nlohmann::json::object();
    // A value from above that was stored and saved would make the entry larger than two keys.
    p->toJson(&doc);
    EXPECT_EQ(doc["probe"]["0"].size(), 2u) << "only isLinked and widgetID";
}

TEST(WidgetFallback, WithoutAStoreTheLastCandidateIsChosen)
{
    // With no store to look names up in, the list's last entry is taken; an empty list must give
    // an empty string, as it has no last entry to read.
    EXPECT_EQ(Widget::getFallbackSignalName({"A", "B"}, nullptr, "RealTime"), "B");
    EXPECT_EQ(Widget::getFallbackSignalName({}, nullptr, "RealTime"), "");
}
