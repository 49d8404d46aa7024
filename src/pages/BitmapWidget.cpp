/*
 * Decodes the word under the shared cursor into coloured rows. Each drawn frame rebuilds the list
 * of bitmap signals, takes the keys, lets the chooser change the selection and then draws the
 * rows, so a new choice shows at once. The decoding in rows needs no window: it pairs each bit
 * with a value description and settles whether its state is good. The trim only affects which of
 * these rows are drawn and how they share the height.
 */
#include "BitmapWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"
#include "SimpleDataSignal.h"

#include <dbc/Signal.h>
#include <fmt/format.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {
const ImVec4 goodText(0, 0, 0, 1);
const ImVec4 badText(1, 1, 1, 1);
const ImVec4 goodRow(0, 255, 0, 255); // components above 1 saturate: opaque pure green and red
const ImVec4 badRow(255, 0, 0, 255);
} // namespace

BitmapWidget::BitmapWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "bitmap";
    title = "Bitmap";
}

BitmapWidget::~BitmapWidget() = default;

void BitmapWidget::toJson(void* json)
{
    Widget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    entry["trimBitmap"] = trimBitmap;
    entry["selectedBitmap"] = selectedBitmap;
}

uint64_t BitmapWidget::keyValue(const std::string& dbcName, uint32_t i)
{
    // Bit 3 looks for the value 3 in "VCU_FaultWord" and for 8 in other signals.
    return dbcName == "VCU_FaultWord" ? i : uint64_t{1} << (i % 32);
}

std::vector<BitmapWidget::Row> BitmapWidget::rows(const dbc::Signal& signal, uint32_t raw)
{
    const std::string& dbcName = signal.name();
    const bool faultWord = dbcName.find("Reason") != std::string::npos || dbcName.find("Fault") != std::string::npos;
    std::vector<Row> result(signal.bitSize());
    for (uint32_t i = 0; i < signal.bitSize(); ++i) {
        Row& row = result[i];
        const int64_t key = static_cast<int64_t>(keyValue(dbcName, i));
        for (const dbc::ValueDescription& vd : signal.valueDescriptions()) {
            // The first description with the key wins; later ones with the same value are not
            // looked at.
            if (vd.value != key)
                continue;
            row.described = true;
            row.activeLow = !vd.description.empty() && vd.description[0] == '!';
            row.label = row.activeLow ? vd.description.substr(1) : vd.description;
            break;
        }
        bool state = false;
        if (row.described) {
            // The test of i has to come first, as shifting a 32-bit value by 32 or more is
            // undefined.
            row.bit = i < 32 && ((raw >> i) & 1u) != 0;
            state = row.bit != row.activeLow;
        }
        // In a status word a set bit described as "Ready" has state true and is good. In a fault
        // word a set bit is bad, unless its description starts with "!": then set gives state
        // false, which is good. A bit without a description keeps state false, so it is good in a
        // fault word and bad elsewhere.
        row.good = state != faultWord;
    }
    return result;
}

unsigned BitmapWidget::trimmedRowCount(const dbc::Signal& signal)
{
    uint16_t n = 0;
    for (const dbc::ValueDescription& vd : signal.valueDescriptions())
        if (!vd.description.empty() && vd.description != "none")
            ++n;
    return n;
}

// RouteAlways delivers the chord whichever window has the focus, so the focus test is what limits
// the toggle to this page.
void BitmapWidget::handleKeys()
{
    // Once per press, like the shell's own Shift+B, which answers the same press.
    if (ImGui::Shortcut(ImGuiMod_Shift | ImGuiKey_B, 0, ImGuiInputFlags_RouteAlways) &&
        ImGui::IsKeyPressed(ImGuiKey_B, false) && ImGui::IsWindowFocused())
        trimBitmap = !trimBitmap;
    // Asked anew on each drawn frame, so the detail goes away when the key is released or the
    // mouse leaves.
    showBitDetail = ImGui::IsKeyDown(ImGuiKey_LeftCtrl) && ImGui::IsWindowHovered();
}

void BitmapWidget::drawChooser()
{
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (!ImGui::BeginCombo("##combo", selectedBitmap.c_str()))
        return;
    std::sort(bitmapSignals.begin(), bitmapSignals.end());
    for (const std::string& signal : bitmapSignals) {
        const bool selected = signal == selectedBitmap;
        if (ImGui::Selectable(signal.c_str(), selected, 0, ImVec2(0, 0)))
            selectedBitmap = signal;
        if (selected)
            ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
}

void BitmapWidget::drawRows(const pages::CursorReader& cursor)
{
    auto& signals = controller->getSimpleDataSignals();
    const auto found = signals.find(selectedBitmap);
    // The selection can also come from setSelectedBitmap and may name a signal that is not there,
    // so the lookup is checked before found is used.
    if (bitmapSignals.empty() || selectedBitmap.empty() || found == signals.end())
        return;
    if (!ImGui::BeginTable("Bitmap", 1, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders, ImVec2(0, 0)))
        return;
    ImGui::TableSetupColumn("monoBitmapColumn",
                            ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_PreferSortAscending, -1.0f);
    const dbc::Signal* signal = found->second ? found->second->getSignal() : nullptr;
    if (signal) {
        const ImVec2 window = ImGui::GetWindowSize();
        const float below = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y + 8.0f;
        const unsigned n = trimBitmap ? trimmedRowCount(*signal) : signal->bitSize();
        // With a window 600 high, below at 100 and 10 rows, each row gets 50. If the trim leaves n
        // at 0 the result is no usable height, but then each label is empty or "none" and no row
        // is drawn.
        const float h = (window.y - below) / static_cast<float>(n);
        // Rows without a description read nothing, so the value is read only when one row has a description.
        uint32_t raw = 0;
        if (!signal->valueDescriptions().empty())
            raw = cursor.point(selectedBitmap).raw;
        for (const Row& row : rows(*signal, raw)) {
            if (trimBitmap && trimmed(row))
                continue;
            ImGui::TableNextRow(0, h);
            ImGui::PushStyleColor(ImGuiCol_Text, row.good ? goodText : badText);
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(row.good ? goodRow : badRow), -1);
            ImGui::TableSetColumnIndex(0);
            const std::string text = showBitDetail ? fmt::format("{}: {}", row.label, row.bit ? 1 : 0) : row.label;
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            ImGui::SetCursorPosX((window.x - size.x) * 0.5f);
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (h - size.y) * 0.5f);
            // A row without a label, seen only with the trim off, prints 1 for good and 0 for bad,
            // which is not the raw bit.
            if (!row.label.empty())
                ImGui::TextUnformatted(text.c_str());
            else
                ImGui::Text("%d", row.good ? 1 : 0);
            ImGui::PopStyleColor();
        }
    }
    ImGui::EndTable();
}

void BitmapWidget::render()
{
    const pages::CursorReader cursor(controller, gui);
    if (beginPanel() && controller && gui) {
        bitmapSignals.clear();
        for (const auto& [signalName, signal] : controller->getSimpleDataSignals())
            if (signal && signal->getIsBitmap())
                bitmapSignals.push_back(signalName);
        // Runs after beginPanel because the focus and hover tests ask about the current ImGui
        // window.
        handleKeys();
        drawChooser();
        drawRows(cursor);
    }
    endPanel();
}
