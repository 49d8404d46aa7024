/*
 * Redraws four wheel boxes from scratch each frame. render() derives one box size from the free
 * region, then calls a single lambda per wheel, which reads that wheel's three signals at the
 * cursor and draws frame, bar, limit lines and text in that order. The static helpers do the
 * arithmetic from their arguments alone. The widget keeps no values between frames, so the picture
 * depends only on the cursor, the layout colours and the panel size.
 */
#include "TorqueWidget.h"

#include "KelmGUI.h"
#include "PageHelpers.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

const std::vector<std::string> TorqueWidget::cTVFLSignals = {"cTV_FL", "cTVFL"};
const std::vector<std::string> TorqueWidget::cTVFRSignals = {"cTV_FR", "cTVFR"};
const std::vector<std::string> TorqueWidget::cTVRLSignals = {"cTV_RL", "cTVRL"};
const std::vector<std::string> TorqueWidget::cTVRRSignals = {"cTV_RR", "cTVRR"};
const std::vector<std::string> TorqueWidget::cMaxTractiveFLSignals = {"cMaxTractive_FL", "cMaxTractiveFL"};
const std::vector<std::string> TorqueWidget::cMaxTractiveFRSignals = {"cMaxTractive_FR", "cMaxTractiveFR"};
const std::vector<std::string> TorqueWidget::cMaxTractiveRLSignals = {"cMaxTractive_RL", "cMaxTractiveRL"};
const std::vector<std::string> TorqueWidget::cMaxTractiveRRSignals = {"cMaxTractive_RR", "cMaxTractiveRR"};
const std::vector<std::string> TorqueWidget::cMaxRegenFLSignals = {"cMaxRegen_FL", "cMaxRegenFL"};
const std::vector<std::string> TorqueWidget::cMaxRegenFRSignals = {"cMaxRegen_FR", "cMaxRegenFR"};
const std::vector<std::string> TorqueWidget::cMaxRegenRLSignals = {"cMaxRegen_RL", "cMaxRegenRL"};
const std::vector<std::string> TorqueWidget::cMaxRegenRRSignals = {"cMaxRegen_RR", "cMaxRegenRR"};

TorqueWidget::TorqueWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "torque";
    title = "Torque";
}

TorqueWidget::~TorqueWidget() = default;

float TorqueWidget::heightFraction(float torque)
{
    // 13.5 Nm gives 0.5, and -40 Nm gives about -1.48, which is clamped to -1.
    const float t = torque / 27.0f;
    // std::clamp hands a NaN straight back, which would spread into the bar's corners.
    return t != t ? 0.0f : std::clamp(t, -1.0f, 1.0f);
}

std::string TorqueWidget::label(float torque)
{
    char text[64];
    // The plus flag prints a sign for positive values too: 12.34 becomes "+12.3 Nm". The torque is
    // not clamped here, so the text still tells the value when the bar has stopped at the edge.
    std::snprintf(text, sizeof text, "%+.1f Nm", static_cast<double>(torque));
    return text;
}

float TorqueWidget::boxHeight(ImVec2 avail, ImVec2 itemSpacing, float textLineHeight)
{
    const float lh = textLineHeight + itemSpacing.y;
    // The gap between the rows is the horizontal spacing, the same as between the columns. With
    // 400 of height, spacing (8, 4) and 16 high text, lh is 20 and each box gets (400 - 8 - 40) /
    // 2 = 176.
    return std::max(10.0f, (avail.y - itemSpacing.x - 2.0f * lh) / 2.0f);
}

void TorqueWidget::render()
{
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const ImVec2 C = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float sx = style.ItemSpacing.x, sy = style.ItemSpacing.y;
    const float bw = (avail.x - sx) / 2.0f;
    // Must stay the same sum as in boxHeight(), or the rows placed below no longer add up to the
    // available height.
    const float lh = ImGui::GetTextLineHeight() + sy;
    const float bh = boxHeight(avail, style.ItemSpacing, ImGui::GetTextLineHeight());
    const ImU32 frame = pages::frameColorByLayout(pages::colorLayoutOf(gui));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float thickness = 2.0f;

    auto wheelBox = [&](ImVec2 corner, const std::vector<std::string>& torqueList,
                        const std::vector<std::string>& tractiveList, const std::vector<std::string>& regenList,
                        bool labelAbove) {
        const float x = corner.x, y = corner.y;
        dl->AddRect(ImVec2(x, y), ImVec2(x + bw, y + bh), frame, 0.0f, 0, thickness);
        const pages::CursorReader reader(controller, gui);
        const float torque = reader.fallbackValue(torqueList);
        const float tractive = reader.fallbackValue(tractiveList);
        const float regen = reader.fallbackValue(regenList);
        const float mid = y + bh / 2.0f;
        const float t = heightFraction(torque);
        // The rectangle's top-left corner comes first, so the middle line is the bottom edge for a
        // positive torque and the top edge for a negative one. With t = -0.5 and bh = 176 the bar
        // ends 44 below the middle.
        if (t >= 0.0f)
            dl->AddRectFilled(ImVec2(x, mid - t * bh / 2.0f), ImVec2(x + bw, mid), IM_COL32(0, 200, 0, 255));
        else
            dl->AddRectFilled(ImVec2(x, mid), ImVec2(x + bw, mid - t * bh / 2.0f), IM_COL32(220, 0, 0, 255));
        // Both limit lines come after the bar so that it cannot cover them, and they use its scale
        // and sign: a negative limit lies below the middle.
        const float tractiveY = mid - heightFraction(tractive) * bh / 2.0f;
        dl->AddLine(ImVec2(x, tractiveY), ImVec2(x + bw, tractiveY), IM_COL32(170, 0, 255, 255), thickness);
        const float regenY = mid - heightFraction(regen) * bh / 2.0f;
        dl->AddLine(ImVec2(x, regenY), ImVec2(x + bw, regenY), IM_COL32(255, 230, 0, 255), thickness);
        const std::string text = label(torque);
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        const float top = labelAbove ? y - sy - size.y : y + bh + sy;
        dl->AddText(ImVec2(x + (bw - size.x) / 2.0f, top), frame, text.c_str());
    };
    // The front row starts one text line down to make room for its labels above. The rear labels
    // use the second line that boxHeight() sets aside at the bottom.
    wheelBox(ImVec2(C.x, C.y + lh), cTVFLSignals, cMaxTractiveFLSignals, cMaxRegenFLSignals, true);
    wheelBox(ImVec2(C.x + bw + sx, C.y + lh), cTVFRSignals, cMaxTractiveFRSignals, cMaxRegenFRSignals, true);
    wheelBox(ImVec2(C.x, C.y + lh + bh + sx), cTVRLSignals, cMaxTractiveRLSignals, cMaxRegenRLSignals, false);
    wheelBox(ImVec2(C.x + bw + sx, C.y + lh + bh + sx), cTVRRSignals, cMaxTractiveRRSignals, cMaxRegenRRSignals, false);
    endPanel();
}
