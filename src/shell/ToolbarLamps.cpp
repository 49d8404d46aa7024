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

ToolbarLamps::Layout ToolbarLamps::layout(float windowX, float width, float monitorWidth, float scale, float spacing)
{
    const float k = monitorWidth > 0.0f ? width / monitorWidth : 1.0f;
    Layout out;
    const float r = 12.0f * scale;
    out.radius = r;
    out.litRadius = 7.5f * scale;
    const float wideGap = std::max(3.15f * r, 72.0f * scale * k);
    const float gap = std::max(3.1f * r, 63.0f * scale * k);
    const float step = spacing + r + gap;
    const float total = 7.0f * spacing + 6.0f * r + wideGap + 6.0f * gap;
    const float x0 = windowX + width - total + gap;
    for (int i = 0; i < COUNT; ++i)
        out.centreX[i] = x0 + static_cast<float>(i) * step + (i >= GO_UP ? wideGap : 0.0f);
    return out;
}
