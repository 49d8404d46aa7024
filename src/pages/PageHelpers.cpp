/*
 * Gives pages their shared reading, conversion, font and drawing helpers. CursorReader copies the
 * cursor state from the gui once, and its value look-ups then all go through point(). The integer
 * helpers leave it to checkedInt() to decide whether a float fits an int. For batteries,
 * batteryIcon() only computes rectangles, which the draw and fill functions then paint.
 */
#include "PageHelpers.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "Widget.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace pages {

CursorReader::CursorReader(KelmController* controller, KelmGUI* gui) : controller(controller)
{
    // Without a gui the names stay empty and x stays at -1.
    if (gui) {
        acquisitionName = gui->getMainBuffer();
        cursorX = static_cast<float>(gui->getCurrentXValue());
        indexSignal = gui->getSignalIndex();
    }
}

DataPoint CursorReader::point(const std::string& signal) const
{
    // fallbackName() can yield an empty name, which ends here as a default point instead of a
    // store look-up.
    if (!controller || signal.empty())
        return {};
    return controller->getDataPointAt(signal, acquisitionName, cursorX, indexSignal);
}

float CursorReader::value(const std::string& signal) const { return point(signal).value; }

std::string CursorReader::fallbackName(const std::vector<std::string>& candidates) const
{
    return Widget::getFallbackSignalName(candidates, controller, acquisitionName);
}

float CursorReader::fallbackValue(const std::vector<std::string>& candidates) const
{
    return value(fallbackName(candidates));
}

std::optional<int> checkedInt(float value)
{
    // Compared as double: INT_MAX is not a float, and the float next to it (2^31) is already out of range.
    const double t = std::trunc(static_cast<double>(value));
    // The range test is negated on purpose: asking whether t is below the minimum or above the
    // maximum would let a NaN through to the cast.
    if (!(t >= std::numeric_limits<int>::min() && t <= std::numeric_limits<int>::max()))
        return std::nullopt; // NaN fails both comparisons
    return static_cast<int>(t);
}

std::size_t tableIndex(float value, std::size_t size)
{
    const std::optional<int> i = checkedInt(value);
    // For a size of 5, 4.9 selects 4, while 5.0 and -1.0 select 0. A size of 0 also returns 0, so
    // the caller's table needs at least one entry.
    return i && *i >= 0 && static_cast<std::size_t>(*i) < size ? static_cast<std::size_t>(*i) : 0;
}

std::string integerText(float value)
{
    if (const std::optional<int> i = checkedInt(value))
        return std::to_string(*i);
    // The largest float prints as 39 digits, so 64 bytes hold it with its sign and zero byte.
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(static_cast<double>(value)));
    return text;
}

FontPush::FontPush(KelmGUI* gui, float scale, Face face)
{
    if (gui)
        active = face == Bold ? gui->pushRightBoldFont(scale) : gui->pushRightFont(scale);
}

void FontPush::pop()
{
    if (active)
        ImGui::PopFont();
    // Clearing the flag makes a second call do nothing, which the destructor relies on after an
    // early pop().
    active = false;
}

ColorsLayout colorLayoutOf(const KelmGUI* gui) { return gui ? gui->getColorLayout() : DARK; }

unsigned pictureByLayout(const unsigned (&textures)[2], ColorsLayout layout)
{
    return layout == DARK ? textures[0] : textures[1];
}

ImU32 frameColorByLayout(ColorsLayout layout)
{
    return layout == DARK ? IM_COL32(255, 255, 255, 255) : IM_COL32(0, 0, 0, 255);
}

// A body at (10, 20) sized 60 by 30 ends at (70, 50), and its terminal spans (70, 30) to (76, 40).
// The terminal lies outside the given body size, so the caller must leave that extra tenth free.
BatteryIcon batteryIcon(ImVec2 bodyMin, ImVec2 bodySize)
{
    BatteryIcon icon;
    icon.bodyMin = bodyMin;
    icon.bodyMax = ImVec2(bodyMin.x + bodySize.x, bodyMin.y + bodySize.y);
    icon.terminalMin = ImVec2(icon.bodyMax.x, bodyMin.y + bodySize.y / 3.0f);
    icon.terminalMax = ImVec2(icon.bodyMax.x + bodySize.x / 10.0f, bodyMin.y + 2.0f * bodySize.y / 3.0f);
    return icon;
}

namespace {

// The inset leaves the outline visible when only the fill is repainted: a rectangle from x 10 to
// 70 is filled from 12 to 68.
void insetFill(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImU32 color)
{
    drawList->AddRectFilled(ImVec2(min.x + 2.0f, min.y + 2.0f), ImVec2(max.x - 2.0f, max.y - 2.0f), color, 5.0f,
                            ImDrawFlags_RoundCornersAll);
}

} // namespace

void drawBatteryIcon(ImDrawList* drawList, const BatteryIcon& icon, ImU32 bodyColor, ImU32 terminalColor)
{
    const ImU32 white = IM_COL32(255, 255, 255, 255);
    drawList->AddRect(icon.bodyMin, icon.bodyMax, white, 5.0f, ImDrawFlags_RoundCornersAll, 4.0f);
    insetFill(drawList, icon.bodyMin, icon.bodyMax, bodyColor);
    drawList->AddRect(icon.terminalMin, icon.terminalMax, white, 5.0f, ImDrawFlags_RoundCornersAll, 4.0f);
    insetFill(drawList, icon.terminalMin, icon.terminalMax, terminalColor);
}

void fillBatteryIcon(ImDrawList* drawList, const BatteryIcon& icon, ImU32 bodyColor, ImU32 terminalColor)
{
    // An opaque colour replaces the earlier fill, while a translucent one blends with it.
    insetFill(drawList, icon.bodyMin, icon.bodyMax, bodyColor);
    insetFill(drawList, icon.terminalMin, icon.terminalMax, terminalColor);
}

} // namespace pages
