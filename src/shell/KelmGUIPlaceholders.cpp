// The least the frame loop needs of the toolbar, popups and shortcuts. Each body
// moves to its own file (and out of this one) when that piece is built.
#include "KelmGUI.h"

#include <imgui.h>

void KelmGUI::renderToolbar() {}

void KelmGUI::manageShortcuts() {}

void KelmGUI::renderPopups() {}

// Nothing is asked yet: the question of the CSV recording's name counts as settled.
bool KelmGUI::renderCSVNameChoice()
{
    return true;
}

