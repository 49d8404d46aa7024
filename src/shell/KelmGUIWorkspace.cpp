// Workspace save, the list of workspaces and the current name.
#include "KelmGUI.h"

bool KelmGUI::workspaceSave(std::string)
{
    return false;
}

void KelmGUI::autoSave()
{
    if (isAutosaving)
        workspaceSave(workspaceName);
}
