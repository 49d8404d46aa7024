// Workspace load.
#include "KelmGUI.h"

void KelmGUI::workspaceLoad() {}
