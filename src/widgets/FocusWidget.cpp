/*
 * Shows signals as table rows of name and value, in text scaled to the window. Each frame, render
 * measures the window, derives one Scale for all the rows and lets drawRow fetch and draw each
 * signal through two calls of cell. A chosen "Delete" travels back up as a bool, so the set is
 * changed in render and not while a cell is being drawn. The same table rectangle then serves as
 * the drop target for new signals.
 */
#include <imgui_internal.h>

#include "FocusWidget.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <nlohmann/json.hpp>

#include <algorithm>

FocusWidget::FocusWidget(KelmController* controller, KelmGUI* gui) : QuickAddWidget(controller, gui)
{
    name = "focus";
    title = "Focus";
}

FocusWidget::~FocusWidget() = default;

int FocusWidget::nameColumnChars(const std::set<std::string>& names)
{
    // Names of up to 8 bytes leave the result at 10, while a 14-byte name gives 16. The floor also
    // keeps fontScale from dividing by zero for an empty set.
    int chars = 10;
    for (const std::string& n : names)
        chars = std::max(chars, static_cast<int>(n.size()) + 2);
    return chars;
}

FocusWidget::Scale FocusWidget::fontScale(float windowHeight, float cursorOffset, float width, float emWidth, int chars,
                                          int rows)
{
    Scale s;
    // At least one row is assumed, so the divisions below stay defined.
    const float n = static_cast<float>(std::max(rows, 1));
    s.rowHeight = (windowHeight - (cursorOffset + 8.0f)) / n;
    s.widthScale = (width / 1.4f) / (static_cast<float>(chars) * emWidth);
    // The row count enters twice, here and through rowHeight, so more rows shrink the text
    // quickly. With height 448, offset 40, width 280, em 10 and 10 chars, 4 rows give rowHeight
    // 100, widthScale 2 and heightScale 15, so the width decides and scale is 2. With 20 rows,
    // rowHeight is 20 and heightScale 0.6, so the height decides.
    s.heightScale = (s.rowHeight * 6.0f) / (n * emWidth);
    s.scale = s.heightScale <= s.widthScale ? s.heightScale : s.widthScale;
    return s;
}

std::string FocusWidget::valueText(uint32_t raw, bool rawMode, const std::string& converted)
{
    return rawMode ? std::to_string(raw) : converted;
}

bool FocusWidget::cell(const std::string& text, float rowHeight, float textHeight, float scale,
                       const std::string& menuId)
{
    // A font is pushed only for a usable scale, and popped only when one was pushed (none are loaded before the
    // first frame, and a window too small for its rows gives no positive scale).
    const bool pushed = scale > 0.0f && gui && gui->pushRightFont(scale);
    const float available = ImGui::GetColumnWidth(-1);
    // Measured while the scaled font is still pushed, so the centring matches the text as drawn. A
    // text of 100 in a column of 300 moves right by 100; one wider than the column gets a negative
    // shift.
    const float textWidth = ImGui::CalcTextSize(text.c_str()).x;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + rowHeight / 2.0f - textHeight / 2.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + available / 2.0f - textWidth / 2.0f);
    ImGui::TextUnformatted(text.c_str());
    if (pushed)
        ImGui::PopFont();
    bool erase = false;
    // The popup belongs to the last item, the text above, so no other item may come between them.
    // Plain text has no id of its own, hence menuId, which must differ between the two cells of a
    // row.
    if (ImGui::BeginPopupContextItem(menuId.c_str())) {
        erase = ImGui::MenuItem("Delete");
        ImGui::EndPopup();
    }
    return erase;
}

bool FocusWidget::drawRow(const std::string& signal, const std::string& acquisition, const Scale& scale)
{
    // Without a controller or gui the point keeps its defaults and the converted text stays empty;
    // the row is still drawn.
    DataPoint point;
    std::string converted;
    if (controller && gui) {
        point = controller->getDataPointAt(signal, acquisition, static_cast<float>(gui->getCurrentXValue()),
                                           gui->getSignalIndex());
        converted = controller->getSignalConvertedString(signal, point.value, point.raw);
    }
    const std::string value = valueText(point.raw, gui && gui->isRawDataEnabled(), converted);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, scale.rowHeight);
    ImGui::TableSetColumnIndex(0);
    // Both cells are placed by the height of the name in the row's font.
    const bool pushed = scale.scale > 0.0f && gui && gui->pushRightFont(scale.scale);
    const float nameHeight = ImGui::CalcTextSize(signal.c_str()).y;
    if (pushed)
        ImGui::PopFont();
    bool erase = cell(signal, scale.rowHeight, nameHeight, scale.scale, signal + "##0");
    ImGui::TableSetColumnIndex(1);
    // The operator must not short-circuit: with a logical or, choosing "Delete" on the name would
    // skip drawing the value cell in that frame.
    erase |= cell(value, scale.rowHeight, nameHeight, scale.scale, signal + "##1");
    return erase;
}

void FocusWidget::render()
{
    const std::string acquisition = gui ? gui->getMainBuffer() : std::string(SimpleDataSignal::LIVE);
    const std::string table = tableId();
    // endPanel is called on every way out, including when beginPanel returns false.
    if (!beginPanel()) {
        endPanel();
        return;
    }
    QuickAddWidget::renderQuickAdd(this);
    const int chars = nameColumnChars(signals);
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;
    // Stops the build if an ImGui update changes the bits behind these flags.
    static_assert(flags == 0x7C0);
    if (!ImGui::BeginTable(table.c_str(), 2, flags, ImVec2(0, 0), 0.0f)) {
        endPanel();
        return;
    }
    ImGui::TableSetupColumn("bbbb", ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_PreferSortAscending);
    // These sizes are taken before a row pushes its scaled font, so emWidth is that of the
    // unscaled font. The cursor offset already includes what Quick Add has placed above the table.
    const float windowHeight = ImGui::GetWindowSize().y;
    const float cursorOffset = ImGui::GetCursorScreenPos().y - ImGui::GetWindowPos().y;
    const float width = ImGui::GetColumnWidth(-1);
    const float emWidth = ImGui::CalcTextSize("M").x;

    if (signals.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("Drop Here");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted("or Use Ctrl + A");
    } else {
        const Scale scale =
            fontScale(windowHeight, cursorOffset, width, emWidth, chars, static_cast<int>(signals.size()));
        for (auto it = signals.begin(); it != signals.end(); ++it) {
            if (drawRow(*it, acquisition, scale)) {
                // The set changes under the loop: stop right here; the other rows show again next frame.
                signals.erase(it);
                break;
            }
        }
    }
    // Fetched before EndTable, after which this table is no longer the current one. ImGui keeps
    // the table's storage, so the pointer can still be read below.
    ImGuiTable* current = ImGui::GetCurrentTable();
    ImGui::EndTable();
    const ImRect tableRect = current->OuterRect; // its height is known once the rows are ended
    if (ImGui::BeginDragDropTargetCustom(tableRect, ImGui::GetID(table.c_str()))) {
        // The dropped acquisition is decoded but not used, as rows read the main buffer. Dropping
        // a signal that is already listed changes nothing, because signals is a set.
        std::string signal, payloadAcquisition;
        if (DataSourceDnd::acceptPayload(&signal, &payloadAcquisition))
            signals.insert(signal);
        ImGui::EndDragDropTarget();
    }
    endPanel();
}
