/*
 * Turns the signal values at the shared cursor into a full-panel readout and draws it anew each
 * frame. render() first has readView() produce a View of finished strings and colours without
 * geometry, then places the shapes and after them the texts on the window's draw list, as
 * fractions of the panel's size. States reach their names through stateOf(), so the order of each
 * name table is the decoding, and the colour functions rely on that same order. The widget itself
 * keeps nothing from one frame to the next.
 */
#include "DashboardWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"

#include <fmt/format.h>

#include <regex>

namespace {

// The position is the value of "ModeTargetFB": 2 is ENDURANCE, 3 SKIDPAD, 4 ACCELERATION.
// readView() compares both the names and the index 3, so renaming or moving an entry also changes
// which cells appear.
const std::vector<std::string> modeNames = {
    "UNDEFINED",  "AUTOCROSS", "ENDURANCE",       "SKIDPAD",    "ACCELERATION", "TECH",       "DRIVERLESS",
    "INSPECTION", "EBS",       "ACCELERATION DV", "SKIDPAD DV", "AUTOCROSS DV", "TRACKDRIVE",
};
const std::vector<std::string> TSStateNames = {"UKN", "TS OFF", "PRE", "TS ON", "RTD"};
const std::vector<std::string> TVFaultNames = {"UKN",    "FULL",   "DIFF", "T4",    "ACC",    "RECO",
                                               "FULL V", "DIFF V", "T4 V", "ACC V", "RECO V", "TECH V"};
const std::vector<std::string> TCFaultNames = {"UKN", "TC ACT", "TC PASS", "TC OFF"};
const std::vector<std::string> AccRoutineNames = {"UKN", "IDLE", "READY", "GO"};
// The temperature block, cell by cell: the signal and its caption.
const std::vector<std::string> dbcBottomSignalName_dash = {"tH2O", "tBRAKE", "vMIN",  "pTRACT",
                                                           "tECU", "tIGBT",  "tCELL", "tMOT"};
// Paired by index with the signal names above: entry 5 captions "tIGBT" as "INV". Both lists must
// keep eight entries, the number render() and View::blockValues count on.
const std::vector<std::string> bottomSignals = {"H2O", "BRK", "V MIN", "P TRACT", "ECU", "INV", "CELL", "MOT"};

const ImVec4 accent(0.7f, 0.125f, 0.16f, 1.0f);
const ImVec4 modeNameColor(0.8f, 0.8f, 0.8f, 1.0f);
const ImVec4 sdcClosedColor(0.251f, 0.753f, 0.341f, 1.0f);
const ImVec4 yellow(1, 1, 0, 1), orange(1, 0.5f, 0, 1), red(1, 0, 0, 1), green(0, 1, 0, 1);

// Read at each call rather than stored, so a changed style shows in the next frame. It needs a
// current ImGui context, and through the colour functions so does readView().
ImVec4 textColor() { return ImGui::GetStyleColorVec4(ImGuiCol_Text); }

// The name a state selects in its table; out-of-table states (and values that are no integer at all) select
// entry 0.
int stateOf(float value, const std::vector<std::string>& table)
{
    return static_cast<int>(pages::tableIndex(value, table.size()));
}

} // namespace

const std::vector<std::string> DashboardWidget::tcTargetSignals = {"TCTargetFB", "TCTarget"};
const std::vector<std::string> DashboardWidget::tvTargetSignals = {"TVTargetFB", "TVTarget"};
const std::vector<std::string> DashboardWidget::yrdTargetSignals = {"YRDTargetFB", "YRDTarget"};
const std::vector<std::string> DashboardWidget::pwrTargetSignals = {"PowerTargetFB", "PowerTarget"};
const std::vector<std::string> DashboardWidget::trqTargetSignals = {"TorqueTargetFB", "TorqueTarget"};
const std::vector<std::string> DashboardWidget::tvFaultSignals = {"TVFaultMode", "TVFaultModeVCU"};
const std::vector<std::string> DashboardWidget::tcFaultSignals = {"TCFaultMode", "TCFaultModeVCU"};

// Leaves the controller and the gui null; readView() and the chamfered() helper of render() test
// for that before calling through them.
DashboardWidget::DashboardWidget() : Widget(nullptr, nullptr)
{
    widgetID = -1;
    name = "dashboard";
    title = "Dashboard";
}

DashboardWidget::DashboardWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "dashboard";
    title = "Dashboard";
}

DashboardWidget::~DashboardWidget() = default;

// The default covers 0 "UKN" and 2 "PRE", which keep the style's text colour.
ImVec4 DashboardWidget::getColorByTSState(int state)
{
    switch (state) {
    case 1: return green;
    case 3: return orange;
    case 4: return red;
    default: return textColor();
    }
}

// In TVFaultNames "FULL" stays neutral, "DIFF" is yellow and "T4" orange; whatever lies from 4 up
// is red, including the names that end in "V".
ImVec4 DashboardWidget::getColorByTVFault(int state)
{
    if (state == 0 || state == 1)
        return textColor();
    if (state == 2)
        return yellow;
    if (state == 3)
        return orange;
    return red;
}

// "TC PASS" (2) is yellow and "TC OFF" (3) red; "UKN" and "TC ACT" stay neutral.
ImVec4 DashboardWidget::getColorByTCFault(int state)
{
    if (state == 0 || state == 1)
        return textColor();
    if (state == 2)
        return yellow;
    return red;
}

ImVec4 DashboardWidget::getColorByConventionValue(int code)
{
    if (code == 1)
        return yellow;
    if (code == 2)
        return red;
    return ImVec4(0.45f, 0.45f, 0.45f, 1.0f);
}

// The arguments are ignored: the text keeps the style's colour whatever the code.
ImVec4 DashboardWidget::getTextColorByConventionValue(int, bool) { return textColor(); }

ImVec4 DashboardWidget::getTextColorByTVConventionValue(int) { return textColor(); }

std::string DashboardWidget::sdcNodeText(const std::string& nodeName)
{
    // Built once, since compiling a regex on each frame would be costly. The search is not
    // anchored and the captured part ends at the first character that is no letter:
    // "SDC_Front_Left2" gives "Left".
    static const std::regex pattern("SDC_[A-Za-z]+_([A-Za-z]+)");
    std::smatch match;
    if (std::regex_search(nodeName, match, pattern))
        return match[1].str();
    return nodeName;
}

// Width: a third of the column must hold the nine underscores with a 1.3 margin. Height: 95 % of
// the window is split into 15 lines with the same margin. The smaller wins, so the text fits both
// ways. With a column of 260, tw 100, a window 900 high and th 20, the candidates are 2.0 and 57 /
// 26 = 2.19, so the scale is 2.0.
float DashboardWidget::fontScale(float columnWidth, float windowHeight, float tw, float th)
{
    float sW = columnWidth / (1.3f * tw);
    float sH = (0.95f * windowHeight / 15.0f) / (1.3f * th);
    // NaN fails the test too, so it never reaches a font push.
    if (!(sW > 0.0f))
        sW = 1.0f;
    if (!(sH > 0.0f))
        sH = 1.0f;
    return std::min(sW, sH);
}

DashboardWidget::View DashboardWidget::readView(const pages::CursorReader& reader, KelmController* controller)
{
    View v;
    const int mode = stateOf(reader.value("ModeTargetFB"), modeNames);
    v.modeName = modeNames[static_cast<size_t>(mode)];
    v.acceleration = v.modeName == "ACCELERATION";
    v.endurance = v.modeName == "ENDURANCE";
    const bool skidpad = v.modeName == "SKIDPAD";

    const int ts = stateOf(reader.value("VCU_TS_State"), TSStateNames);
    const int tv = stateOf(reader.fallbackValue(tvFaultSignals), TVFaultNames);
    const int tc = stateOf(reader.fallbackValue(tcFaultSignals), TCFaultNames);
    const int routine = stateOf(reader.value("AccelerationRoutineFB"), AccRoutineNames);
    v.tsText = TSStateNames[static_cast<size_t>(ts)];
    v.tvText = TVFaultNames[static_cast<size_t>(tv)];
    v.tcText = TCFaultNames[static_cast<size_t>(tc)];
    v.routineText = AccRoutineNames[static_cast<size_t>(routine)];
    v.tsColor = getColorByTSState(ts);
    v.tvColor = getColorByTVFault(tv);
    v.tcColor = getColorByTCFault(tc);

    // The circuit is open at the first node (in name order) whose raw value is 0.
    v.sdcText = "SDC";
    // Only the first open node is shown, hence the break. With no controller or no nodes the text
    // stays "SDC", which render() takes as the closed state when it picks the colour.
    if (controller) {
        for (const auto& node : controller->getSDCNodes())
            if (reader.point(node.first).raw == 0) {
                v.sdcText = sdcNodeText(node.first);
                break;
            }
    }

    auto number = [&](const std::string& signal) { return pages::integerText(reader.value(signal)); };
    auto fallback = [&](const std::vector<std::string>& list) {
        return pages::integerText(reader.fallbackValue(list));
    };
    const float soc = reader.value("perSOC");
    v.targets[0] = {"TC", fallback(tcTargetSignals)};
    v.targets[1] = {"SOC", pages::integerText(soc)};
    // "SC" follows the mode index, the other columns the mode name; both mean the same mode here.
    v.targets[2] = mode == 3 ? Cell{"SC", number("SCTargetFB")} : Cell{"TV", fallback(tvTargetSignals)};
    if (v.acceleration)
        v.secondTargets = {Cell{"MU", number("MUTargetFB")}, Cell{"ACC", number("AccTargetFB")},
                           Cell{"EXP", number("ExpTargetFB")}};
    else if (skidpad)
        v.secondTargets = {Cell{"SKID", number("SkidTargetFB")}, Cell{"YRD", fallback(yrdTargetSignals)},
                           Cell{"PWR", fallback(pwrTargetSignals)}};
    else
        v.secondTargets = {Cell{"TRQ", fallback(trqTargetSignals)}, Cell{"YRD", fallback(yrdTargetSignals)},
                           Cell{"PWR", fallback(pwrTargetSignals)}};
    // In "ENDURANCE" the charge leaves the middle cell of the first row and becomes the lower of
    // two lines, under the energy. render() skips the ordinary drawing of that cell, so its empty
    // strings are mere placeholders.
    if (v.endurance) {
        v.targets[1] = {"", ""};
        v.energyText = fmt::format("{:.2f} %", reader.value("E22km"));
        v.chargeText = pages::integerText(soc) + " %";
    }
    // The loop is bounded by the array, not by the name list, so a list with fewer than eight
    // names would be read past its end.
    for (size_t i = 0; i < v.blockValues.size(); ++i)
        v.blockValues[i] = number(dbcBottomSignalName_dash[i]);
    return v;
}

namespace {

// Text placement on the draw list in the font pushed by the caller.
void textCentred(ImDrawList* dl, ImVec2 centre, ImU32 color, const std::string& text)
{
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    dl->AddText(ImVec2(centre.x - size.x / 2, centre.y - size.y / 2), color, text.c_str());
}

// Centres sideways only; `top` is the upper edge of the text, so captions of one row line up
// whatever their height.
void textTop(ImDrawList* dl, float x, float top, ImU32 color, const std::string& text)
{
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    dl->AddText(ImVec2(x - size.x / 2, top), color, text.c_str());
}

} // namespace

void DashboardWidget::render()
{
    // endPanel() is called on this path too: it pairs with beginPanel() whatever that returned.
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const pages::CursorReader reader(controller, gui);
    const View v = readView(reader, controller);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 winSize = ImGui::GetWindowSize();
    const ImVec2 winPos = ImGui::GetWindowPos();
    const float x0 = origin.x, y0 = origin.y;
    const float W = winSize.x - 15.0f;
    // Takes off what lies above the content's start, such as a title bar, and 8 pixels at the
    // bottom. A window of 815 by 608 whose content starts 30 below its top gives W = 800, H = 570
    // and the gap unit p = 10.
    const float H = winSize.y - (y0 - winPos.y) - 8.0f;
    const float p = 0.0125f * W;

    // Measured before any font is pushed, so the scale refers to the panel's current font. The
    // factors at the pushes below (0.65 to 2.3) multiply it.
    const float s = fontScale(ImGui::GetColumnWidth(-1) / 3.0f, winSize.y, ImGui::CalcTextSize("_________").x,
                              ImGui::CalcTextSize("|").y);

    const ImU32 accentU = ImGui::GetColorU32(accent);
    const ImU32 frameU = ImGui::GetColorU32(pages::colorLayoutOf(gui) == DARK ? ImVec4(0.8f, 0.8f, 0.8f, 1.0f)
                                                                              : ImVec4(0.2f, 0.2f, 0.2f, 1.0f));
    const ImU32 textU = ImGui::GetColorU32(textColor());
    const ImU32 sdcU = ImGui::GetColorU32(v.sdcText == "SDC" ? sdcClosedColor : accent);
    const float thick = 2.0f;

    // Three slots of 0.308 W with 2p between them. For W = 800 and p = 10 they span 10 to 256.4,
    // 276.4 to 522.8 and 542.8 to 789.2, counted from x0.
    const float slotL[3] = {x0 + p, x0 + 3 * p + 0.308f * W, x0 + 5 * p + 0.616f * W};
    const float slotR[3] = {x0 + p + 0.308f * W, x0 + 3 * p + 0.616f * W, x0 + 5 * p + 0.924f * W};
    const float colX[3] = {x0 + W / 6, x0 + W / 2, x0 + 5 * W / 6};
    ImVec2 pts[7];
    // Fills the shared `pts`, so each shape has to be drawn before the next call overwrites it.
    // Without a gui it returns false and the shape is left out, rather than drawn from points
    // nobody set.
    auto chamfered = [&](bool reverse, float divisor, ImVec2 min, ImVec2 max) {
        if (!gui)
            return false;
        if (reverse)
            gui->clipRectangleReverse(pts, 7, divisor, min, max);
        else
            gui->clipRectangle(pts, 7, divisor, min, max);
        return true;
    };

    // Shapes.
    if (chamfered(false, 4, ImVec2(x0 + p, y0 + p), ImVec2(x0 + 0.9875f * W, y0 + p + 0.06875f * H))) {
        dl->AddConvexPolyFilled(pts, 7, ImGui::GetColorU32(ImVec4(accent.x, accent.y, accent.z, 0.75f)));
        dl->AddPolyline(pts, 7, accentU, ImDrawFlags_None, thick);
    }
    // The bands stack downwards: each starts at the summed height fractions of those above it plus
    // an odd number of gaps (p, 3p, 5p and so on to 11p), which leaves 2p between neighbours. With
    // H = 570 and p = 10 the status band runs from 69.2 to 139.0 below y0. Changing one band's
    // height means shifting the fractions of all bands below, in the shapes and in the texts.
    const float statusTop = y0 + 0.06875f * H + 3 * p, statusBottom = y0 + 0.19125f * H + 3 * p;
    if (v.acceleration) {
        // In "ACCELERATION" one wide box takes the place of the first two slots to make room for
        // the routine; its right edge equals slotR[1].
        dl->AddRect(ImVec2(x0 + p, statusTop), ImVec2(x0 + 3 * p + 0.616f * W, statusBottom), frameU, 2.0f, 0, thick);
        dl->AddRect(ImVec2(slotL[2], statusTop), ImVec2(slotR[2], statusBottom), frameU, 2.0f, 0, thick);
    } else {
        for (int c = 0; c < 3; ++c)
            dl->AddRect(ImVec2(slotL[c], statusTop), ImVec2(slotR[c], statusBottom), frameU, 2.0f, 0, thick);
    }
    for (int c = 0; c < 3; ++c) {
        if (chamfered(true, 7, ImVec2(slotL[c], y0 + 0.19125f * H + 5 * p),
                      ImVec2(slotR[c], y0 + 0.36375f * H + 5 * p)))
            dl->AddPolyline(pts, 7, accentU, ImDrawFlags_None, thick);
        // The divider lies at 0.2775 H, halfway between the cell's 0.19125 and 0.36375, and stops
        // 3p short of either side.
        if (c == 1 && v.endurance)
            dl->AddLine(ImVec2(x0 + 6 * p + 0.308f * W, y0 + 0.2775f * H + 5 * p),
                        ImVec2(x0 + 0.616f * W, y0 + 0.2775f * H + 5 * p), accentU, thick);
    }
    for (int c = 0; c < 3; ++c)
        if (chamfered(true, 7, ImVec2(slotL[c], y0 + 0.36375f * H + 7 * p),
                      ImVec2(slotR[c], y0 + 0.53625f * H + 7 * p)))
            dl->AddPolyline(pts, 7, accentU, ImDrawFlags_None, thick);
    if (chamfered(false, 4, ImVec2(x0 + p, y0 + 0.53625f * H + 9 * p),
                  ImVec2(x0 + 0.9875f * W, y0 + 0.59875f * H + 9 * p)))
        dl->AddPolyline(pts, 7, sdcU, ImDrawFlags_None, thick);
    // The last band has no height of its own: it takes what is left down to one gap above the
    // bottom.
    dl->AddRect(ImVec2(x0 + p, y0 + 0.59875f * H + 11 * p), ImVec2(x0 + 0.9875f * W, y0 + H - p), frameU, 2.0f, 0,
                thick);

    // Texts.
    using pages::FontPush;
    {
        FontPush f(gui, 1.3f * s, FontPush::Bold);
        // 0.034375 is half of the title band's 0.06875. The other centred texts use midpoints in
        // the same way, 0.5675 for the circuit's band and 0.13 for the status band.
        textCentred(dl, ImVec2(x0 + W / 2, y0 + p + 0.034375f * H), ImGui::GetColorU32(modeNameColor), v.modeName);
    }
    {
        FontPush f(gui, s);
        textTop(dl, x0 + W / 2, y0 + 0.59875f * H + 12 * p, textU, "TEMPERATURES");
    }
    for (int i = 0; i < 8; ++i) {
        // Four cells to a row: cell 5 is column 1 of the second row, so its middle is at 0.375 W
        // and it sits 0.13 H lower than cell 1.
        const int c = i % 4, r = i / 4;
        const float x = x0 + (c + 0.5f) * 0.25f * W;
        {
            FontPush f(gui, 0.65f * s);
            textTop(dl, x, y0 + 0.735f * H + 11 * p + r * 0.13f * H, textU, bottomSignals[static_cast<size_t>(i)]);
        }
        // The block above ends the caption's FontPush before this one starts, so only one is alive
        // at a time.
        FontPush f(gui, 1.5f * s, FontPush::Bold);
        textTop(dl, x, y0 + 0.66f * H + 11 * p + r * 0.13f * H, textU, v.blockValues[static_cast<size_t>(i)]);
    }
    {
        FontPush f(gui, s);
        textCentred(dl, ImVec2(x0 + W / 2, y0 + 0.5675f * H + 9 * p), sdcU, v.sdcText);
    }
    const float statusY = y0 + 0.13f * H + 3 * p;
    if (v.acceleration) {
        {
            FontPush f(gui, 2.0f * s);
            // W / 3 is the middle of the wide box: half of 4p + 0.616 W is 0.333 W, as p is 0.0125
            // W.
            textCentred(dl, ImVec2(x0 + W / 3, statusY), textU, v.routineText);
        }
        FontPush f(gui, s);
        textCentred(dl, ImVec2(colX[2], statusY), ImGui::GetColorU32(v.tcColor), v.tcText);
    } else {
        FontPush f(gui, s);
        textCentred(dl, ImVec2(colX[1], statusY), ImGui::GetColorU32(v.tsColor), v.tsText);
        textCentred(dl, ImVec2(colX[2], statusY), ImGui::GetColorU32(v.tvColor), v.tvText);
        textCentred(dl, ImVec2(colX[0], statusY), ImGui::GetColorU32(v.tcColor), v.tcText);
    }
    // The two endurance lines use fixed heights inside the first row's cell and ignore `labelTop`
    // and `valueY`, so the flag suits the first row only.
    auto row = [&](const std::array<Cell, 3>& cells, float labelTop, float valueY, bool enduranceMiddle) {
        for (int c = 0; c < 3; ++c) {
            if (enduranceMiddle && c == 1) {
                FontPush f(gui, s);
                textCentred(dl, ImVec2(x0 + W / 2, y0 + 0.23425f * H + 5 * p), textU, v.energyText);
                textCentred(dl, ImVec2(x0 + W / 2, y0 + 0.32125f * H + 5 * p), textU, v.chargeText);
                continue;
            }
            {
                FontPush f(gui, s);
                textTop(dl, colX[c], labelTop, textU, cells[static_cast<size_t>(c)].label);
            }
            FontPush f(gui, 2.3f * s, FontPush::Bold);
            textCentred(dl, ImVec2(colX[c], valueY), textU, cells[static_cast<size_t>(c)].value);
        }
    };
    // Both rows keep the same offsets from their frames: the caption 0.4p below the top edge, the
    // value's centre 0.1 H + 2p below it.
    row(v.targets, y0 + 0.19125f * H + 5.4f * p, y0 + 0.29125f * H + 7 * p, v.endurance);
    row(v.secondTargets, y0 + 0.36375f * H + 7.4f * p, y0 + 0.46375f * H + 9 * p, false);
    endPanel();
}
