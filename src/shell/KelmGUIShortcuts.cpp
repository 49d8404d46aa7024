// The keyboard shortcut table: fourteen chords that create panels, save the workspace or flip an option,
// answered anywhere in the window.
#include "KelmGUI.h"
#include "Widget.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "WidgetFactory.h"

namespace {

// A new panel of a restorable type, from the factory.
Widget* makePanel(const char* typeKey, KelmController* controller, KelmGUI* gui)
{
    return createWidgetOfType(typeKey, controller, gui);
}

} // namespace

void KelmGUI::initializeShortcuts()
{
    // A created panel opens at the mouse (its first preRender places it); tabbed pages go first in the draw
    // order because they own dock spaces.
    auto create = [this](const char* typeKey, AddWidgetMode mode) {
        return [this, typeKey, mode] {
            if (Widget* w = makePanel(typeKey, controller, this)) {
                w->setJustCreated(true);
                addWidget(w, mode);
            }
        };
    };
    shortcuts = {
        {CTRL_SHIFT_ALT_A, [this] { advancedMode = !advancedMode; }},
        {SHIFT_B, [this] { criticalLimitEnabled = !criticalLimitEnabled; }},
        {CTRL_X, create("lineGraph", BACK)},
        {CTRL_B, create("barGraph", BACK)},
        {CTRL_W, create("textView", BACK)},
        {CTRL_D, create("dataSource", BACK)},
        {CTRL_T, create("tabbedPage", FRONT)},
        {CTRL_F, create("focus", BACK)},
        {ALT_S, create("sdc", BACK)},
        {ALT_F, create("fault", BACK)},
        {ALT_B, create("bitmap", BACK)},
        {CTRL_S,
         [this] {
             const std::string name = workspaceName;
             workspaceSave(name);
         }},
        {CTRL_SHIFT_P, [this] { popupsEnabled = !popupsEnabled; }},
        {CTRL_SHIFT_ALT_P,
         [this] {
             if (Widget* w = createBatterySweeper(controller, this)) {
                 w->setJustCreated(true);
                 addWidget(w, BACK);
             }
         }},
    };
}

void KelmGUI::manageShortcuts()
{
    // Keys typed into a text field are text: Ctrl+W or Shift+B there must not also open a panel or flip an
    // option.
    if (ImGui::GetIO().WantTextInput)
        return;
    // Once per press: a held key's repeats do not create a panel each.
    for (auto& [chord, action] : shortcuts) {
        const auto key = static_cast<ImGuiKey>(chord & ~ImGuiMod_Mask_);
        if (ImGui::Shortcut(static_cast<ImGuiKeyChord>(chord), 0, ImGuiInputFlags_RouteAlways) &&
            ImGui::IsKeyPressed(key, false))
            action();
    }
}
