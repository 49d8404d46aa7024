// The main menu's place in the shell: drawn once per frame after the shortcuts and before the panels.
#include "KelmGUI.h"

#include "Menu.h"

void KelmGUI::renderMenu()
{
    if (menu)
        menu->render();
}
