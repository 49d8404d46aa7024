#pragma once
// The two built-in colour schemes of the interface and how one entry reaches the style.
//
// Each scheme lists 55 colours in the slot order of Dear ImGui's docking branch (Text = 0 ... ModalWindowDimBg
// = 54). Debian's Dear ImGui 1.90.1 has no docking colours and so two slots fewer: entries are matched to the
// style by slot name, the two docking colours go to the dock layer, and nothing is written past the style's
// colour array.
#include <imgui.h>

#include <vector>

// Saved with a workspace as a number; values other than these two are refused by KelmGUI::setColorLayout.
enum ColorsLayout : unsigned { LIGHT = 0, DARK = 1 };

struct ColorEntry {
    int slot;      // docking-branch colour slot, 0..54
    ImVec4 colour; // red, green, blue, alpha in 0..1
};

extern const std::vector<ColorEntry> lightColorScheme;
extern const std::vector<ColorEntry> darkColorScheme;

namespace ColorSchemes {

constexpr int slotCount = 55;

// The slot's name ("WindowBg", "DockingPreview", ...), or null for a slot outside 0..54.
const char* slotName(int slot);

// Writes the entry's colour into Dear ImGui's style or the dock layer's style, by slot name. Returns false
// (and writes nothing) for an unknown slot.
bool apply(const ColorEntry& entry);

// The colour the style currently holds for a slot (the dock layer's for the docking slots); (0,0,0,0) for an
// unknown slot.
ImVec4 current(int slot);

} // namespace ColorSchemes
