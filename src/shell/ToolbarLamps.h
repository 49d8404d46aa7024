#pragma once
// The toolbar's six status lamps: which signals light them, the blink rule of "PC" and where they sit.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <limits>

class ToolbarLamps {
public:
    static constexpr int COUNT = 6;
    enum Index { PC = 0, AMS, IMD, TS, GO_UP, INV };

    struct Lamp {
        const char* label;
        ImVec4 colour; // lit
    };
    static const std::array<Lamp, COUNT> lamps;
    // The signal of each lamp but INV, in lamp order; INV is lit by any of the four motor errors.
    static const std::array<const char*, 5> signals;
    static const std::array<const char*, 4> motorErrors;

    // Any value that is not exactly 0 lights a lamp; NaN counts as not 0.
    static bool isLit(float value) { return !(value == 0.0f); }

    // "PC": with the value truncated to an integer, 0 lights it steadily, 1, 2 and 3 light it for 90 %, 50 %
    // and 10 % of each blink period, any other value keeps it dark. A NaN, infinite or out-of-range value
    // counts as "any other value". blinkState persists from frame to frame.
    static bool isPcLit(float value, int64_t elapsedMs, unsigned periodMs, bool* blinkState);

    struct Layout {
        float radius = 0.0f;
        float litRadius = 0.0f;
        std::array<float, COUNT> centreX{};
        std::array<float, COUNT> labelX{}; // left edge of each label
        float left = 0.0f;                 // left edge of the whole group: the first label's
        // From the group's left edge to the toolbar's right edge with the gaps at their least: the room the
        // lamps need however narrow the window gets.
        float leastSpan = 0.0f;
    };
    // windowX and width of the toolbar, monitorWidth of the primary monitor's video mode (0 or less when it
    // cannot be read: the lamps are then placed as on a monitor as wide as the toolbar), scale the window's
    // horizontal content scale, spacing the style's horizontal item spacing, labelWidths each label's width.
    // The group ends at the toolbar's right edge. When it would reach left of clearOf (the controls' right
    // edge), its gaps shrink until it does not, but never below the least that keeps each label clear of the
    // socket before it; the default keeps the gaps that follow from the monitor's width alone.
    static Layout layout(float windowX, float width, float monitorWidth, float scale, float spacing,
                         const std::array<float, COUNT>& labelWidths = {},
                         float clearOf = -std::numeric_limits<float>::infinity());
};
