/*
 * Draws brake pressure, load cell and throttle as three vertical bars with a name and a value
 * under each. render() reads all three through one CursorReader, lets sizes() fit the bars to the
 * free area and uses clampPercent() to bound their fill. It paints the bars first and the texts in
 * a second pass. Positions are screen coordinates computed from where the cursor stood at the
 * start, and nothing is kept between frames.
 */
#include "PedalsWidget.h"

#include "KelmGUI.h"
#include "PageHelpers.h"

#include <algorithm>
#include <cstdio>

const std::vector<std::string> PedalsWidget::throttleSignals = {"perAPPS"};
const std::vector<std::string> PedalsWidget::brakeSignals = {"perLoadCell"};
const std::vector<std::string> PedalsWidget::pBrakeFrontSignals = {"pBrakeRawFront", "pBrakeRawF"};

PedalsWidget::PedalsWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "pedals";
    title = "Pedals";
}

PedalsWidget::~PedalsWidget() = default;

// Gives 0 for -5 and for NaN, and 100 for 130.
float PedalsWidget::clampPercent(float percent)
{
    // std::clamp hands a NaN straight back, which would spread into the bar's corners.
    return percent > 0.0f ? std::min(percent, 100.0f) : 0.0f;
}

// Bars are half as wide as they are high, unless three of them with their gaps exceed the
// available width. An area of 400 by 240 with L at 20 gives height 200, width 100, gap 15 and
// total 330.
PedalsWidget::Sizes PedalsWidget::sizes(ImVec2 avail, float L)
{
    Sizes s;
    s.barH = std::max(20.0f, avail.y - 2.0f * L);
    s.bw = s.barH / 2.0f;
    s.gap = 0.15f * s.bw;
    s.total = 3.0f * s.bw + 2.0f * s.gap;
    if (s.total > avail.x) {
        // The narrow case shares 95% of the width, nine tenths to bars and one tenth to gaps: 200
        // available gives total 190, bars of 57 and gaps of 9.5. The height stays as it was.
        s.total = 0.95f * avail.x;
        s.bw = 0.9f * s.total / 3.0f;
        s.gap = 0.1f * s.total / 2.0f;
    }
    return s;
}

void PedalsWidget::render()
{
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const pages::CursorReader reader(controller, gui);
    const float throttle = reader.fallbackValue(throttleSignals);
    const float loadCell = reader.fallbackValue(brakeSignals);
    const float pressure = reader.fallbackValue(pBrakeFrontSignals);

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Sizes sz = sizes(avail, ImGui::GetTextLineHeightWithSpacing());
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float top = cursor.y, bottom = top + sz.barH;
    const float left = cursor.x + (avail.x - sz.total) / 2.0f;
    const ImU32 frame = pages::frameColorByLayout(pages::colorLayoutOf(gui));
    const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg);

    struct Bar {
        float x;
        float fraction;
        ImU32 color;
        const char* name;
        std::string value;
    };
    char text[3][64];
    // The pressure text is not clamped, so it can read 95.0 beside a full bar.
    std::snprintf(text[0], sizeof text[0], "%.1f", static_cast<double>(pressure));
    // The shown percentages are the clamped ones.
    std::snprintf(text[1], sizeof text[1], "%.1f%%", static_cast<double>(clampPercent(loadCell)));
    std::snprintf(text[2], sizeof text[2], "%.1f%%", static_cast<double>(clampPercent(throttle)));
    // The brake pressure bar is full at 80.
    const Bar a{left, clampPercent(pressure / 80.0f * 100.0f) / 100.0f, IM_COL32(220, 0, 0, 255), "PBRK", text[0]};
    const Bar b{left + sz.bw + sz.gap, clampPercent(loadCell) / 100.0f, IM_COL32(0, 200, 255, 255), "LCELL", text[1]};
    const Bar c{left + 2 * (sz.bw + sz.gap), clampPercent(throttle) / 100.0f, IM_COL32(0, 200, 0, 255), "ACC", text[2]};
    // This is only the painting order; each bar's x places them as pressure, load cell, throttle
    // from left to right.
    const Bar* order[3] = {&b, &a, &c};

    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const Bar* bar : order) {
        dl->AddRectFilled(ImVec2(bar->x, top), ImVec2(bar->x + sz.bw, bottom), bar->color);
        const float fillTop = bottom - bar->fraction * sz.barH;
        // The bar was painted full height, so the background now hides the unfilled top: at
        // fraction 0.25 and height 200 it covers the upper 150 pixels. A full bar has nothing to
        // hide.
        if (fillTop > top)
            dl->AddRectFilled(ImVec2(bar->x, top), ImVec2(bar->x + sz.bw, fillTop), background);
        dl->AddRect(ImVec2(bar->x, top), ImVec2(bar->x + sz.bw, bottom), frame, 0.0f, 0, 2.0f);
    }
    const float spacingY = ImGui::GetStyle().ItemSpacing.y;
    const float lineH = ImGui::GetTextLineHeight();
    for (const Bar* bar : order) {
        ImGui::SetCursorScreenPos(
            ImVec2(bar->x + (sz.bw - ImGui::CalcTextSize(bar->name).x) / 2.0f, bottom + spacingY));
        ImGui::Text("%s", bar->name);
        ImGui::SetCursorScreenPos(
            ImVec2(bar->x + (sz.bw - ImGui::CalcTextSize(bar->value.c_str()).x) / 2.0f, bottom + spacingY + lineH));
        // The value may contain a percent sign, so it must be passed as an argument and not as the
        // format.
        ImGui::Text("%s", bar->value.c_str());
    }
    // The text calls left the cursor under the last bar; this returns it to the left edge, one
    // spacing below the value line.
    ImGui::SetCursorScreenPos(ImVec2(cursor.x, bottom + 2.0f * spacingY + 2.0f * lineH));
    endPanel();
}
