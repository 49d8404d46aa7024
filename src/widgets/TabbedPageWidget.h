#pragma once
// A panel whose window holds a tab bar; every tab is a page with a dock space of its own, so switching tabs
// switches which set of docked panels shows. Pages are added with "+", renamed and deleted from a right-click
// menu, reordered by dragging a tab onto another tab, and moved to another tabbed page panel (with the panels
// docked in them) by dragging a tab onto one of its tabs. Hidden pages keep their dock spaces alive.
//
// A dragged page travels as "Tab_Source_DND", the page's pointer value. A payload is only ever read back
// through the registry of live pages, so a pointer to a page that has gone since the drag began is ignored.
#include "TabPage.h"
#include "Widget.h"

#include <string>
#include <utility>
#include <vector>

class TabbedPageWidget : public Widget {
public:
    static constexpr const char* TAB_PAYLOAD = "Tab_Source_DND";

    TabbedPageWidget(KelmController* controller, KelmGUI* gui);
    ~TabbedPageWidget() override;

    void render() override;
    void toJson(void* json) override;
    void removeClosedTabbedPages() override;
    void setTabbedDockspaceID(unsigned long id) override { tabbedDockspaceID = id; }
    // Takes ownership; appends the page and sets it up on its first frame.
    void addTab(TabPage* tab) override;
    void cleanupBeforeClosing() override;

    // Takes ownership; inserts before the page at position (clamped to 0..count).
    void addTabInPosition(TabPage* tab, int position);
    // Replaces a page of this panel by a fresh copy inserted before the page at position (counted before the
    // old one leaves). A page that is not in this panel leaves the list untouched.
    void moveTabToPosition(TabPage* page, int position);

    // What a drop of `dragged` on the tab at `position` (or "+" at the tab count) asks for; applied at the end
    // of the frame's tab bar. Returns false for a pointer that names no live page.
    bool acceptDroppedPage(const void* payloadData, int payloadSize, int position);

    // Whether the pointer names a page held by some tabbed page panel right now.
    static bool isLivePage(const TabPage* page);

    const std::vector<TabPage*>& getTabs() const { return tabs; }
    unsigned long getTabbedDockspaceID() const { return tabbedDockspaceID; }
    // The dock-space id a "+" press makes from counter value n: GetID of the widget id and n in decimal,
    // seeded by the tab bar's id (call with the tab bar current).
    std::string newPageIdText(unsigned long n) const { return std::to_string(widgetID) + std::to_string(n); }
    std::string tabBarId() const { return "Bar##" + std::to_string(widgetID); }
    static std::string tabLabel(const TabPage& page) { return page.name + "##" + std::to_string(page.dockspaceID); }

private:
    void drawPage(TabPage* page, int position);
    void drawRenamePopup(TabPage* page);
    void dropTarget(int position);
    void applyDrops();
    void adopt(TabPage* page);
    void release(TabPage* page);

    std::vector<TabPage*> tabs;
    unsigned long tabbedDockspaceID = 0;
    std::string renameBuffer;

    // The drops of the current frame: (page, position), applied after the tabs are drawn.
    std::vector<std::pair<TabPage*, int>> moves;
    std::vector<std::pair<TabPage*, int>> imports;
};
