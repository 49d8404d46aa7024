#pragma once
// One page of a tabbed page panel: a tab that owns a dock space. A plain record, created with new and owned by
// the tabbed page whose list holds it.
#include <imgui.h>

#include <string>

class TabbedPageWidget;

struct TabPage {
    std::string name;        // tab label; may be empty
    ImGuiID dockspaceID = 0; // the page's dock space; saved as "id"
    TabbedPageWidget* owner = nullptr;
    bool renaming = false;        // the rename dialog of this page is shown
    bool openRenamePopup = false; // open the rename dialog on the next draw
    bool open = true;             // false: the page goes at the start of the next frame
    bool setupDockspace = false;  // submit the dock space once before the tab is first drawn
};
