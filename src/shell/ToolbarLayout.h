#pragma once
// Where the toolbar's controls and its status lamps go at a given window width. The controls keep their order
// from the left edge (history slider, "Live", "Link Graphs", X selector, "X", "Erase Live Data") and the lamps
// end at the right edge; between them there is always a gap. When the width runs short, the history slider
// gives way first (from 35 % of the width down to its least), then the lamps' gaps, then the X selector, whose
// label is clipped. minimumWidth is the narrowest window that needs none of that clipping.
#include "ToolbarLamps.h"

#include <array>

struct ToolbarLayout {
    // What the controls need, measured in the current font and style.
    struct Widths {
        float live = 0.0f, link = 0.0f; // the two checkboxes with their labels
        float selector = 0.0f;          // the X selector: its label, or room for its widest usual label
        float selectorAtMinimum = 0.0f; // the selector as the narrowest window keeps it whole
        float xButton = 0.0f;           // the "X" after the selector
        bool xShown = false;            // shown only while an X signal is chosen
        float erase = 0.0f;             // "Erase Live Data"
        float sliderLeast = 0.0f;       // the history slider at its narrowest
        std::array<float, ToolbarLamps::COUNT> labels{}; // the lamps' labels
    };

    // Screen x of each control's left edge and the widths that change with the window.
    float sliderX = 0.0f, sliderWidth = 0.0f;
    float liveX = 0.0f, linkX = 0.0f;
    float selectorX = 0.0f, selectorWidth = 0.0f;
    float xButtonX = 0.0f; // meaningful while the "X" is shown
    float eraseX = 0.0f;
    float controlsRight = 0.0f; // right edge of the last control
    ToolbarLamps::Layout lamps;
    float minimumWidth = 0.0f;

    // windowX, width, monitorWidth, scale and spacing as ToolbarLamps::layout takes them.
    static ToolbarLayout arrange(float windowX, float width, float monitorWidth, float scale, float spacing,
                                 const Widths& widths);
};
