/*
 * Creates, edits and deletes signals computed from expressions, and switches their popups on and
 * off. The three sections of the panel work in turn on one sorted copy of the signal table; the
 * popup flag decides which of the first two shows an expression. Changes go through the
 * controller, which reports refusals by exception or return value, and the outcome is kept as a
 * status text that stays until the next action. Text being edited is held in the signal itself, so
 * it outlives the frame.
 */
#include "CustomDataWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "NameAlreadyExistsException.h"
#include "PageHelpers.h"
#include "SimpleDataSignal.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {

// Stands for a range side without a limit.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr ImGuiTableFlags TABLE_FLAGS = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders;

// "lower : upper" in the shortest decimal form; unbounded sides print as -inf and inf.
std::string rangeText(const SimpleDataSignal::Range& range)
{
    return fmt::format("{} : {}", range.first, range.second);
}

} // namespace

CustomDataWidget::CustomDataWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "customData";
    title = "Custom Data Manager";
}

CustomDataWidget::~CustomDataWidget() = default;

void CustomDataWidget::render()
{
    const pages::CursorReader reader(controller, gui);
    // Every table walks this copy, so a rename or delete during the frame does not disturb the walk; a deleted
    // expression is erased from it at once, so no later table nor "Enable All" reaches it. The copy is taken
    // anew only when the store's table changed (an added, deleted or renamed signal), not every frame.
    if (!controller) {
        // With no signals the row loops do not run, which matters because the row helpers use the
        // controller without testing it for null.
        frameSignals.clear();
    } else if (controller->getSimpleDataSignals().changes() != signalsChanges) {
        frameSignals = controller->getSimpleDataSignalsSorted();
        // Stored together with the copy. A change made while drawing moves the counter past this
        // value, and the next frame then takes a fresh copy.
        signalsChanges = controller->getSimpleDataSignals().changes();
    }
    if (beginPanel()) {
        renderCustomData(frameSignals, reader);
        renderCustomPopup(frameSignals, reader);
        renderPopupSelection(frameSignals);
    }
    endPanel();
}

// Draws the name and expression cells of one row, leaving the table at the expression column. The
// name passed in is the one from the frame's copy; it identifies the signal to the controller and
// keeps the widget IDs of different rows apart.
void CustomDataWidget::renderEditCells(const std::string& signalName, SimpleDataSignal* signal, std::string& status,
                                       const char* renamed, const char* updated)
{
    // ImGui edits these local copies; what changed is written back to the signal's buffers below.
    std::string nameCopy = *signal->getNameBuffer();
    std::string exprCopy = *signal->getExprBuffer();

    ImGui::TableNextColumn();
    // With this flag the call returns true on Enter, not on each keystroke, so typing is detected
    // in the else branch by comparing the copy with the buffer.
    if (ImGui::InputText(("##name" + signalName).c_str(), &nameCopy, ImGuiInputTextFlags_EnterReturnsTrue)) {
        signal->setNameBuffer(nameCopy);
        try {
            controller->renameExpression(signalName, *signal->getNameBuffer());
            status = renamed;
        } catch (const NameAlreadyExistsException& e) {
            // The field shows the old name again once it loses focus, so the line keeps the one refused.
            status = "Name already exists: " + e.name();
        } catch (const std::exception& e) {
            status = e.what();
        }
    } else if (nameCopy != *signal->getNameBuffer()) {
        signal->setNameBuffer(nameCopy); // the text being typed lives in the signal until Enter or focus loss
    }
    // Refers to the name field just drawn. Text that was typed but did not become the signal's
    // name is thrown away when the field loses focus.
    if (ImGui::IsItemDeactivatedAfterEdit() && *signal->getNameBuffer() != signal->getName())
        signal->resetBuffers();

    ImGui::TableNextColumn();
    if (ImGui::InputText(("##expression" + signalName).c_str(), &exprCopy, ImGuiInputTextFlags_EnterReturnsTrue)) {
        signal->setExprBuffer(exprCopy);
        // The controller may refuse the new text by throwing; catching here keeps the exception
        // from leaving the frame with an open table and panel.
        try {
            controller->updateExpressionString(signalName, *signal->getExprBuffer());
            status = updated;
        } catch (const NameAlreadyExistsException&) {
            status = "Name already exists";
        } catch (const std::exception& e) {
            status = e.what();
            // Goes back to the signal's own text at once, while the message stays in the status
            // line.
            signal->resetBuffers();
        }
    } else if (exprCopy != *signal->getExprBuffer()) {
        signal->setExprBuffer(exprCopy);
    }
    // The same rule as for the name: an expression left without being applied is dropped on loss
    // of focus.
    if (ImGui::IsItemDeactivatedAfterEdit() && *signal->getExprBuffer() != signal->getExpressionString())
        signal->resetBuffers();
}

// Returns true only when the signal was deleted. The caller must then erase the row from its copy
// and stop using the signal pointer.
bool CustomDataWidget::renderDeleteButton(const std::string& signalName, std::string& status)
{
    if (!ImGui::Button(("X##" + signalName).c_str()))
        return false;
    if (controller->deleteExpression(signalName)) {
        // The other widgets are told by name, so they can let go of the signal as well.
        if (gui)
            gui->deleteSignalFromWidgets(signalName);
        return true;
    }
    // The status names the signal, since the line stands below the table and not beside the row.
    status = fmt::format("Error: Cannot delete {}, it is used by other expressions", signalName);
    return false;
}

void CustomDataWidget::renderCustomData(SignalCopy& signals, const pages::CursorReader& reader)
{
    if (!ImGui::CollapsingHeader("Custom Data"))
        return;
    if (ImGui::BeginTable(("Current Value RAW##" + std::to_string(widgetID)).c_str(), 4, TABLE_FLAGS)) {
        for (const char* column : {"Name", "Expression", "Computed Value", " "})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();
        // The loop header does not advance the iterator, because a row may be erased on the way. A
        // skipped row steps on by itself, and a drawn row does so at the delete button.
        for (auto it = signals.begin(); it != signals.end();) {
            const std::string signalName = it->first;
            SimpleDataSignal* signal = it->second;
            if (!signal->isExpression() || signal->isPopup()) {
                ++it;
                continue;
            }
            ImGui::TableNextRow();
            renderEditCells(signalName, signal, customStatus, "Expression Name Updated", "Expression updated");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fmt::format("{:f}", reader.value(signalName)).c_str());
            ImGui::TableNextColumn();
            // Deletion is the last step of the row, after the final use of the signal; erase()
            // returns the entry that follows.
            it = renderDeleteButton(signalName, customStatus) ? signals.erase(it) : std::next(it);
        }
        // The last row holds the entry fields for a new expression. Their text lives in the widget
        // and is not cleared after saving.
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(250);
        ImGui::InputTextWithHint("##Name", "Name", &newName);
        ImGui::TableNextColumn();
        ImGui::InputTextWithHint("##Expr", "Expression", &newExpression);
        ImGui::EndTable();
    }
    // The button is the first operand, so it is drawn even without a controller; pressing it then
    // does nothing.
    if (ImGui::Button("Compile and Save") && controller) {
        try {
            // A plain expression is created with the popup flag off and with both ranges open on
            // both sides.
            controller->createExpression(newName, newExpression, false, -INF, INF, -INF, INF);
            customStatus = "Compiled Successfully";
        } catch (const NameAlreadyExistsException&) {
            customStatus = "Name already exists!";
        } catch (const std::exception& e) {
            customStatus = e.what();
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(customStatus.c_str());
}

// Draws one line with a checkbox and a number field for each side. Switching a side off only hides
// its number: the variable keeps it, and switching the side on again brings it back. The caller
// therefore has to turn a disabled side into infinity itself.
void CustomDataWidget::rangeInputs(const char* label, const char* lowerBox, const char* lowerInput, bool& lowerEnabled,
                                   float& lower, const char* upperBox, const char* upperInput, bool& upperEnabled,
                                   float& upper)
{
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    ImGui::Checkbox(lowerBox, &lowerEnabled);
    ImGui::SameLine();
    if (lowerEnabled) {
        ImGui::SetNextItemWidth(60);
        // Zero steps leave out the plus and minus buttons, which would not fit the narrow field.
        ImGui::InputFloat(lowerInput, &lower, 0.0f, 0.0f, "%.2f");
    } else {
        ImGui::TextUnformatted("-inf");
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("to");
    ImGui::SameLine();
    ImGui::Checkbox(upperBox, &upperEnabled);
    ImGui::SameLine();
    if (upperEnabled) {
        ImGui::SetNextItemWidth(60);
        ImGui::InputFloat(upperInput, &upper, 0.0f, 0.0f, "%.2f");
    } else {
        ImGui::TextUnformatted("+inf");
    }
}

void CustomDataWidget::renderCustomPopup(SignalCopy& signals, const pages::CursorReader& reader)
{
    if (!ImGui::CollapsingHeader("Custom Popup"))
        return;
    if (ImGui::BeginTable("4Current Value RAW", 6, TABLE_FLAGS)) {
        for (const char* column : {"Name", "Expression", "Computed Value", "Warning Range", "Critical Range", " "})
            ImGui::TableSetupColumn(column);
        ImGui::TableHeadersRow();
        for (auto it = signals.begin(); it != signals.end();) {
            const std::string signalName = it->first;
            SimpleDataSignal* signal = it->second;
            // The reverse of the popup test in renderCustomData(), so an expression appears in
            // exactly one of the two tables.
            if (!signal->isExpression() || !signal->isPopup()) {
                ++it;
                continue;
            }
            ImGui::TableNextRow();
            // This section has its own status text, so a message here does not overwrite the one
            // under "Custom Data".
            renderEditCells(signalName, signal, popupStatus, "Popup Name Updated", "Popup updated");
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(fmt::format("{:.2f}", reader.value(signalName)).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(rangeText(signal->getWarningRange()).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(rangeText(signal->getCriticalRange()).c_str());
            ImGui::TableNextColumn();
            // As in the first table, the row is deleted last and the iterator moves on through
            // erase() or next().
            it = renderDeleteButton(signalName, popupStatus) ? signals.erase(it) : std::next(it);
        }
        ImGui::EndTable();
    }
    ImGui::SetNextItemWidth(200);
    ImGui::InputTextWithHint("##Name_pop", "Name", &newPopupName);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(200);
    ImGui::InputTextWithHint("##Expr_pop", "Expression", &newPopupExpression);
    rangeInputs("Warning Range:     ", "##wLowerEnabled", "##rangeLowerWarningInput", warningLowerEnabled, warningLower,
                "##wUpperEnabled", "##rangeUpperWarningInput", warningUpperEnabled, warningUpper);
    rangeInputs("Critical Range:    ", "##cLowerEnabled", "##rangeCriticalInput", criticalLowerEnabled, criticalLower,
                "##cUpperEnabled", "##rangeUpperCriticalInput", criticalUpperEnabled, criticalUpper);
    // With an empty name the press is ignored and the status text stays as it was.
    if (ImGui::Button("Compile and Save Popup") && controller && !newPopupName.empty()) {
        try {
            // A switched-off side is passed as infinity, whatever number its field still holds.
            // With the warning's lower side on at 10 and its upper side off, the range is 10 to
            // inf.
            controller->createExpression(
                newPopupName, newPopupExpression, true, warningLowerEnabled ? warningLower : -INF,
                warningUpperEnabled ? warningUpper : INF, criticalLowerEnabled ? criticalLower : -INF,
                criticalUpperEnabled ? criticalUpper : INF);
            popupStatus = "Compiled Successfully";
        } catch (const NameAlreadyExistsException&) {
            popupStatus = "Name already exists!";
        } catch (const std::exception& e) {
            popupStatus = e.what();
        }
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(popupStatus.c_str());
}

// Asks for confirmation before a change to the whole list. A button reports its press for one
// frame only, so the pending flag makes the caller come back each frame until "Yes" or "No" clears
// it.
void CustomDataWidget::confirm(const char* text, bool& pending, bool enable, SignalCopy& signals)
{
    pending = true;
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0, 0, 1));
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, ImVec4(1, 0, 0, 1));
    // Repeated in each pending frame; ImGui keeps a popup open when it is asked for again in
    // consecutive frames.
    ImGui::OpenPopup("Conferma");
    // The pivot of one half puts the middle of the window, not its corner, on the centre of the
    // screen area. The position is set only when the window appears.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal("Conferma", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(text);
        // Enter counts as "Yes"; key repeat is turned off, so holding the key down does not
        // trigger it again.
        if (ImGui::Button("Yes", ImVec2(120, 0)) || ImGui::IsKeyPressed(ImGuiKey_Enter, false)) {
            pending = false;
            // Goes through the whole copy, including signals that the search text or the listing
            // rule keeps out of the table.
            for (const auto& [signalName, signal] : signals) {
                if (enable)
                    signal->enablePopup();
                else
                    signal->disablePopup();
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("No", ImVec2(120, 0))) {
            pending = false;
            ImGui::CloseCurrentPopup();
        }
        // Applies to the last item, so "No" has the initial focus.
        ImGui::SetItemDefaultFocus();
        ImGui::EndPopup();
    }
    // Pops both colours whether or not the modal was drawn, matching the two pushes above.
    ImGui::PopStyleColor(2);
}

void CustomDataWidget::renderPopupSelection(SignalCopy& signals)
{
    if (!ImGui::CollapsingHeader("Popup Selection"))
        return;
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint(" ", "Search Name", &searchText);
    ImGui::SameLine();
    // The button must stand before the flag: with the order reversed, the short-circuit would skip
    // drawing it while the question is open.
    if (ImGui::Button("Enable All") || enableAllPending)
        confirm("Enable all?\n\n", enableAllPending, true, signals);
    ImGui::SameLine();
    if (ImGui::Button("Disable All") || disableAllPending)
        confirm("Disable all?\n\n", disableAllPending, false, signals);
    // EndTable() may be called only after BeginTable() returned true, so this path leaves without
    // it.
    if (!ImGui::BeginTable("5Popup Selection Page", 4, TABLE_FLAGS | ImGuiTableFlags_SizingStretchProp))
        return;
    for (const char* column : {"Name", "Warning", "Fault", "Enable"})
        ImGui::TableSetupColumn(column);
    ImGui::TableHeadersRow();
    for (const auto& [signalName, signal] : signals) {
        if (!searchText.empty() && !SimpleDataSignal::iCaseStringContains(signalName, searchText))
            continue;
        const SimpleDataSignal::Range warning = signal->getWarningRange();
        const SimpleDataSignal::Range critical = signal->getCriticalRange();
        // The popup test keeps a popup expression in the list even when its ranges have no limits
        // at all.
        const bool listed = std::isfinite(warning.first) || std::isfinite(critical.second) || signal->isPopup();
        if (!listed)
            continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(signalName.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(rangeText(warning).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(rangeText(critical).c_str());
        ImGui::TableNextColumn();
        // The checkbox needs a variable to write to, so it works on a copy, and the signal is
        // changed through its methods only when the box is clicked.
        bool enabled = signal->isPopupEnabled();
        if (ImGui::Checkbox(("##cb_" + signalName).c_str(), &enabled)) {
            if (enabled)
                signal->enablePopup();
            else
                signal->disablePopup();
        }
    }
    ImGui::EndTable();
}
