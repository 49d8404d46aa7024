/*
 * Holds the two colour tables and carries single entries between them and the live style. An entry
 * names its colour by slot number; slotTargets turns that number into a Dear ImGui colour index or
 * a marker for one of the dock layer's two colours. Both apply and current go through this table,
 * so writing and reading a slot reach the same place. They use the current styles, so the Dear
 * ImGui and dock contexts have to exist before either is called.
 */
#include "ColorSchemes.h"

#include <dock/Dock.h>

#include <cstring>

namespace {

// Targets outside ImGuiCol_: the two colours the dock layer keeps.
constexpr int dockingPreviewTarget = -1;
// Both markers are negative and differ from each other, so they cannot collide with ImGuiCol_
// values, which start at 0.
constexpr int dockingEmptyBgTarget = -2;

// One row of the slot table; its position in the array is the slot number. Rows must therefore
// keep their order and number exactly slotCount: a surplus row does not compile, but a forgotten
// one would leave the last row with a null name and target 0, which is the text colour.
struct SlotTarget {
    const char* name;
    int target; // ImGuiCol_ value, or one of the dock targets above
};

// Builds the name and the index from the same token, so the two cannot disagree, and a colour that
// Dear ImGui does not have stops the build. The position still counts: PlotLines sits at slot 40
// here, after the two docking rows, although its own index in 1.90.1 is 38.
#define KELM_COL(n)                                                                                                    \
    {                                                                                                                  \
#n, ImGuiCol_##n                                                                                               \
    }
// Docking-branch slot order. Each row names its own 1.90.1 colour, so a reordering of ImGuiCol_ in a later
// Dear ImGui cannot shift colours onto the wrong slot.
const SlotTarget slotTargets[ColorSchemes::slotCount] = {
    KELM_COL(Text),
    KELM_COL(TextDisabled),
    KELM_COL(WindowBg),
    KELM_COL(ChildBg),
    KELM_COL(PopupBg),
    KELM_COL(Border),
    KELM_COL(BorderShadow),
    KELM_COL(FrameBg),
    KELM_COL(FrameBgHovered),
    KELM_COL(FrameBgActive),
    KELM_COL(TitleBg),
    KELM_COL(TitleBgActive),
    KELM_COL(TitleBgCollapsed),
    KELM_COL(MenuBarBg),
    KELM_COL(ScrollbarBg),
    KELM_COL(ScrollbarGrab),
    KELM_COL(ScrollbarGrabHovered),
    KELM_COL(ScrollbarGrabActive),
    KELM_COL(CheckMark),
    KELM_COL(SliderGrab),
    KELM_COL(SliderGrabActive),
    KELM_COL(Button),
    KELM_COL(ButtonHovered),
    KELM_COL(ButtonActive),
    KELM_COL(Header),
    KELM_COL(HeaderHovered),
    KELM_COL(HeaderActive),
    KELM_COL(Separator),
    KELM_COL(SeparatorHovered),
    KELM_COL(SeparatorActive),
    KELM_COL(ResizeGrip),
    KELM_COL(ResizeGripHovered),
    KELM_COL(ResizeGripActive),
    KELM_COL(Tab),
    KELM_COL(TabHovered),
    KELM_COL(TabActive),
    KELM_COL(TabUnfocused),
    KELM_COL(TabUnfocusedActive),
    {"DockingPreview", dockingPreviewTarget},
    {"DockingEmptyBg", dockingEmptyBgTarget},
    KELM_COL(PlotLines),
    KELM_COL(PlotLinesHovered),
    KELM_COL(PlotHistogram),
    KELM_COL(PlotHistogramHovered),
    KELM_COL(TableHeaderBg),
    KELM_COL(TableBorderStrong),
    KELM_COL(TableBorderLight),
    KELM_COL(TableRowBg),
    KELM_COL(TableRowBgAlt),
    KELM_COL(TextSelectedBg),
    KELM_COL(DragDropTarget),
    KELM_COL(NavHighlight),
    KELM_COL(NavWindowingHighlight),
    KELM_COL(NavWindowingDimBg),
    KELM_COL(ModalWindowDimBg),
};
#undef KELM_COL

// Shortens the tables below. It checks nothing; a slot out of range is refused later by apply.
ColorEntry e(int slot, float r, float g, float b, float a) { return ColorEntry{slot, ImVec4(r, g, b, a)}; }

} // namespace

// Holds one entry for each slot from 0 to 54. Each entry carries its slot, so the order of the
// list is for reading only, but a slot left out would keep whatever colour it had before the
// scheme was applied. The list is filled during static initialisation, so static initialisers in
// other source files must not read it.
const std::vector<ColorEntry> lightColorScheme = {
    e(0, 0.00f, 0.00f, 0.00f, 1.00f),  e(1, 0.60f, 0.60f, 0.60f, 1.00f),  e(2, 0.94f, 0.94f, 0.94f, 1.00f),
    e(3, 0.00f, 0.00f, 0.00f, 0.00f),  e(4, 1.00f, 1.00f, 1.00f, 0.98f),  e(5, 0.00f, 0.00f, 0.00f, 0.30f),
    e(6, 0.00f, 0.00f, 0.00f, 0.00f),  e(7, 1.00f, 1.00f, 1.00f, 1.00f),  e(8, 0.26f, 0.59f, 0.98f, 0.40f),
    e(9, 0.26f, 0.59f, 0.98f, 0.67f),  e(10, 0.96f, 0.96f, 0.96f, 1.00f), e(11, 0.82f, 0.82f, 0.82f, 1.00f),
    e(12, 1.00f, 1.00f, 1.00f, 0.51f), e(13, 0.85f, 0.85f, 0.85f, 1.00f), e(14, 0.98f, 0.98f, 0.98f, 0.53f),
    e(15, 0.69f, 0.69f, 0.69f, 0.80f), e(16, 0.49f, 0.49f, 0.49f, 0.80f), e(17, 0.49f, 0.49f, 0.49f, 1.00f),
    e(18, 0.26f, 0.59f, 0.98f, 1.00f), e(19, 0.26f, 0.59f, 0.98f, 0.78f), e(20, 0.46f, 0.54f, 0.80f, 0.60f),
    e(21, 0.26f, 0.59f, 0.98f, 0.40f), e(22, 0.26f, 0.59f, 0.98f, 1.00f), e(23, 0.06f, 0.53f, 0.98f, 1.00f),
    e(24, 0.26f, 0.59f, 0.98f, 0.31f), e(25, 0.26f, 0.59f, 0.98f, 0.80f), e(26, 0.26f, 0.59f, 0.98f, 1.00f),
    e(27, 0.39f, 0.39f, 0.39f, 0.62f), e(28, 0.14f, 0.44f, 0.80f, 0.78f), e(29, 0.14f, 0.44f, 0.80f, 1.00f),
    e(30, 0.35f, 0.35f, 0.35f, 0.17f), e(31, 0.26f, 0.59f, 0.98f, 0.67f), e(32, 0.26f, 0.59f, 0.98f, 0.95f),
    e(33, 0.76f, 0.80f, 0.84f, 0.93f), e(34, 0.26f, 0.59f, 0.98f, 0.80f), e(35, 0.60f, 0.73f, 0.88f, 1.00f),
    e(36, 0.92f, 0.93f, 0.94f, 0.99f), e(37, 0.74f, 0.82f, 0.91f, 1.00f), e(38, 0.26f, 0.59f, 0.98f, 0.22f),
    e(39, 0.20f, 0.20f, 0.20f, 1.00f), e(40, 0.39f, 0.39f, 0.39f, 1.00f), e(41, 1.00f, 0.43f, 0.35f, 1.00f),
    e(42, 0.90f, 0.70f, 0.00f, 1.00f), e(43, 1.00f, 0.45f, 0.00f, 1.00f), e(44, 0.78f, 0.87f, 0.98f, 1.00f),
    e(45, 0.57f, 0.57f, 0.64f, 1.00f), e(46, 0.68f, 0.68f, 0.74f, 1.00f), e(47, 0.30f, 0.30f, 0.30f, 0.09f),
    e(48, 0.26f, 0.59f, 0.98f, 0.35f), e(49, 0.26f, 0.59f, 0.98f, 0.35f), e(50, 0.26f, 0.59f, 0.98f, 0.95f),
    e(51, 0.26f, 0.59f, 0.98f, 0.80f), e(52, 0.70f, 0.70f, 0.70f, 0.70f), e(53, 0.20f, 0.20f, 0.20f, 0.20f),
    e(54, 0.20f, 0.20f, 0.20f, 0.35f),
};

// The dark scheme, with red accents, covers the same 55 slots as the light one, so that switching
// leaves no colour of the other scheme behind. Some entries are equal on purpose of lookup by
// slot: 36 and 37 hold the same values in both lists, and each list still has to state them. Title
// bars use one red for slots 10 and 11, so focus does not change their colour.
const std::vector<ColorEntry> darkColorScheme = {
    e(0, 1.00f, 1.00f, 1.00f, 1.00f),  e(1, 0.60f, 0.60f, 0.60f, 1.00f),  e(2, 0.14f, 0.13f, 0.13f, 1.00f),
    e(3, 0.00f, 0.00f, 0.00f, 0.00f),  e(4, 0.21f, 0.21f, 0.21f, 1.00f),  e(5, 0.39f, 0.39f, 0.39f, 0.30f),
    e(6, 0.00f, 0.00f, 0.00f, 0.00f),  e(7, 0.21f, 0.21f, 0.21f, 1.00f),  e(8, 0.81f, 0.18f, 0.18f, 1.00f),
    e(9, 0.80f, 0.20f, 0.20f, 0.67f),  e(10, 0.81f, 0.18f, 0.18f, 1.00f), e(11, 0.81f, 0.18f, 0.18f, 1.00f),
    e(12, 1.00f, 1.00f, 1.00f, 0.51f), e(13, 0.27f, 0.26f, 0.26f, 1.00f), e(14, 0.21f, 0.21f, 0.21f, 1.00f),
    e(15, 0.21f, 0.21f, 0.21f, 1.00f), e(16, 0.49f, 0.49f, 0.49f, 0.80f), e(17, 0.49f, 0.49f, 0.49f, 1.00f),
    e(18, 0.97f, 0.97f, 0.97f, 1.00f), e(19, 0.58f, 0.60f, 0.63f, 0.78f), e(20, 0.58f, 0.60f, 0.63f, 0.78f),
    e(21, 0.49f, 0.10f, 0.10f, 1.00f), e(22, 1.00f, 0.25f, 0.25f, 1.00f), e(23, 0.82f, 0.18f, 0.18f, 1.00f),
    e(24, 0.44f, 0.07f, 0.07f, 1.00f), e(25, 0.90f, 0.13f, 0.13f, 1.00f), e(26, 1.00f, 0.46f, 0.00f, 1.00f),
    e(27, 0.39f, 0.39f, 0.39f, 0.62f), e(28, 0.81f, 0.16f, 0.16f, 1.00f), e(29, 0.81f, 0.16f, 0.16f, 1.00f),
    e(30, 0.35f, 0.35f, 0.35f, 0.17f), e(31, 0.81f, 0.16f, 0.16f, 1.00f), e(32, 0.81f, 0.16f, 0.16f, 1.00f),
    e(33, 0.49f, 0.10f, 0.10f, 1.00f), e(34, 0.64f, 0.33f, 0.33f, 1.00f), e(35, 0.98f, 0.57f, 0.57f, 1.00f),
    e(36, 0.92f, 0.93f, 0.94f, 0.99f), e(37, 0.74f, 0.82f, 0.91f, 1.00f), e(38, 0.50f, 0.15f, 0.15f, 0.46f),
    e(39, 0.16f, 0.16f, 0.16f, 1.00f), e(40, 0.39f, 0.39f, 0.39f, 1.00f), e(41, 1.00f, 0.43f, 0.35f, 1.00f),
    e(42, 0.90f, 0.70f, 0.00f, 1.00f), e(43, 1.00f, 0.45f, 0.00f, 1.00f), e(44, 0.81f, 0.16f, 0.16f, 1.00f),
    e(45, 0.57f, 0.57f, 0.64f, 1.00f), e(46, 0.42f, 0.42f, 0.42f, 1.00f), e(47, 0.00f, 0.00f, 0.00f, 0.00f),
    e(48, 0.69f, 0.50f, 0.50f, 0.09f), e(49, 0.49f, 0.10f, 0.10f, 1.00f), e(50, 0.49f, 0.10f, 0.10f, 1.00f),
    e(51, 0.49f, 0.10f, 0.10f, 1.00f), e(52, 0.70f, 0.70f, 0.70f, 0.70f), e(53, 0.20f, 0.20f, 0.20f, 0.20f),
    e(54, 0.20f, 0.20f, 0.20f, 0.35f),
};

namespace ColorSchemes {

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* slotName(int slot) { return (slot >= 0 && slot < slotCount) ? slotTargets[slot].name : nullptr; }

// Checks the slot before using it as an index, then picks the destination from the target. Slot 38
// has the target -1 and goes to the dock layer's preview colour, while slot 40 goes to Dear
// ImGui's PlotLines.
bool apply(const ColorEntry& entry)
{
    if (entry.slot < 0 || entry.slot >= slotCount)
        return false;
    // The two dock markers are tested before the range check, which would otherwise reject them as
    // negative indices.
    const int target = slotTargets[entry.slot].target;
    if (target == dockingPreviewTarget)
        Dock::GetStyle().DockingPreview = entry.colour;
    else if (target == dockingEmptyBgTarget)
        Dock::GetStyle().DockingEmptyBg = entry.colour;
    else if (target >= 0 && target < ImGuiCol_COUNT)
        ImGui::GetStyle().Colors[target] = entry.colour;
    else
        return false;
    return true;
}

// Reads back through the same mapping that apply writes through, and returns a copy, so changing
// the result does not affect the style. Fully transparent black is also a valid colour, used for
// BorderShadow in both schemes, so a caller that must detect an unknown slot should test slotName
// for null.
ImVec4 current(int slot)
{
    if (slot < 0 || slot >= slotCount)
        return ImVec4(0, 0, 0, 0);
    const int target = slotTargets[slot].target;
    if (target == dockingPreviewTarget)
        return Dock::GetStyle().DockingPreview;
    if (target == dockingEmptyBgTarget)
        return Dock::GetStyle().DockingEmptyBg;
    // The range test keeps the read inside the style's array should a row ever name a target
    // beyond it.
    return (target >= 0 && target < ImGuiCol_COUNT) ? ImGui::GetStyle().Colors[target] : ImVec4(0, 0, 0, 0);
}

} // namespace ColorSchemes
