/*
 * Draws the main menu bar for one frame and acts on clicks while drawing. render() first notes the
 * plot position, link quality, style and viewport values that later steps read, then draws the
 * menus from left to right, and handles overlays and questions after the bar has ended. The "Add
 * Widgets" entries come from tables whose keys addPanel turns into panels through the shell's
 * factory map. The drawing helpers wrap Dear ImGui calls and keep menuPath in step with the open
 * menus, so that probe can name what it reports.
 */
#include "Menu.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "Widget.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <iostream>
#include <string_view>

const char* const Menu::handlerModes[2] = {"USB", "Socket"};
const char* const Menu::advancedModes[1] = {"Dummy"};
const std::map<std::string, HandlerType> Menu::handlerModesMap = {{"USB", USB}, {"Socket", SOCKET}, {"Dummy", DUMMY}};

HandlerType Menu::handlerTypeOf(const std::string& name)
{
    const auto it = handlerModesMap.find(name);
    return it == handlerModesMap.end() ? USB : it->second;
}

// gui is dereferenced here and must not be null. controller is just stored; it may be null, so
// calls on it are guarded, as for "AMS Flash" below.
Menu::Menu(KelmController* controller, KelmGUI* gui)
    : gui(gui), controller(controller), rawDataEnabled(gui->isRawDataEnabled()), tooltips(gui->isTooltipsEnabled()),
      graphDots(gui->isGraphDotsEnabled()), xyGraphDots(gui->isXYGraphDotsEnabled()),
      downsampleEnabled(gui->isDownsampleEnabled()), framerateLimited(gui->isFramerateLimited()),
      isDarkMode(gui->getColorLayout() == DARK), downsampleFactor(gui->getDownsampleFactor()),
      criticalLimits(gui->isCriticalLimitEnabled()), redDot(gui->showRedDotOnXYGraph()),
      currentHandlerMode(handlerModes[0]), mainBufferCopy(gui->getMainBuffer())
{
}

Menu::~Menu() = default;

void Menu::render()
{
    // readLinkQuality looks "RSSI" up at this signal and x value, so both are refreshed before it
    // runs.
    xSignal = gui->getSignalIndex();
    xValue = gui->getCurrentXValue();
    readLinkQuality();

    const ImGuiStyle& style = ImGui::GetStyle();
    headerHovered = style.Colors[ImGuiCol_HeaderHovered];
    // Read before the taller padding is pushed: centreOffset adds 8 to this height itself, so a
    // value read after the push would shift the strip's items.
    frameHeightBeforeBar = ImGui::GetFrameHeight();
    loadingTextSize = ImGui::CalcTextSize("LOADING");
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    workCentre = viewport->GetWorkCenter();
    workSize = viewport->WorkSize;
    loadingRequested = false;

    // The bar takes its height from the frame padding, so this push has to come before
    // BeginMainMenuBar. Both style pushes happen even when the bar is skipped, which is why their
    // pop stands outside the if.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 8.0f));
    // A bar that Dear ImGui skips this frame (collapsed or clipped) has already been ended by it; drawing
    // into it or ending it again would break the window stack.
    const bool barOpen = ImGui::BeginMainMenuBar();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
    if (barOpen) {
        menuPath.clear();
        renderAddWidgets();
        renderSettings();
        renderWorkspaceMenu();
        renderAcquisitionMenu();
        // The item is drawn before controller is tested, so it shows without one and a click then
        // does nothing.
        if (gui->isAdvancedMode() && menuItem("AMS Flash") && controller)
            controller->sendFlashDownloadRequest();
        renderStatusStrip();
        ImGui::EndMainMenuBar();
    }
    ImGui::PopStyleVar(2);

    loadingShown = false;
    if (loadingRequested)
        renderLoadingOverlay();
    // "Erase CSV data" merely raises a flag inside its menu. The popup is opened here because Dear
    // ImGui derives a popup's id from the current window, and opening and drawing it must happen
    // in the same one.
    renderEraseConfirmation();
    renderReplaceConfirmation();
}

namespace {

struct PanelItem {
    const char* label;
    // Text shown beside the label; Dear ImGui does not act on the key itself. Null shows nothing.
    const char* shortcut;
    // Must be a key of KelmGUI::serializedNamesMappings, or the click adds no panel.
    const char* typeKey;
    bool advancedOnly;
};

// "Add Widgets" in menu order; the "Graph" submenu sits between "Git Commit" and "Lap Times".
const PanelItem panelsBeforeGraph[] = {
    {"Battery Page", nullptr, "batteryPage", false},
    {"Bitmap", "Alt+B", "bitmap", false},
    {"CAN Debugger", nullptr, "canDebugger", false},
    {"CAN Programmer", nullptr, "programmer", false},
    {"Current Data View", nullptr, "currentData", false},
    {"Custom Data Manager", nullptr, "customData", false},
    {"Dashboard SW", nullptr, "dashboard", false},
    {"Data Source", "Ctrl+D", "dataSource", false},
    {"Fault Page", "Alt+F", "fault", false},
    {"Focus View", "Ctrl+F", "focus", false},
    {"GGPlot", nullptr, "gPlot", false},
    {"Git Commit", nullptr, "gitCommit", false},
};
const PanelItem graphPanels[] = {
    {"Bar", "Ctrl+B", "barGraph", false},
    {"Line", "Ctrl+X", "lineGraph", false},
    {"XY", nullptr, "xyGraph", false},
};
const PanelItem panelsAfterGraph[] = {
    {"Lap Times", nullptr, "lapTimes", false},      {"On Board", nullptr, "onBoard", false},
    {"Pedals", nullptr, "pedals", false},           {"Send", nullptr, "send", true},
    {"Shutdown Circuit", "Alt+S", "sdc", false},    {"Steering Angle", nullptr, "steeringAngle", false},
    {"Tabbed Page", "Ctrl+T", "tabbedPage", false}, {"Text View", "Ctrl+W", "textView", false},
    {"Torque", nullptr, "torque", false},           {"Vehicle Overview", nullptr, "vehicle", false},
};

} // namespace

void Menu::renderAddWidgets()
{
    if (!beginMenu("Add Widgets"))
        return;
    const bool advanced = gui->isAdvancedMode();
    // Taking the list by reference to its array type keeps its length, so one lambda walks tables
    // of different sizes. The advancedOnly test stands before menuItem because calling menuItem is
    // what draws the entry.
    auto items = [&](const auto& list) {
        for (const PanelItem& item : list)
            if ((!item.advancedOnly || advanced) && menuItem(item.label, item.shortcut))
                // Tabbed pages hold dock spaces the other panels dock into: they go in front.
                addPanel(item.typeKey, std::string_view(item.typeKey) == "tabbedPage");
    };
    items(panelsBeforeGraph);
    if (beginMenu("Graph")) {
        items(graphPanels);
        endMenu();
    }
    items(panelsAfterGraph);
    endMenu();
}

void Menu::addPanel(const char* typeKey, bool front)
{
    // The map holds factories. An unknown key is reported on standard error and leaves the shell
    // unchanged.
    const auto it = KelmGUI::serializedNamesMappings.find(typeKey);
    if (it == KelmGUI::serializedNamesMappings.end()) {
        std::cerr << "Add Widgets: no panel type \"" << typeKey << "\"\n";
        return;
    }
    gui->addWidget(it->second(controller, gui), front ? FRONT : BACK);
}

// --- Drawing helpers ---------------------------------------------------------------------------------------

void Menu::probe(const std::string& name)
{
    // The rectangle is that of the last item submitted, so a probe call belongs directly after its
    // item. With menuPath holding "Add Widgets" and "Graph", the name "Bar" is reported as "Add
    // Widgets/Graph/Bar".
    if (!itemProbe || measuringOnly)
        return;
    std::string path;
    for (const std::string& part : menuPath)
        path += part + "/";
    itemProbe(path + name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

bool Menu::askYesNo(const char* title, bool* requested, const std::string& question)
{
    // Clearing the flag makes OpenPopup run once per request; the calls in later frames just keep
    // drawing the open modal.
    if (*requested) {
        ImGui::OpenPopup(title);
        *requested = false;
    }
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return false;
    // The question is drawn outside the menus, so its title replaces the whole path instead of
    // being appended.
    menuPath.assign(1, title);
    ImGui::TextUnformatted(question.c_str());
    probe(question);
    const bool yes = ImGui::Button("Yes");
    probe("Yes");
    ImGui::SameLine();
    // The button stands first in the condition, so it is drawn in every frame of the modal. The
    // last argument ignores key repeat while Escape is held.
    const bool no = ImGui::Button("No") || ImGui::IsKeyPressed(ImGuiKey_Escape, false);
    probe("No");
    if (yes || no)
        ImGui::CloseCurrentPopup();
    menuPath.clear();
    ImGui::EndPopup();
    return yes;
}

// The entry is probed before its label is pushed, so it is reported under its parent's path. Call
// endMenu only when this returns true.
bool Menu::beginMenu(const char* label, bool enabled)
{
    const bool open = ImGui::BeginMenu(label, enabled);
    probe(label);
    if (open)
        menuPath.emplace_back(label);
    return open;
}

void Menu::endMenu()
{
    ImGui::EndMenu();
    if (!menuPath.empty())
        menuPath.pop_back();
}

bool Menu::menuItem(const char* label, const char* shortcut, bool selected)
{
    const bool clicked = ImGui::MenuItem(label, shortcut, selected);
    probe(label);
    return clicked;
}

// Dear ImGui flips *flag on the click, so when this returns true the flag already holds the new
// value. menuItem takes its state by value and leaves the change to the caller.
bool Menu::checkItem(const char* label, bool* flag)
{
    const bool clicked = ImGui::MenuItem(label, nullptr, flag);
    probe(label);
    return clicked;
}

bool Menu::addressInput(const char* hint, std::string* text)
{
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, 5.0f));
    const bool entered = ImGui::InputTextWithHint("##Name", hint, text, ImGuiInputTextFlags_EnterReturnsTrue);
    probe("##Name");
    ImGui::PopStyleVar(2);
    ImGui::SameLine();
    // Kept in its own variable: written straight into the return expression, the button would
    // vanish in the frame Enter is pressed.
    const bool set = ImGui::Button("Set");
    probe("Set");
    return entered || set;
}
