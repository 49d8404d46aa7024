// Docking for Dear ImGui 1.90 (Debian's build has no docking branch).
//
// Set-up, once per ImGui context, after ImGui::CreateContext():
//     Dock::CreateContext();            // registers the "[Docking]" ini handler and the frame hooks;
//                                       // destroyed together with the ImGui context
// Per frame, between ImGui::NewFrame() and ImGui::Render():
//     ImGui::Begin("DockSpaceHostWindow", ...);          // any window; the dock space fills an area of it
//     Dock::DockSpace(ImGui::GetID("DockSpace"), ImVec2(0, 0), Dock::ImGuiDockNodeFlags_AutoHideTabBar);
//     ImGui::End();
//     Dock::SetNextWindowClass(&cls);                     // optional, for the next Dock::Begin only
//     if (Dock::Begin(label, &open, ImGuiWindowFlags_NoCollapse | Dock::ImGuiWindowFlags_NoDocking)) { ... }
//     Dock::End();                                        // always, like ImGui::End()
// Every window that may dock goes through Dock::Begin/Dock::End (the widget base class does it for every
// panel); windows begun with ImGui::Begin directly never dock. A dock space must be submitted before the
// windows docked into it in the same frame, or they float (as in Dear ImGui's docking branch).
//
// Queries: Dock::IsWindowDocked() for the current window, Dock::DockIsActive(window) for any window
// (true while docked, also in a hidden tab or a keep-alive dock space).
// Layout persistence: the ImGui ini functions (SaveIniSettingsToMemory/Disk, LoadIniSettingsFromMemory/Disk)
// write and read "[Docking][Data]" and "DockId=" on window entries in the docking branch's text form.
// Look: Dock::GetStyle() holds the two docking colours and the separator size; Dock::SetStyleColor takes
// the docking branch's colour slot numbers (0..54) so a full docking-branch colour table can be applied.
//
// Names, flag values and colour slots are those of Dear ImGui's docking branch (1.90.x), moved into
// namespace Dock because Debian's imgui.h does not declare them.
#pragma once

#include <imgui.h>

struct ImGuiWindow;

namespace Dock {

using ImGuiDockNodeFlags = int;

enum ImGuiDockNodeFlags_ : int {
    ImGuiDockNodeFlags_None = 0,
    ImGuiDockNodeFlags_KeepAliveOnly = 1 << 0, // keep the node and its windows docked but hidden
    ImGuiDockNodeFlags_NoDockingOverCentralNode = 1 << 2,
    ImGuiDockNodeFlags_PassthruCentralNode = 1 << 3, // an empty central node draws no background
    ImGuiDockNodeFlags_NoDockingSplit = 1 << 4,      // no split drop targets on the node
    ImGuiDockNodeFlags_NoResize = 1 << 5,            // no splitters
    ImGuiDockNodeFlags_AutoHideTabBar = 1 << 6,      // a node with a single window shows no tab bar
    ImGuiDockNodeFlags_NoUndocking = 1 << 7,
    // Internal flags of the docking branch; the ones marked "saved" appear by name in the ini text.
    ImGuiDockNodeFlags_DockSpace = 1 << 10,          // saved
    ImGuiDockNodeFlags_CentralNode = 1 << 11,        // saved
    ImGuiDockNodeFlags_NoTabBar = 1 << 12,           // saved
    ImGuiDockNodeFlags_HiddenTabBar = 1 << 13,       // saved
    ImGuiDockNodeFlags_NoWindowMenuButton = 1 << 14, // saved (kept for round trips only)
    ImGuiDockNodeFlags_NoCloseButton = 1 << 15,      // saved
    ImGuiDockNodeFlags_NoDockingOverMe = 1 << 20,    // no centre drop target on a node holding the window
};

// Window flag of the docking branch, accepted in the flags of Dock::Begin (bit 19 is unused by 1.90.1).
enum : int { ImGuiWindowFlags_NoDocking = 1 << 19 };
// Config flag of the docking branch; accepted for parity, docking is on while the layer is installed.
enum : int { ImGuiConfigFlags_DockingEnable = 1 << 6 };
// Colour slots of the docking branch that Debian's ImGuiCol_ does not have.
enum : int { ImGuiCol_DockingPreview = 38, ImGuiCol_DockingEmptyBg = 39, ImGuiCol_COUNT = 55 };

struct ImGuiWindowClass {
    ImGuiID ClassId = 0;
    ImGuiID ParentViewportId = (ImGuiID)-1;
    ImGuiDockNodeFlags DockNodeFlagsOverrideSet = 0; // flags that the node holding the window takes on
    bool DockingAllowUnclassed = true;
};

struct Style {
    ImVec4 DockingPreview{0.26f, 0.59f, 0.98f, 0.70f}; // drop preview and drop targets
    ImVec4 DockingEmptyBg{0.20f, 0.20f, 0.20f, 1.00f}; // background of an empty node
    float DockingSeparatorSize = 2.0f;                 // gap between split nodes
};

void CreateContext();
void DestroyContext(); // optional: ImGui::DestroyContext() removes the layer too

// Dock space filling size (0 or negative: the remaining content area plus that amount) at the cursor of the
// current window. Returns id.
ImGuiID DockSpace(ImGuiID id, const ImVec2& size = ImVec2(0, 0), ImGuiDockNodeFlags flags = 0,
                  const ImGuiWindowClass* windowClass = nullptr);

// ImGui::Begin with docking. Dock::ImGuiWindowFlags_NoDocking in flags keeps the window floating (and undocks
// it if it was docked). Returns false when the window is collapsed or hidden (for example an unselected tab).
bool Begin(const char* name, bool* p_open = nullptr, ImGuiWindowFlags flags = 0);
void End();

void SetNextWindowClass(const ImGuiWindowClass* windowClass);
void SetNextWindowViewport(ImGuiID viewportId); // single viewport: accepted and ignored

bool IsWindowDocked();                        // current window
bool DockIsActive(const ImGuiWindow* window); // window docked in a node (visible or not)
ImGuiID GetWindowDockID();                    // current window's node, 0 when floating

// ImGui::BeginTabItem and ImGui::TabItemButton whose label reads on the tab. Dear ImGui draws every tab's label
// in the style's text colour whatever the tab's own colour, so a scheme with light tabs and white text (or the
// other way round) shows labels that can hardly be read. A label whose contrast with its tab is below 4.5 is
// drawn instead in whichever of the text and the window background colours reads better on it. The dock
// node tab bars do the same.
bool BeginTabItem(const char* label, bool* p_open = nullptr, ImGuiTabItemFlags flags = 0);
bool TabItemButton(const char* label, ImGuiTabItemFlags flags = 0);
// The contrast ratio of two colours (1 to 21; alpha ignored), as the accessibility guidelines reckon it.
float ContrastRatio(const ImVec4& a, const ImVec4& b);

Style& GetStyle();
// Sets a colour by the docking branch's slot number: 38 and 39 go to Dock::GetStyle(), the others to
// ImGui::GetStyle().Colors (slots above 39 shifted down by two).
void SetStyleColor(int dockingSlot, const ImVec4& colour);

} // namespace Dock
