/*
 * Shows chosen signals as a grid of red and green marks for their state at the cursor, with a
 * picker to choose them. addEnabledFault() and removeFault() keep the containers in step:
 * storedFaults is what toJson() writes, enabledFaults what the grid walks, heldBack the names
 * stored but not drawn, and enabledSet the guard against duplicates. Dropping one cell on another
 * swaps the two names in both lists, so the new order is saved as well.
 */
#include "FaultWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"
#include "SimpleDataSignal.h"

#include <dbc/Signal.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {
const ImVec4 activeRed(255, 0, 0, 255); // components above 1 saturate: opaque pure red and green
const ImVec4 inactiveGreen(0, 255, 0, 255);
} // namespace

FaultWidget::FaultWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "fault";
    title = "Fault Page";
}

FaultWidget::~FaultWidget() = default;

void FaultWidget::toJson(void* json)
{
    Widget::toJson(json);
    // The cast is unchecked: `json` must point to an nlohmann::json. The list written is
    // storedFaults, so names held back from the grid survive a save.
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    entry["enabledFaults"] = nlohmann::json::array();
    for (const std::string& fault : storedFaults)
        entry["enabledFaults"].push_back(fault);
}

void FaultWidget::addEnabledFault(std::string fault)
{
    const bool known = controller && controller->getSimpleDataSignals().count(fault) != 0;
    // Must come before the duplicate test: a held-back name is in enabledSet too and would return
    // there without ever being shown. Once its signal exists it joins the end of the grid, while
    // its place in storedFaults stays.
    if (heldBack.count(fault)) {
        if (known) {
            heldBack.erase(fault);
            enabledFaults.push_back(std::move(fault));
        }
        return;
    }
    if (enabledSet.count(fault))
        return;
    enabledSet.insert(fault);
    storedFaults.push_back(fault);
    if (!known && unknownFaults >= kMaxUnknownFaults) {
        // Tested before the insert, so the notice can quote the name that was held back first.
        if (heldBack.empty())
            firstHeldBack = fault;
        heldBack.insert(std::move(fault));
        return;
    }
    if (!known)
        ++unknownFaults;
    enabledFaults.push_back(std::move(fault));
}

std::string FaultWidget::loadNotice() const
{
    if (heldBack.empty())
        return {};
    return "Fault Page " + std::to_string(widgetID) + ": " + std::to_string(heldBack.size()) +
           " fault names that no signal has are not shown, from \"" + firstHeldBack + "\" on (at most " +
           std::to_string(kMaxUnknownFaults) + " such names are shown). They are kept in the workspace file.";
}

void FaultWidget::onDeleteSignal(std::string signal) { removeFault(signal); }

// One erase per list is enough, as enabledSet admits a name once. `fault` must not refer to an
// element of either list: the erase would alter it before the sets are searched.
void FaultWidget::removeFault(const std::string& fault)
{
    for (std::vector<std::string>* list : {&enabledFaults, &storedFaults})
        if (const auto it = std::find(list->begin(), list->end(), fault); it != list->end())
            list->erase(it);
    enabledSet.erase(fault);
    heldBack.erase(fault);
}

bool FaultWidget::isInverted(const dbc::Signal* signal)
{
    return signal &&
           (signal->comment().find('~') != std::string::npos || signal->name().find("bError") != std::string::npos ||
            signal->name().find("bWarn") != std::string::npos);
}

// Plain signals are active at 0, inverted ones at anything else. NaN therefore counts as active
// when inverted and as inactive when not.
bool FaultWidget::isActive(float value, bool inverted)
{
    return inverted ? value != 0.0f : value == 0.0f; // NaN != 0 holds
}

// One column per started 400 pixels: 399 gives 1, 400 gives 2, 1000 gives 3. A negative or NaN
// width fails both comparisons and gives 1.
int FaultWidget::columnCount(float windowWidth)
{
    // Dear ImGui's tables hold at most 512 columns.
    const float c = std::trunc(windowWidth / 400.0f + 1.0f);
    return c >= 1.0f && c < 512.0f ? static_cast<int>(c) : c >= 512.0f ? 512 : 1;
}

// The two names trade places and the others stay put; nothing happens when either is missing or
// both are the same.
void FaultWidget::swapFaults(std::vector<std::string>& faults, const std::string& dropped, const std::string& target)
{
    const auto a = std::find(faults.begin(), faults.end(), dropped);
    const auto b = std::find(faults.begin(), faults.end(), target);
    if (a != faults.end() && b != faults.end() && a != b)
        std::iter_swap(a, b);
}

// The widget's id is part of the type, so a cell cannot be dropped on a fault page with another
// id.
std::string FaultWidget::payloadType() const { return "Fault_Source_DND" + std::to_string(widgetID); }

bool FaultWidget::payloadName(const ImGuiPayload* payload, std::string* name)
{
    if (!payload || !payload->Data || payload->DataSize <= 0)
        return false;
    const char* data = static_cast<const char*>(payload->Data);
    // The terminator must lie within DataSize; otherwise building the string could read past the
    // payload.
    const void* end = std::memchr(data, '\0', static_cast<size_t>(payload->DataSize));
    if (!end)
        return false;
    name->assign(data, static_cast<const char*>(end));
    return true;
}

// Uses the controller without a test; render() reaches it only when there is one.
bool FaultWidget::isFaultActive(const std::string& fault, const pages::CursorReader& cursor)
{
    bool inverted = false;
    auto& signals = controller->getSimpleDataSignals();
    if (const auto it = signals.find(fault); it != signals.end() && it->second)
        inverted = isInverted(it->second->getSignal());
    return isActive(cursor.value(fault), inverted);
}

std::vector<std::string> FaultWidget::pickerNames()
{
    std::vector<std::string> names;
    for (const auto& [signalName, signal] : controller->getSimpleDataSignals()) {
        const dbc::Signal* description = signal ? signal->getSignal() : nullptr;
        if (description && (showAll || description->bitSize() == 1) &&
            SimpleDataSignal::iCaseStringContains(signalName, faultSearch))
            names.push_back(signalName);
    }
    return names;
}

void FaultWidget::drawPicker()
{
    if (!ImGui::CollapsingHeader("Select Fault"))
        return;
    ImGui::InputText("Search", &faultSearch);
    ImGui::SameLine(0, -1);
    ImGui::Checkbox("ShowAll", &showAll);
    if (!ImGui::BeginTable("3Fault Selection", 2,
                           ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders, ImVec2(0, 0)))
        return;
    ImGui::TableSetupColumn("Name");
    ImGui::TableSetupColumn("Show Status");
    ImGui::TableHeadersRow();
    for (const std::string& signalName : pickerNames()) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(signalName.c_str());
        ImGui::TableSetColumnIndex(1);
        char label[64];
        std::snprintf(label, sizeof label, "##cb_%s", signalName.c_str());
        const bool wasEnabled = isShown(signalName);
        bool enabled = wasEnabled;
        if (ImGui::Checkbox(label, &enabled) && enabled != wasEnabled) {
            if (enabled)
                addEnabledFault(signalName);
            else
                removeFault(signalName);
        }
    }
    ImGui::EndTable();
}

bool FaultWidget::drawCell(const std::string& fault, bool active, int column, std::string* dropped)
{
    // Finds where the column ends in order to right-align name and mark. With columns 200 wide,
    // `right` is 188, 388 and 600 for columns 0, 1 and 2.
    float right = 0.0f;
    for (int m = 0; m <= column; ++m)
        right += ImGui::GetColumnWidth(m) - 12.0f + 12.0f * static_cast<float>(m);
    ImGui::SetCursorPosX(right - ImGui::CalcTextSize(fault.c_str()).x - 12.0f);
    ImGui::TextUnformatted(fault.c_str());
    ImGui::SameLine(0, -1);
    // NoDragDrop turns off the button's own colour payload, which would compete with the fault's
    // name below.
    ImGui::ColorButton(fault.c_str(), active ? activeRed : inactiveGreen,
                       ImGuiColorEditFlags_NoTooltip | ImGuiColorEditFlags_NoDragDrop, ImVec2(0, 0));
    const std::string type = payloadType();
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        // The extra byte carries the terminator that payloadName() looks for.
        ImGui::SetDragDropPayload(type.c_str(), fault.c_str(), fault.size() + 1, ImGuiCond_Always);
        ImGui::TextUnformatted(fault.c_str());
        ImGui::EndDragDropSource();
    }
    bool accepted = false;
    if (ImGui::BeginDragDropTarget()) {
        accepted = payloadName(ImGui::AcceptDragDropPayload(type.c_str()), dropped);
        ImGui::EndDragDropTarget();
    }
    return accepted;
}

void FaultWidget::drawGrid(const pages::CursorReader& cursor)
{
    const int columns = columnCount(ImGui::GetWindowSize().x);
    if (!ImGui::BeginTable("Fault Table", columns, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders, ImVec2(0, 0)))
        return;
    // A drop is applied after the last cell, so every cell of this frame is drawn once.
    std::string dropped, target;
    bool drop = false;
    for (size_t k = 0; k < enabledFaults.size(); ++k) {
        const std::string& fault = enabledFaults[k];
        const bool active = isFaultActive(fault, cursor);
        const int column = static_cast<int>(k % static_cast<size_t>(columns));
        if (column == 0)
            ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(column);
        // An inactive fault leaves its cell empty instead of closing the gap, so in alert mode
        // each fault keeps its place.
        if (alertMode && !active)
            continue;
        if (drawCell(fault, active, column, &dropped)) {
            drop = true;
            target = fault;
        }
    }
    ImGui::EndTable();
    if (drop) {
        // Swapped by name and not by index, since storedFaults may hold names the grid lacks and
        // the positions then differ.
        swapFaults(enabledFaults, dropped, target);
        swapFaults(storedFaults, dropped, target);
    }
    if (ImGui::BeginPopupContextItem(contextMenuId().c_str(), ImGuiPopupFlags_MouseButtonRight)) {
        ImGui::MenuItem("Alert Mode", nullptr, &alertMode, true);
        ImGui::EndPopup();
    }
}

void FaultWidget::render()
{
    const pages::CursorReader cursor(controller, gui);
    // beginPanel() stands first so that it runs even without a controller or gui, matching the
    // endPanel() below.
    if (beginPanel() && controller && gui) {
        drawPicker();
        drawGrid(cursor);
    }
    endPanel();
}
