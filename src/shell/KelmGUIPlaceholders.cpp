// The least the frame loop needs of the main menu, toolbar, popups, shortcuts and workspace files. Each body
// moves to its own file (and out of this one) when that piece is built.
#include "KelmGUI.h"

#include <imgui.h>

void KelmGUI::renderMenu()
{
    // The dock space leaves room for a main menu bar; keep one so the layout is already right.
    if (ImGui::BeginMainMenuBar())
        ImGui::EndMainMenuBar();
}

void KelmGUI::renderToolbar() {}

void KelmGUI::manageShortcuts() {}

void KelmGUI::renderPopups() {}

// Nothing is asked yet: the question of the CSV recording's name counts as settled.
bool KelmGUI::renderCSVNameChoice()
{
    return true;
}

void KelmGUI::workspaceLoad() {}

void KelmGUI::workspaceSave(std::string) {}
