#include "ToolbarLamps.h"

#include <algorithm>
#include <cmath>

const std::array<ToolbarLamps::Lamp, ToolbarLamps::COUNT> ToolbarLamps::lamps = {{
    {"PC", ImVec4(0.0f, 0.0f, 1.0f, 1.0f)},
    {"AMS", ImVec4(1.0f, 0.0f, 0.0f, 1.0f)},
    {"IMD", ImVec4(1.0f, 0.0f, 0.0f, 1.0f)},
    {"TS", ImVec4(0.0f, 1.0f, 0.0f, 1.0f)},
    {"GO UP", ImVec4(1.0f, 0.0f, 1.0f, 1.0f)},
    {"INV", ImVec4(1.0f, 0.0f, 0.0f, 1.0f)},
}};

const std::array<const char*, 5> ToolbarLamps::signals = {"PCLEDStatus", "bAMSFaultLEDStatus", "bIMDFaultLEDStatus",
                                                          "bTSOffLEDStatus", "GoUpFucsia"};

const std::array<const char*, 4> ToolbarLamps::motorErrors = {"M1_bError", "M2_bError", "M3_bError", "M4_bError"};

bool ToolbarLamps::isPcLit(float value, int64_t elapsedMs, unsigned periodMs, bool* blinkState)
{
    // Only a value whose truncation fits an int is converted; everything else is "any other value".
    const bool convertible = std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f;
    const int v = convertible ? static_cast<int>(value) : -1;
    switch (v) {
    case 0: *blinkState = false; return true;
    case 1:
    case 2:
    case 3: {
        const double onShare = v == 1 ? 0.9 : v == 2 ? 0.5 : 0.1;
        if (static_cast<double>(elapsedMs) > onShare * periodMs) {
            *blinkState = true;
            return false;
        }
        return !*blinkState;
    }
    default: *blinkState = true; return false;
    }
}

ToolbarLamps::Layout ToolbarLamps::layout(float windowX, float width, float monitorWidth, float scale, float spacing,
                                          const std::array<float, COUNT>& labelWidths, float clearOf)
{
    const float k = monitorWidth > 0.0f ? width / monitorWidth : 1.0f;
    Layout out;
    const float r = 12.0f * scale;
    out.radius = r;
    out.litRadius = 7.5f * scale;
    const float labelGap = 2.5f * spacing; // from a label's right edge to its socket's centre
    const float wideGap = std::max(3.15f * r, 72.0f * scale * k);
    const float gap = std::max(3.1f * r, 63.0f * scale * k);

    // The least gaps: a label ends labelGap left of its centre and the socket before it ends spacing + gap left
    // of it (GO UP's step adds the wide gap), so a gap below label + labelGap - spacing would let them touch.
    float widestLabel = 0.0f;
    for (int i : {AMS, IMD, TS, INV})
        widestLabel = std::max(widestLabel, labelWidths[i]);
    const float margin = spacing * 0.5f;
    const float leastGap = std::max(3.1f * r, widestLabel + labelGap - spacing + margin);
    const float leastWideGap = std::max(3.15f * r, labelWidths[GO_UP] + labelGap - spacing + margin - leastGap);
    // From the first label's left edge to the right edge the group spans this plus its wide gap and five gaps.
    const float fixedSpan = labelWidths[PC] + labelGap + 7.0f * spacing + 6.0f * r;
    out.leastSpan = fixedSpan + leastWideGap + 5.0f * leastGap;

    float G = wideGap, g = gap;
    const float room = windowX + width - clearOf - fixedSpan; // for G + 5 g
    if (G + 5.0f * g > room) {
        // Both gaps give up the same share of what they have above their least.
        const float floorG = std::min(G, leastWideGap), floorGap = std::min(g, leastGap);
        const float spare = (G - floorG) + 5.0f * (g - floorGap);
        const float excess = G + 5.0f * g - room;
        const float keep = spare > 0.0f ? std::clamp(1.0f - excess / spare, 0.0f, 1.0f) : 0.0f;
        G = floorG + (G - floorG) * keep;
        g = floorGap + (g - floorGap) * keep;
    }

    const float step = spacing + r + g;
    const float total = 7.0f * spacing + 6.0f * r + G + 6.0f * g;
    const float x0 = windowX + width - total + g;
    for (int i = 0; i < COUNT; ++i) {
        out.centreX[i] = x0 + static_cast<float>(i) * step + (i >= GO_UP ? G : 0.0f);
        out.labelX[i] = out.centreX[i] - labelWidths[i] - labelGap;
    }
    out.left = out.labelX[PC];
    return out;
}
