// Tabbed pages in the headless shell: the "+" tab and the name dialog, tab drags within a panel and to another
// panel (docked panels go along), deleted pages, stale drag payloads and the workspace form.
#include <dock/DockInternal.h> // first: it turns on Dear ImGui's vector operators

#include "ShellHarness.h"
#include "TabbedPageWidget.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

TabPage* page(const std::string& pageName, ImGuiID id)
{
    auto* p = new TabPage();
    p->name = pageName;
    p->dockspaceID = id;
    return p;
}

std::vector<std::string> names(const TabbedPageWidget* w)
{
    std::vector<std::string> out;
    for (const TabPage* p : w->getTabs())
        out.push_back(p->name);
    return out;
}

} // namespace

class TabbedPages : public ShellHarness {
protected:
    void SetUp() override
    {
        ShellHarness::SetUp();
        mouse(ImVec2(-100, -100));
    }

    TabbedPageWidget* addPanel(std::vector<TabPage*> pages = {})
    {
        auto* w = new TabbedPageWidget(nullptr, gui.get());
        for (TabPage* p : pages)
            w->addTab(p);
        gui->addWidget(w, FRONT);
        return w;
    }
    static ImGuiWindow* windowOf(const Widget* w) { return ImGui::FindWindowByName(w->getWindowLabel().c_str()); }
    static void place(const Widget* w, ImVec2 pos, ImVec2 size)
    {
        ImGuiWindow* win = windowOf(w);
        ImGui::SetWindowPos(win, pos, ImGuiCond_Always);
        ImGui::SetWindowSize(win, size, ImGuiCond_Always);
    }

    // The tabs as drawn, left to right, the "+" button last.
    std::vector<ImRect> tabRects(const TabbedPageWidget* w)
    {
        ImGuiWindow* win = windowOf(w);
        ImGuiTabBar* bar = GImGui->TabBars.GetByKey(ImHashStr(w->tabBarId().c_str(), 0, win->ID));
        std::vector<ImRect> rects;
        if (!bar)
            return rects;
        std::vector<const ImGuiTabItem*> items;
        for (const ImGuiTabItem& t : bar->Tabs)
            items.push_back(&t);
        std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->Offset < b->Offset; });
        for (const ImGuiTabItem* t : items)
            rects.emplace_back(ImVec2(bar->BarRect.Min.x + t->Offset, bar->BarRect.Min.y),
                               ImVec2(bar->BarRect.Min.x + t->Offset + t->Width, bar->BarRect.Max.y));
        return rects;
    }

    void mouse(ImVec2 p) { ImGui::GetIO().AddMousePosEvent(p.x, p.y); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(turn());
    }
    void click(ImVec2 p)
    {
        mouse(p);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(0, false);
        frames(1);
    }
    void key(ImGuiKey k)
    {
        ImGui::GetIO().AddKeyEvent(k, true);
        frames(1);
        ImGui::GetIO().AddKeyEvent(k, false);
        frames(1);
    }
    // Press at from, move there in steps with the button held, release, and let the drop settle.
    void drag(ImVec2 from, ImVec2 to)
    {
        mouse(from);
        frames(1);
        ImGui::GetIO().AddMouseButtonEvent(0, true);
        frames(2);
        for (int i = 1; i <= 6; ++i) {
            mouse(from + (to - from) * (static_cast<float>(i) / 6.0f));
            frames(1);
        }
        ImGui::GetIO().AddMouseButtonEvent(0, false);
        frames(1);
        mouse(ImVec2(-100, -100));
        frames(2);
    }
    Dock::detail::Context& dc() { return *Dock::detail::Current(); }
    Dock::detail::Node* dockNodeOf(const Widget* w)
    {
        auto* rec = Dock::detail::FindWindow(dc(), windowOf(w)->ID);
        return rec ? rec->node : nullptr;
    }
    // Drops a floating panel by its title bar onto the centre of a page's dock space.
    void dockInto(const Widget* w, ImGuiID pageId)
    {
        Dock::detail::Node* n = Dock::detail::FindNode(dc(), pageId);
        ASSERT_NE(n, nullptr);
        const ImRect r(n->pos, n->pos + n->size);
        drag(windowOf(w)->Pos + ImVec2(40, ImGui::GetFrameHeight() * 0.5f),
             Dock::detail::TargetRect(r, ImGuiDir_None, false).GetCenter());
    }
};

TEST_F(TabbedPages, PlusMakesAPageWhoseNameDialogOpensAFrameLater)
{
    TabbedPageWidget* w = addPanel();
    start();
    place(w, ImVec2(20, 40), ImVec2(500, 400));
    frames(1);
    ASSERT_EQ(tabRects(w).size(), 1u); // only "+"
    click(tabRects(w)[0].GetCenter());
    ASSERT_EQ(w->getTabs().size(), 1u);
    EXPECT_EQ(w->getTabbedDockspaceID(), 1u);
    TabPage* p = w->getTabs()[0];
    EXPECT_EQ(p->name, "");
    // The id is the GetID of "<widget id><counter>" under the tab bar.
    const ImGuiID bar = ImHashStr(w->tabBarId().c_str(), 0, windowOf(w)->ID);
    EXPECT_EQ(p->dockspaceID, ImHashStr(w->newPageIdText(0).c_str(), 0, bar));
    // The frame after the press sets up the page's dock space; its tab and the dialog show in the next one.
    frames(1);
    EXPECT_EQ(tabRects(w).size(), 1u);
    frames(1);
    EXPECT_EQ(tabRects(w).size(), 2u);
    EXPECT_TRUE(p->renaming);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());

    frames(1); // the field takes the keyboard focus
    ImGui::GetIO().AddInputCharactersUTF8("Laps");
    frames(1);
    key(ImGuiKey_Enter);
    EXPECT_EQ(p->name, "Laps");
    EXPECT_FALSE(p->renaming);

    // "Rename" starts from an empty field; Escape keeps the old name.
    p->renaming = p->openRenamePopup = true;
    frames(2);
    ImGui::GetIO().AddInputCharactersUTF8("Other");
    frames(1);
    key(ImGuiKey_Escape);
    EXPECT_EQ(p->name, "Laps");
    EXPECT_FALSE(p->renaming);
    // Enter on an empty field gives an empty name.
    p->renaming = p->openRenamePopup = true;
    frames(2);
    key(ImGuiKey_Enter);
    EXPECT_EQ(p->name, "");
}

struct DragCase {
    int from; // tab index among A, B, C
    int onto; // tab index; 3 is the "+" tab
    std::vector<std::string> expected;
};

class TabDragOrder : public TabbedPages, public ::testing::WithParamInterface<DragCase> {};

TEST_P(TabDragOrder, DroppingATabPutsItBeforeTheTabItIsDroppedOn)
{
    const DragCase c = GetParam();
    TabbedPageWidget* w = addPanel({page("A", 101), page("B", 102), page("C", 103)});
    start();
    place(w, ImVec2(20, 40), ImVec2(500, 400));
    frames(2);
    const std::vector<ImRect> tabs = tabRects(w);
    ASSERT_EQ(tabs.size(), 4u);
    drag(tabs[c.from].GetCenter(), tabs[c.onto].GetCenter());
    EXPECT_EQ(names(w), c.expected);
    // Every page keeps its dock space id; the moved one is a new object with the same id.
    for (const TabPage* p : w->getTabs())
        EXPECT_EQ(p->dockspaceID, static_cast<ImGuiID>(100 + (p->name[0] - 'A' + 1))) << p->name;
}

INSTANTIATE_TEST_SUITE_P(Table, TabDragOrder,
                         ::testing::Values(DragCase{0, 2, {"B", "A", "C"}}, DragCase{2, 0, {"C", "A", "B"}},
                                           DragCase{1, 3, {"A", "C", "B"}}, DragCase{1, 1, {"A", "B", "C"}}));

TEST_F(TabbedPages, APageDraggedToAnotherPanelKeepsItsDockSpaceAndItsDockedPanels)
{
    TabbedPageWidget* source = addPanel({page("Laps", 555)});
    TabbedPageWidget* target = addPanel({page("Other", 777)});
    ProbePanel* probe = add(BACK, "Docked");
    start();
    place(source, ImVec2(20, 40), ImVec2(500, 400));
    place(target, ImVec2(700, 40), ImVec2(500, 400));
    place(probe, ImVec2(300, 500), ImVec2(200, 150));
    frames(2);
    dockInto(probe, 555);
    ASSERT_NE(dockNodeOf(probe), nullptr);
    ASSERT_EQ(Dock::detail::RootOf(dockNodeOf(probe))->id, 555u);

    drag(tabRects(source)[0].GetCenter(), tabRects(target).back().GetCenter()); // onto "+"
    frames(1);
    EXPECT_TRUE(source->getTabs().empty());
    ASSERT_EQ(names(target), (std::vector<std::string>{"Other", "Laps"}));
    EXPECT_EQ(target->getTabs()[1]->dockspaceID, 555u);
    EXPECT_EQ(target->getTabs()[1]->owner, target);

    // The probe is still docked in the same dock space, which the target panel now hosts. Selecting the moved
    // page shows it there.
    ASSERT_NE(dockNodeOf(probe), nullptr);
    Dock::detail::Node* root = Dock::detail::RootOf(dockNodeOf(probe));
    EXPECT_EQ(root->id, 555u);
    EXPECT_EQ(root->hostWindow, windowOf(target));
    click(tabRects(target)[1].GetCenter());
    frames(1);
    EXPECT_TRUE(windowOf(target)->ContentRegionRect.Contains(windowOf(probe)->Pos));
}

TEST_F(TabbedPages, ADeletedPageLeavesItsDockedPanelsFloatingAndOpen)
{
    TabbedPageWidget* w = addPanel({page("Laps", 555), page("Other", 777)});
    ProbePanel* probe = add(BACK, "Docked");
    start();
    place(w, ImVec2(20, 40), ImVec2(500, 400));
    place(probe, ImVec2(700, 400), ImVec2(200, 150));
    frames(2);
    dockInto(probe, 555);
    ASSERT_NE(dockNodeOf(probe), nullptr);

    // Hidden behind another tab the panel stays docked (its dock space is kept alive).
    click(tabRects(w)[1].GetCenter());
    frames(1);
    EXPECT_NE(dockNodeOf(probe), nullptr);
    click(tabRects(w)[0].GetCenter());

    w->getTabs()[0]->open = false; // what "Delete" does
    frames(2);
    EXPECT_EQ(names(w), (std::vector<std::string>{"Other"}));
    EXPECT_EQ(dockNodeOf(probe), nullptr);
    EXPECT_TRUE(probe->getIsOpen());
    EXPECT_EQ(gui->getWidgets().size(), 2u);
}

TEST_F(TabbedPages, ClosingThePanelDeletesEveryPageButNoDockedPanel)
{
    TabbedPageWidget* w = addPanel({page("Laps", 555)});
    ProbePanel* probe = add(BACK, "Docked");
    start();
    place(w, ImVec2(20, 40), ImVec2(500, 400));
    place(probe, ImVec2(700, 400), ImVec2(200, 150));
    frames(2);
    dockInto(probe, 555);
    TabPage* p = w->getTabs()[0];
    ASSERT_TRUE(TabbedPageWidget::isLivePage(p));
    w->setOpen(false);
    frames(2);
    EXPECT_FALSE(TabbedPageWidget::isLivePage(p));
    ASSERT_EQ(gui->getWidgets().size(), 1u);
    EXPECT_EQ(dockNodeOf(probe), nullptr);
    EXPECT_TRUE(probe->getIsOpen());
}

TEST_F(TabbedPages, APayloadIsFollowedOnlyWhenItNamesALivePage)
{
    TabbedPageWidget* a = addPanel({page("A", 1)});
    TabbedPageWidget* b = addPanel({page("B", 2)});
    TabPage* gone = page("gone", 3);
    delete gone;
    TabPage* live = a->getTabs()[0];
    const int pointerSize = static_cast<int>(sizeof(TabPage*));

    EXPECT_FALSE(b->acceptDroppedPage(&gone, pointerSize, 0));
    TabPage* stray = nullptr;
    EXPECT_FALSE(b->acceptDroppedPage(&stray, pointerSize, 0));
    EXPECT_FALSE(b->acceptDroppedPage(&live, 4, 0)); // not a pointer's size
    EXPECT_TRUE(live->open);

    ASSERT_TRUE(b->acceptDroppedPage(&live, pointerSize, 0));
    EXPECT_FALSE(live->open); // leaves its panel at the start of the next frame
    start();
    EXPECT_TRUE(a->getTabs().empty());
    EXPECT_FALSE(TabbedPageWidget::isLivePage(live));
    ASSERT_EQ(names(b), (std::vector<std::string>{"A", "B"}));
    // The pointer of the page that went is no longer followed, however long the drag is held.
    EXPECT_FALSE(b->acceptDroppedPage(&live, pointerSize, 0));
}

TEST_F(TabbedPages, WorkspaceFormKeepsTheCounterAndThePagesInTabOrder)
{
    TabbedPageWidget* w = addPanel();
    start();
    place(w, ImVec2(20, 40), ImVec2(500, 400));
    frames(1);
    for (int i = 0; i < 3; ++i) {
        click(tabRects(w).back().GetCenter());
        frames(1);
        key(ImGuiKey_Escape);
    }
    ASSERT_EQ(w->getTabs().size(), 3u);
    w->getTabs()[0]->name = "First";
    w->getTabs()[2]->name = "Third";
    w->getTabs()[1]->open = false;
    frames(1);

    nlohmann::json doc = nlohmann::json::object();
    w->toJson(&doc);
    const auto& entry = doc["tabbedPage"][std::to_string(w->getWidgetID())];
    EXPECT_EQ(entry["tabbedDockspaceID"], 3);
    ASSERT_EQ(entry["tabs"].size(), 2u);
    EXPECT_EQ(entry["tabs"][0]["name"], "First");
    EXPECT_EQ(entry["tabs"][0]["id"], w->getTabs()[0]->dockspaceID);
    EXPECT_EQ(entry["tabs"][1]["name"], "Third");
    EXPECT_EQ(entry["isLinked"], false);

    // Restored through the setters the loader calls, the panel writes the same form, and its next page is made
    // from counter value 3.
    TabbedPageWidget* restored = addPanel();
    restored->setWidgetID(w->getWidgetID() + 100);
    restored->setTabbedDockspaceID(entry["tabbedDockspaceID"].get<unsigned long>());
    for (const auto& t : entry["tabs"])
        restored->addTab(page(t["name"].get<std::string>(), t["id"].get<ImGuiID>()));
    nlohmann::json again = nlohmann::json::object();
    restored->toJson(&again);
    auto copy = again["tabbedPage"][std::to_string(restored->getWidgetID())];
    copy["widgetID"] = w->getWidgetID();
    EXPECT_EQ(copy, entry);

    frames(1);
    place(restored, ImVec2(700, 40), ImVec2(500, 400));
    frames(2);
    click(tabRects(restored).back().GetCenter());
    const ImGuiID bar = ImHashStr(restored->tabBarId().c_str(), 0, windowOf(restored)->ID);
    ASSERT_EQ(restored->getTabs().size(), 3u);
    EXPECT_EQ(restored->getTabs()[2]->dockspaceID, ImHashStr(restored->newPageIdText(3).c_str(), 0, bar));
    EXPECT_EQ(restored->getTabbedDockspaceID(), 4u);

    // An empty "tabs" array restores no pages and the counter.
    TabbedPageWidget* empty = addPanel();
    empty->setTabbedDockspaceID(7);
    nlohmann::json e = nlohmann::json::object();
    empty->toJson(&e);
    EXPECT_EQ(e["tabbedPage"][std::to_string(empty->getWidgetID())]["tabs"], nlohmann::json::array());
    EXPECT_EQ(e["tabbedPage"][std::to_string(empty->getWidgetID())]["tabbedDockspaceID"], 7);
}
