#pragma once
// Three vertical bars at the shared cursor: front brake pressure ("PBRK", full at 80), brake pedal load cell
// ("LCELL") and accelerator ("ACC"), each with its name and value under it. No settings, no interaction.
#include "Widget.h"

#include <imgui.h>

#include <string>
#include <vector>

class PedalsWidget : public Widget {
public:
    PedalsWidget(KelmController* controller, KelmGUI* gui);
    ~PedalsWidget() override;

    void render() override;

    static const std::vector<std::string> throttleSignals;
    static const std::vector<std::string> brakeSignals;
    static const std::vector<std::string> pBrakeFrontSignals;

    // A percentage kept within 0..100; a value that is no number counts as 0. A bar's fill is this over 100.
    static float clampPercent(float percent);

    // Bar height and width, gap and the row's total width for the available region and the text line height
    // with spacing: at least 20 pixels high, half as wide, squeezed to 95 % of a too narrow region.
    struct Sizes {
        float barH, bw, gap, total;
    };
    static Sizes sizes(ImVec2 avail, float lineHeightWithSpacing);
};
