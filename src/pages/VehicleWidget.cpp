/*
 * Paints a car picture and places live bars, a state box and six small tables around it. layout()
 * turns the window size into the picture's rectangle, and nearly all overlay positions are
 * fractions of that rectangle, so they keep their place on the drawing at different sizes.
 * render() reads the overlay signals first, then draws picture, fills, outlines and labels into
 * the draw list, and finally lays out the tables as child windows. The textures are shared by all
 * instances; the signal lists are read by position, so their order is part of the drawing code.
 */
#include "VehicleWidget.h"

#include "KelmGUI.h"
#include "PageHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

unsigned VehicleWidget::vehicleTexture[2] = {0, 0};
bool VehicleWidget::vehicleTextureLoaded = false;

// A state number is the index into this list, and stateText() checks against a fixed upper bound
// of 8, so a change in length has to be made there too.
const std::vector<std::string> VehicleWidget::tsState = {
    "TS_UNDEFINED", "TS_OFF", "TS_KEY_PRESSED_MANUAL", "TS_KEY_PRESSED_AUTO", "TS_PRECHARGE",
    "TS_ON",        "TS_RTD", "TS_WAIT_TO_FAULT",      "TS_BATTERY_FAULT",
};

// render() picks by position: 0 to 2 are the pedal bars, 3 the steering, 4 to 7 the motors in the
// order of motorBase, and 14 the state box. A name inserted in between would shift the signals
// after it to other overlays.
const std::vector<std::string> VehicleWidget::dbcSignalName_over = {
    "perAPPS", "perLoadCell", "pBrakeF",  "aSteering", "M1_cMotorFL", "M2_cMotorFR", "M3_cMotorRL",  "M4_cMotorRR",
    "perSOC",  "vSumOfCells", "tBrakeFL", "tBrakeFR",  "tBrakeRL",    "tBrakeRR",    "VCU_TS_State",
};

const std::vector<std::string> VehicleWidget::dbcSignalNameTable_over = {
    "M1_TMotor",          "tIGBTFL",           "M2_TMotor",         "tIGBTFR",
    "tH2ORadInletLeft",   "tH2ORadInletRight", "tH2ORadOutletLeft", "tH2ORadOutletRight",
    "FlowMeterFrontLine", "FlowMeterRearLine", "tMaxCell",          "vMinCell",
    "M3_TMotor",          "tIGBTRL",           "M4_TMotor",         "tIGBTRR",
};

namespace {

const char* const blackPicture = "resources/media/vehicleOverviewBlack.png";
const char* const whitePicture = "resources/media/vehicleOverviewWhite.png";

const ImU32 green = IM_COL32(0, 255, 0, 255);
const ImU32 orange = IM_COL32(255, 165, 0, 255);
const ImU32 red = IM_COL32(255, 0, 0, 255);
const ImU32 blue = IM_COL32(0, 5, 255, 255);

// Slices of the table list per margin table: row k, left then right.
struct Slice {
    int first, count;
};
// The second pair reads {4, 4} and {8, 4}: the left table shows entries 4 to 7 of the table list
// and the right one 8 to 11. Together the six slices cover its 16 entries once each, so a longer
// list needs a changed slice to show up.
const Slice tableSlices[3][2] = {{{0, 2}, {2, 2}}, {{4, 4}, {8, 4}}, {{12, 2}, {14, 2}}};

} // namespace

VehicleWidget::VehicleWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "vehicle";
    title = "Vehicle View";
    if (!vehicleTextureLoaded && gui) {
        int w = 0, h = 0;
        // Both loads run before their results are combined, so a failed first one does not skip
        // the second. The flag is set only when both succeed; otherwise the next instance tries
        // again.
        const bool black = gui->loadImage(blackPicture, &vehicleTexture[1], &w, &h);
        const bool white = gui->loadImage(whitePicture, &vehicleTexture[0], &w, &h);
        vehicleTextureLoaded = black && white;
    }
}

VehicleWidget::~VehicleWidget() = default;

VehicleWidget::Layout VehicleWidget::layout(ImVec2 origin, ImVec2 windowSize)
{
    Layout l;
    // Truncated like the integer conversion of the window size, without its undefined cases.
    l.aW = std::trunc(windowSize.x) - 15.0f;
    l.aH = std::trunc(windowSize.y) - 35.0f;
    // For a 1015 x 735 window aW is 1000 and aH is 700. The area then starts 200 right of and 75
    // below the origin and measures 600 x 600.
    l.areaMin = ImVec2(origin.x + l.aW / 5.0f, origin.y + 1.5f * l.aH / 14.0f);
    l.availW = l.aW - 2.0f * (l.aW / 5.0f);
    l.availH = l.aH - 2.0f * (l.aH / 14.0f);
    l.imgW = l.availW;
    l.imgH = l.availW / pictureAspect;
    // The width is tried first. In a 600 x 600 area the full width would need a height of about
    // 996, so the height is held at 600 and the width becomes about 361.
    if (l.imgH > l.availH) {
        l.imgH = l.availH;
        l.imgW = pictureAspect * l.availH;
    }
    l.P = ImVec2(l.areaMin.x + (l.availW - l.imgW) / 2.0f, l.areaMin.y + (l.availH - l.imgH) / 2.0f);
    return l;
}

std::string VehicleWidget::stateText(float state)
{
    // An empty result or a number outside the table must not reach the index below.
    const std::optional<int> n = pages::checkedInt(state);
    if (n && *n >= 0 && *n <= 8)
        return tsState[static_cast<size_t>(*n)];
    // Past the table, below it, or no integer at all: the number itself.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(state));
    return text;
}

ImU32 VehicleWidget::stateBoxColor(float state) { return state >= 1.0f ? green : red; }

// At exactly 0 the colour is red, but the bar render() draws for it has no height.
ImU32 VehicleWidget::motorColor(float current) { return current > 0.0f ? green : red; }

void VehicleWidget::render()
{
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const pages::CursorReader reader(controller, gui);
    // Zero-initialised, so the positions that are not read hold 0 and nothing undefined.
    std::array<float, 15> v{};
    for (size_t i = 0; i < v.size(); ++i)
        if (i <= 7 || i == 14) // the others are listed but drawn nowhere
            v[i] = reader.value(dbcSignalName_over[i]);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 O = ImGui::GetCursorScreenPos();
    const ImVec2 winSize = ImGui::GetWindowSize();
    const Layout l = layout(O, winSize);
    const ImVec2 P = l.P;
    const float imgW = l.imgW, imgH = l.imgH;
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    const float fontScale = ImGui::GetFont()->Scale; // before any push of ours

    // Both are checked because the layout colour may select either one. Without them the overlays
    // are still drawn at the same places.
    if (vehicleTexture[0] != 0 && vehicleTexture[1] != 0) {
        const unsigned texture = pages::pictureByLayout(vehicleTexture, pages::colorLayoutOf(gui));
        dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), P, ImVec2(P.x + imgW, P.y + imgH),
                     ImVec2(0, 0), ImVec2(1, 1), IM_COL32(255, 255, 255, 255));
    }

    // Pedal bars grow upwards from their bottom; values are not clamped.
    const float barTop = O.y + 0.0175f * winSize.y;
    const float bh = 0.08f * imgH, barBottom = barTop + bh;
    const float bw = 0.06f * imgW, gap = 0.07f * imgW;
    const float x0 = P.x + 0.35f * imgW;
    struct Pedal {
        float left, value, full;
        ImU32 color;
    };
    // Each entry is left edge, value and the value that fills the bar: 75 fills half of the third
    // bar, whose full scale is 150. The array is used again below for the outlines.
    const Pedal pedals[3] = {
        {x0, v[0], 100.0f, green}, {x0 + bw + gap, v[1], 100.0f, orange}, {x0 + 2 * bw + 2 * gap, v[2], 150.0f, red}};
    for (const Pedal& b : pedals)
        dl->AddRectFilled(ImVec2(b.left, barTop + bh * (1.0f - b.value / b.full)), ImVec2(b.left + bw, barBottom),
                          b.color);

    // Steering: right of the centre for positive angles, full at 120 degrees.
    const float sx = P.x + 0.508f * imgW, sy = P.y + 0.355f * imgH, sh = 0.03f * imgH;
    // 60 degrees reaches half way from the centre to the right end of the outline. A negative
    // angle puts the second corner left of the first, so the bar grows leftwards.
    dl->AddRectFilled(ImVec2(sx, sy), ImVec2(sx + (v[3] / 120.0f) * 0.125f * imgW, sy + sh), blue);

    // Motor currents from their base line, full at +30.
    const float motorScale = 0.13f * imgH / 30.0f;
    // Front left, front right, rear left, rear right, matching signals 4 to 7.
    const ImVec2 motorBase[4] = {ImVec2(P.x, P.y + 0.39f * imgH), ImVec2(P.x + 1.015f * imgW - gap, P.y + 0.39f * imgH),
                                 ImVec2(P.x, P.y + 0.88f * imgH),
                                 ImVec2(P.x + 1.015f * imgW - gap, P.y + 0.88f * imgH)};
    for (int m = 0; m < 4; ++m) {
        const float current = v[static_cast<size_t>(4 + m)];
        const ImVec2 base = motorBase[m];
        dl->AddRectFilled(base, ImVec2(base.x + gap, base.y - current * motorScale), motorColor(current));
    }

    const float tsX = P.x + 0.385f * imgW, tsY = P.y + 0.3f * imgH;
    const ImVec2 tsMax(tsX + 0.25f * imgW, tsY + 0.045f * imgH);
    dl->AddRectFilled(ImVec2(tsX, tsY), tsMax, stateBoxColor(v[14]));

    // Outlines are a second pass so that the fills drawn above do not hide them.
    for (const Pedal& b : pedals)
        dl->AddRect(ImVec2(b.left, barTop), ImVec2(b.left + bw, barBottom), text, 0.0f, 0, 1.0f);
    dl->AddRect(ImVec2(sx - 0.125f * imgW, sy), ImVec2(sx + 0.125f * imgW, sy + sh), text, 0.0f, 0, 1.0f);
    for (const ImVec2& base : motorBase)
        dl->AddRect(ImVec2(base.x, base.y - 0.13f * imgH), ImVec2(base.x + gap, base.y), text, 0.0f, 0, 1.0f);
    dl->AddRect(ImVec2(tsX, tsY), tsMax, text, 0.0f, 0, 1.0f);

    {
        // A window shrunk below its margins gives a picture of no or negative size: no font is pushed then and
        // the labels come in the current font.
        pages::FontPush font(gui, imgW * fontScale / 375.0f);
        // Measured after the push, since the labels must be placed by the height of the font they
        // are drawn in.
        const float lineH = ImGui::GetTextLineHeight();
        auto label = [&](float centreX, const char* s) {
            dl->AddText(ImVec2(centreX - ImGui::CalcTextSize(s).x / 2.0f, barTop - lineH), text, s);
        };
        label(x0 + 0.5f * bw, "Throttle");
        label(x0 + 1.5f * bw + gap, "Cell");
        label(x0 + 2.0f * gap + 2.5f * bw, "Brake");
        const std::string state = stateText(v[14]);
        // Centre of the state box: half of its 0.25 width and half of its 0.045 height.
        const float cx = tsX + 0.125f * imgW, cy = tsY + 0.0225f * imgH;
        dl->AddText(ImVec2(cx - ImGui::CalcTextSize(state.c_str()).x / 2.0f, cy - lineH / 2.0f), text, state.c_str());
    }

    // The tables fill the margin beside the picture (a fifth of the width, more where the picture is narrower than
    // its area), and the value column is only as wide as its numbers: the names are not cut on a page of a
    // common size.
    const float margin = std::max(l.aW / 5.0f, P.x - O.x);
    const float rowHeight = ImGui::GetTextLineHeight() + 2.0f * ImGui::GetStyle().CellPadding.y + 1.0f;
    for (int k = 0; k < 3; ++k) {
        for (int side = 0; side < 2; ++side) {
            const float x = side == 0 ? O.x : O.x + l.aW - margin;
            // Rows start at 0, 0.42 and 0.84 of aH; with 700 that is 0, 294 and 588.
            ImGui::SetCursorScreenPos(ImVec2(x, O.y + static_cast<float>(k) * 2.1f * l.aH / 5.0f));
            // Gives 0, 1, 10, 11, 20 and 21, so no two tables of the panel share an ID. Child and
            // table may use the same text because the table's ID is formed inside the child.
            const std::string id = std::to_string(10 * k + side);
            // At least as tall as its rows, which a low page would otherwise cut.
            const Slice slice = tableSlices[k][side];
            const float height = std::max(l.aH / 6.5f, static_cast<float>(slice.count) * rowHeight + 2.0f);
            // ImGui wants EndChild() after every BeginChild(), whatever it returned, but
            // EndTable() only after a BeginTable() that returned true; hence the different places
            // of the two calls below.
            if (ImGui::BeginChild(id.c_str(), ImVec2(margin, height), 0, ImGuiWindowFlags_NoMouseInputs) &&
                ImGui::BeginTable(id.c_str(), 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
                ImGui::TableSetupColumn("signal", ImGuiTableColumnFlags_WidthStretch);
                ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed);
                for (int i = slice.first; i < slice.first + slice.count; ++i) {
                    const std::string& signal = dbcSignalNameTable_over[static_cast<size_t>(i)];
                    char value[32]; // "%0.2f" cut to 31 characters
                    std::snprintf(value, sizeof value, "%0.2f", static_cast<double>(reader.value(signal)));
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::TextUnformatted(signal.c_str());
                    ImGui::TableSetColumnIndex(1);
                    ImGui::TextUnformatted(value);
                }
                ImGui::EndTable();
            }
            ImGui::EndChild();
        }
    }
    endPanel();
}
