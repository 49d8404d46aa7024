/*
 * Lists stored signals with their values at the cursor, narrowed by two search boxes that work
 * through ImGui edit callbacks. The identifier box fills a set of matching signals, and
 * buildRows() keeps the entries of the signal list found in that set. The lists hold plain
 * pointers into the controller's signal table, so deleted signals are dropped before the pointers
 * are read, using the table's change counter to skip the work when nothing changed. The search
 * records must point at this page before the boxes are drawn, since the callbacks find it through
 * them.
 */
#include "CurrentDataWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"
#include "SimpleDataSignal.h"

#include <dbc/Message.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <regex>

namespace {
// Name search results that came from the approximate fallback tint the box.
const ImVec4 APPROXIMATE_TINT(0.10f, 0.15f, 0.75f, 0.32f);
} // namespace

CurrentDataWidget::CurrentDataWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "currentData";
    title = "Current Data";
    initializeSignalToShow();
}

CurrentDataWidget::~CurrentDataWidget() = default;

// The untyped pointer must refer to an nlohmann::json object; the setting goes under the page's
// name and widget ID.
void CurrentDataWidget::toJson(void* json)
{
    Widget::toJson(json);
    (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)]["isHex"] = isHex;
}

void CurrentDataWidget::initializeSignalToShow()
{
    signalsToShow.clear();
    if (!controller)
        return;
    const auto& table = controller->getSimpleDataSignals();
    signalsToShow.reserve(table.size());
    for (const auto& entry : table)
        signalsToShow.push_back(entry.second);
    // Remembers the state the list was built from, so dropDeletedSignals() has nothing to do until
    // the table changes again.
    seenTableChanges = table.changes();
}

void CurrentDataWidget::clearSignalsToShow() { signalsToShow.clear(); }

// A name that is not in the table is ignored.
void CurrentDataWidget::addSignalToShow(std::string signal)
{
    if (!controller)
        return;
    const auto& table = controller->getSimpleDataSignals();
    const auto it = table.find(signal);
    if (it != table.end())
        signalsToShow.push_back(it->second);
}

std::set<std::string> CurrentDataWidget::getSignalToShow()
{
    // Has to come first, because the loop reads names through the stored pointers.
    dropDeletedSignals();
    std::set<std::string> names;
    for (SimpleDataSignal* s : signalsToShow)
        names.insert(s->getName());
    return names;
}

// The name is not needed: the change counter shows that the table differs, and the pointers are
// then compared with it.
void CurrentDataWidget::onDeleteSignal(std::string) { dropDeletedSignals(); }

// Only removes entries; a signal added to the table since the list was built is not put in here.
void CurrentDataWidget::dropDeletedSignals()
{
    if (!controller)
        return;
    const auto& table = controller->getSimpleDataSignals();
    if (table.changes() == seenTableChanges)
        return;
    seenTableChanges = table.changes();
    // Membership is decided by address alone, so a pointer to a deleted signal is compared without
    // being followed.
    std::unordered_set<SimpleDataSignal*> alive;
    alive.reserve(table.size());
    for (const auto& entry : table)
        alive.insert(entry.second);
    std::erase_if(signalsToShow, [&](SimpleDataSignal* s) { return !alive.count(s); });
    std::erase_if(canIdMatches, [&](SimpleDataSignal* s) { return !alive.count(s); });
    // The last frame's rows may hold them too; they are rebuilt before the next use.
    rows.clear();
}

int CurrentDataWidget::onEditCallback(ImGuiInputTextCallbackData* data)
{
    auto* record = data ? static_cast<SearchRecord*>(data->UserData) : nullptr;
    auto* page = record ? dynamic_cast<CurrentDataWidget*>(record->target) : nullptr;
    if (!page)
        return 0;
    // Cleared before the text is read, so an empty or unreadable entry leaves no matches from the
    // previous text.
    page->canIdMatches.clear();
    if (!data->Buf || data->BufTextLen == 0 || !record->controller)
        return 0;
    // strtoull in base 16: leading blanks, a sign and "0x" are taken, reading stops at the first non-digit.
    const std::string text(data->Buf, static_cast<size_t>(data->BufTextLen));
    char* end = nullptr;
    // strtoull() reports overflow through errno but does not reset it on success, so an older
    // ERANGE would reject a good number.
    errno = 0;
    // "1A3" gives 0x1A3, that is 419, and "12G" gives 0x12, that is 18.
    const unsigned long long id = std::strtoull(text.c_str(), &end, 16);
    // The first test catches text with no leading number, the second a number too large for the
    // type.
    if (end == text.c_str() || errno == ERANGE)
        return 0;
    // A signal whose parent message is absent or has no description cannot match.
    for (const auto& [signalName, signal] : record->controller->getSimpleDataSignals()) {
        const DataMessage* parent = signal->getParentMessage();
        if (parent && parent->getMessage() && parent->getMessage()->id() == id)
            page->canIdMatches.insert(signal);
    }
    return 0;
}

std::string CurrentDataWidget::shortAcquisitionName(const std::string& acquisition)
{
    // Built once, as compiling a regex is costly. The match must reach the end of the name, so the
    // last character outside the set decides where it starts: "logs/a-b" gives "b".
    static const std::regex ending("([a-zA-Z\\d._]+)$", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (std::regex_search(acquisition, match, ending))
        return match[1].str();
    return acquisition;
}

CurrentDataWidget::Cells CurrentDataWidget::rowCells(SimpleDataSignal* signal, const std::string& acquisition,
                                                     const DataPoint& point, bool multi)
{
    Cells cells;
    if (multi) {
        // Short names are cached per acquisition, so the regex does not run again for each visible
        // row in each frame.
        auto found = shortNames.find(acquisition);
        if (found == shortNames.end())
            found = shortNames.emplace(acquisition, shortAcquisitionName(acquisition)).first;
        cells[0] = signal->getName() + " [" + found->second + "]";
    } else {
        cells[0] = signal->getName();
    }
    // Bus -1 (no DBC file) shows as its 32-bit pattern, 0xFFFFFFFF.
    cells[1] = fmt::format("0x{:X}", static_cast<uint32_t>(signal->getDBNO()));
    cells[2] = fmt::format("0x{:X}", signal->getId());
    // A raw value of 255 shows as "0x000000FF" or "255".
    cells[3] = isHex ? fmt::format("0x{:08X}", point.raw) : fmt::format("{}", point.raw);
    if (controller)
        cells[4] = controller->getSignalConvertedString(signal->getName(), point.value, point.raw);
    cells[5] = signal->getUnit();
    return cells;
}

void CurrentDataWidget::buildRows()
{
    rows.clear();
    // The test is on the text, not on the match set: an empty set can also mean that the typed
    // identifier matches nothing, and then no rows are shown.
    if (canIdFilter.empty()) {
        rows = signalsToShow;
        return;
    }
    for (SimpleDataSignal* s : signalsToShow)
        if (canIdMatches.count(s))
            rows.push_back(s);
}

void CurrentDataWidget::render()
{
    const int acquisitions = controller ? static_cast<int>(controller->getLoadedAcquisitions().size()) : 0;
    const std::string table = tableId();
    if (!beginPanel()) {
        endPanel();
        return;
    }
    dropDeletedSignals();
    nameSearchData.controller = controller;
    nameSearchData.target = this;
    canIdSearchData.controller = controller;
    canIdSearchData.target = this;

    // Read once, because the callback inside the text box may change the flag, and the style push
    // and pop must still balance.
    const bool tinted = nameSearchData.approximate;
    if (tinted)
        ImGui::PushStyleColor(ImGuiCol_FrameBg, APPROXIMATE_TINT);
    ImGui::InputTextWithHint(nameBoxId().c_str(), "Search Name", &nameSearch, ImGuiInputTextFlags_CallbackEdit,
                             Widget::onEditCallback, &nameSearchData);
    if (tinted)
        ImGui::PopStyleColor();
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint(canIdBoxId().c_str(), "CAN MSG ID Hex", &canIdFilter, ImGuiInputTextFlags_CallbackEdit,
                             CurrentDataWidget::onEditCallback, &canIdSearchData);

    // Comes after both boxes, so an edit made in this frame already shapes the rows drawn below.
    buildRows();
    // Each signal gets the same number of slots, which lets a flat row index be split by division.
    // With 2 acquisitions there are 3 slots, so index 7 is slot 1 of signal 2, counting from 0.
    // The added one also keeps the divisor above zero when nothing is loaded.
    const int perSignal = acquisitions + 1;
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
    if (ImGui::BeginTable(table.c_str(), 6, flags, ImVec2(0, 0))) {
        for (const char* column : {"Name", "CAN number", "CAN ID", "RAW", "Converted", "Unit"})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();

        // Every row of the frame is read at one cursor.
        const pages::CursorReader cursor(controller, gui);
        const float x = cursor.x();
        const std::string& index = cursor.index();
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows.size()) * perSignal, -1.0f);
        SimpleDataSignal* previous = nullptr;
        while (clipper.Step()) {
            for (int k = clipper.DisplayStart; k < clipper.DisplayEnd; ++k) {
                SimpleDataSignal* signal = rows[static_cast<size_t>(k / perSignal)];
                const size_t j = static_cast<size_t>(k % perSignal);
                // Slots of one signal follow each other, so its points are read once and reused
                // for the rest of them.
                if (signal != previous) {
                    rowPoints = controller ? controller->getDataPointsAt(signal->getName(), x, index)
                                           : std::unordered_map<std::string, DataPoint>{};
                    previous = signal;
                }
                ImGui::TableNextRow();
                // The slot is still drawn, because the clipper was promised a fixed number of rows
                // per signal.
                if (j >= rowPoints.size()) {
                    // A row past the signal's own points (no buffer in that many acquisitions): its name only.
                    ImGui::TableNextColumn();
                    ImGui::TextDisabled("%s", signal->getName().c_str());
                    continue;
                }
                // The map has no index access, so the iterator walks j steps. The order holds
                // between the slots because the map is replaced only when the signal changes.
                const auto entry = std::next(rowPoints.begin(), static_cast<std::ptrdiff_t>(j));
                const Cells cells = rowCells(signal, entry->first, entry->second, rowPoints.size() > 1);
                for (size_t c = 0; c < cells.size(); ++c) {
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(cells[c].c_str());
                    // The popup attaches to the item just drawn, so this must directly follow the
                    // RAW cell's text. That text has no ID of its own, hence the explicit one. The
                    // choice applies to the whole page.
                    if (c == 3 &&
                        ImGui::BeginPopupContextItem(signal->getName().c_str(), ImGuiPopupFlags_MouseButtonRight)) {
                        if (ImGui::MenuItem("Hex", nullptr, isHex, true))
                            isHex = !isHex;
                        ImGui::EndPopup();
                    }
                }
            }
        }
        clipper.End();
        ImGui::EndTable();
    }
    endPanel();
}
