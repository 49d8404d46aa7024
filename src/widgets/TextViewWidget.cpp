/*
 * Shows the panel's signals as table rows whose values are fetched again on every frame. render
 * picks the acquisition and calls drawRow for each signal; drawRow fetches the sample and gives
 * each of its three cells a menu through cellMenu. A "Delete" travels back up as a return value,
 * so the erasing happens in render, which owns the loop. isHex is the one display switch shared by
 * all rows, and toJson saves it.
 */
#include <imgui_internal.h>

#include "TextViewWidget.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <dbc/Signal.h>
#include <nlohmann/json.hpp>

#include <cstdio>

TextViewWidget::TextViewWidget(KelmController* controller, KelmGUI* gui) : QuickAddWidget(controller, gui)
{
    // name is the key under which toJson files the panel's settings, while title becomes the
    // visible part of the window label.
    name = "textView";
    title = "Text View";
}

TextViewWidget::~TextViewWidget() = default;

void TextViewWidget::toJson(void* json)
{
    QuickAddWidget::toJson(json);
    (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)]["isHex"] = isHex;
}

std::string TextViewWidget::rawText(uint32_t raw, bool hex)
{
    char buffer[32];
    // The same 32 bits are shown either way: 0xFFFFFFFF gives "0xFFFFFFFF" or "-1". The longest
    // decimal, "-2147483648", fits the buffer easily.
    if (hex)
        std::snprintf(buffer, sizeof buffer, "0x%08X", raw);
    else
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int32_t>(raw));
    return buffer;
}

std::string TextViewWidget::nameText(const std::string& signal, const std::string& unit)
{
    return unit.empty() ? signal : signal + " [" + unit + "]";
}

bool TextViewWidget::cellMenu(const std::string& signal, int column)
{
    bool erase = false;
    // The popup belongs to the item drawn just before, so this must directly follow the cell's
    // text. Text has no ID of its own; signal plus column supplies one, for example "Speed0" to
    // "Speed2" for one row.
    if (ImGui::BeginPopupContextItem((signal + std::to_string(column)).c_str())) {
        ImGui::MenuItem("Hex", nullptr, &isHex);
        erase = ImGui::MenuItem("Delete");
        ImGui::EndPopup();
    }
    return erase;
}

bool TextViewWidget::drawRow(const std::string& signal, const std::string& acquisition)
{
    ImGui::TableNextRow();
    DataPoint point;
    std::string unit;
    std::string converted;
    // Without a controller or gui the row is still drawn, with a default point and empty unit and
    // converted text.
    if (controller && gui) {
        point = controller->getDataPointAt(signal, acquisition, static_cast<float>(gui->getCurrentXValue()),
                                           gui->getSignalIndex());
        if (const dbc::Signal* description = controller->getSignal(signal))
            unit = description->unit();
        converted = controller->getSignalConvertedString(signal, point.value, point.raw);
    }
    bool erase = false;
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(nameText(signal, unit).c_str());
    // The |= evaluates its right side even when erase is already true, so no cell's menu is
    // skipped.
    erase |= cellMenu(signal, 0);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(rawText(point.raw, isHex).c_str());
    erase |= cellMenu(signal, 1);
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(converted.c_str());
    erase |= cellMenu(signal, 2);
    return erase;
}

void TextViewWidget::render()
{
    const std::string acquisition = gui ? gui->getMainBuffer() : std::string(SimpleDataSignal::LIVE);
    const std::string table = tableId();
    if (!beginPanel()) {
        endPanel();
        return;
    }
    QuickAddWidget::renderQuickAdd(this);
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
    // Resizable, Reorderable and Hideable make 0x7, RowBg 0x40 and Borders 0x780; the build stops
    // if the sum changes.
    static_assert(flags == 0x7C7);
    ImRect tableRect;
    bool drawn = false;
    if (ImGui::BeginTable(table.c_str(), 3, flags, ImVec2(0, 0), 0.0f)) {
        drawn = true;
        ImGui::TableSetupColumn("Name");
        ImGui::TableSetupColumn("RAW");
        ImGui::TableSetupColumn("Converted");
        ImGui::TableHeadersRow();
        for (auto it = signals.begin(); it != signals.end(); ++it) {
            if (drawRow(*it, acquisition)) {
                // The set changes under the loop: stop right here; the other rows show again next frame.
                signals.erase(it);
                break;
            }
        }
        // Fetched before EndTable, after which this table is no longer the current one.
        ImGuiTable* current = ImGui::GetCurrentTable();
        ImGui::EndTable();
        tableRect = current->OuterRect; // its height is known once the rows are ended
    }
    // The whole table takes drops; the acquisition named by the payload is not used.
    if (drawn && ImGui::BeginDragDropTargetCustom(tableRect, ImGui::GetID(table.c_str()))) {
        // The rows are already drawn, so a dropped signal first appears on the next frame.
        std::string signal, payloadAcquisition;
        if (DataSourceDnd::acceptPayload(&signal, &payloadAcquisition))
            signals.insert(signal);
        ImGui::EndDragDropTarget();
    }
    endPanel();
}
