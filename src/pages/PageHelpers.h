#pragma once
// What the car pages share: reading values at the shared cursor, choosing between alternative signal names,
// pushing the shell's fonts without unbalancing the font stack, colours and pictures that follow the colour
// layout, the battery icon, and turning signal values into integers without undefined behaviour.
//
// Every helper tolerates a page built without a controller or shell (a null pointer reads as "no data").
#include "ColorSchemes.h"
#include "DataPoint.h"

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class KelmController;
class KelmGUI;

namespace pages {

// --- Values at the shared cursor ----------------------------------------------------------------------------

// Reads signals at the shell's cursor: the main acquisition, the cursor's x (narrowed to float; negative means
// the latest sample) and the index signal are taken once, when the reader is made, so every value of one
// frame comes from the same cursor. Make one per frame. A signal the store does not know, or one without
// samples there, reads as a zero point.
class CursorReader {
public:
    CursorReader(KelmController* controller, KelmGUI* gui);

    DataPoint point(const std::string& signal) const;
    // The physical value of point(signal).
    float value(const std::string& signal) const;
    // The first candidate with samples in the main acquisition, else the last one ("" for an empty list).
    std::string fallbackName(const std::vector<std::string>& candidates) const;
    // value(fallbackName(candidates)).
    float fallbackValue(const std::vector<std::string>& candidates) const;

    const std::string& acquisition() const { return acquisitionName; }
    float x() const { return cursorX; }
    const std::string& index() const { return indexSignal; }

private:
    KelmController* controller;
    std::string acquisitionName;
    float cursorX = -1.0f;
    std::string indexSignal;
};

// --- Integers from signal values ----------------------------------------------------------------------------

// The value truncated toward zero when that fits an int; nothing for NaN, infinities and values outside int
// (converting those with a cast is undefined behaviour).
std::optional<int> checkedInt(float value);

// The entry of a name table that a state value selects: the truncated value when it is a valid index of a
// table of `size` entries, else 0 (the table's "unknown" entry).
std::size_t tableIndex(float value, std::size_t size);

// A value shown as an integer: its truncation as a decimal ("-3" for -3.7), and for a value that fits no int
// the truncated float as printed by "%.0f" ("nan", "inf", "-inf", "3000000000").
std::string integerText(float value);

// --- Fonts ----------------------------------------------------------------------------------------------------

// Pushes the shell's regular or bold font at a multiple of the base size for the guard's lifetime and pops
// exactly what it pushed: nothing is pushed without a shell, without loaded fonts, or for a scale that is not
// finite and positive (text is then drawn in the current font). pop() ends the push early.
class FontPush {
public:
    enum Face { Regular, Bold };
    FontPush(KelmGUI* gui, float scale, Face face = Regular);
    ~FontPush() { pop(); }
    FontPush(const FontPush&) = delete;
    FontPush& operator=(const FontPush&) = delete;

    bool pushed() const { return active; }
    void pop();

private:
    bool active = false;
};

// --- Colour layout ----------------------------------------------------------------------------------------

// The layout of the shell's scheme; the default (dark) without a shell.
ColorsLayout colorLayoutOf(const KelmGUI* gui);
// Pages keep pictures as a pair of textures: [0] the white drawing (for the dark layout), [1] the black one.
unsigned pictureByLayout(const unsigned (&textures)[2], ColorsLayout layout);
// Frames and outlines: opaque white in the dark layout, opaque black in the light one.
ImU32 frameColorByLayout(ColorsLayout layout);

// --- Battery icon -----------------------------------------------------------------------------------------

// The cell of a battery drawn in a grid: the body's rectangle and the terminal on its right edge (a tenth of
// the body wide, the middle third of its height).
struct BatteryIcon {
    ImVec2 bodyMin, bodyMax;
    ImVec2 terminalMin, terminalMax;
};
// The icon whose body starts at `bodyMin` with the given body size (0.85 of the grid pitch, as the callers
// compute it).
BatteryIcon batteryIcon(ImVec2 bodyMin, ImVec2 bodySize);
// Body and terminal each as an opaque white outline (rounding 5, thickness 4) and then filled 2 pixels inside
// it with their own colour.
void drawBatteryIcon(ImDrawList* drawList, const BatteryIcon& icon, ImU32 bodyColor, ImU32 terminalColor);
// Only the two fills, over an icon already drawn (a cell that changes colour on top of its first fill).
void fillBatteryIcon(ImDrawList* drawList, const BatteryIcon& icon, ImU32 bodyColor, ImU32 terminalColor);

} // namespace pages
