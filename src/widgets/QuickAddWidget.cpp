/*
 * Keeps a panel's chosen signals and runs the Quick Add popup that extends them. Each frame
 * renderQuickAdd points the shared record at the panel being drawn, passes it to the edit callback
 * of the search box and lists the panel's signalsToShow. Picked names go through the virtual
 * addSignal, so a derived panel's override takes part. A pick, Enter on a non-empty query or
 * Escape ends the search and clears the query and the results.
 */
#include "QuickAddWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <implot.h>
#include <nlohmann/json.hpp>

namespace {

// One query and one search record serve every panel: only one Quick Add popup can be open at a time.
std::string searchName;
SearchRecord cbData;

const ImVec4 APPROXIMATE_TINT(0.10f, 0.15f, 0.75f, 0.32f);
const char* const QUESTION_GLYPH = "\xef\x84\xa8"; // U+F128 of the merged icon font

ImVec4 toImVec4(Color4 c) { return ImVec4(c.x, c.y, c.z, c.w); }

} // namespace

QuickAddWidget::QuickAddWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui) {}

QuickAddWidget::~QuickAddWidget()
{
    // The shared record must not keep pointing at a deleted panel.
    if (cbData.target == this)
        cbData = SearchRecord{};
}

void QuickAddWidget::toJson(void* json)
{
    Widget::toJson(json);
    auto& entry = (*static_cast<nlohmann::json*>(json))[name][std::to_string(widgetID)];
    // Assigned before the loop, so a panel without signals saves an empty array instead of null.
    entry["signals"] = nlohmann::json::array();
    for (const std::string& s : signals)
        entry["signals"].push_back(s);
}

void QuickAddWidget::addSignal(std::string signal) { signals.insert(std::move(signal)); }

void QuickAddWidget::removeSignal(std::string signal) { signals.erase(signal); }

void QuickAddWidget::addSignalToShow(std::string signal) { signalsToShow.insert(std::move(signal)); }

void QuickAddWidget::clearSignalsToShow() { signalsToShow.clear(); }

// Returned by value, so a caller can loop over the result while addSignal changes the panel's
// sets.
std::set<std::string> QuickAddWidget::getSignalToShow() { return signalsToShow; }

const std::string& QuickAddWidget::getQuickAddQuery() { return searchName; }

void QuickAddWidget::setQuickAddQuery(std::string query) { searchName = std::move(query); }

void QuickAddWidget::renderQuickAdd(QuickAddWidget* panel)
{
    if (!panel)
        return;
    // Polled directly (no shortcut route), so Ctrl+A works over the panel whichever window has the focus.
    const bool pressed = ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows) &&
                         ImGui::IsKeyChordPressed(ImGuiMod_Ctrl | ImGuiKey_A, 0, ImGuiInputFlags_RouteAlways);
    if (!pressed && !panel->showQuickAdd)
        return;
    // Placed only on the press that opens the popup; a second Ctrl+A while it is open does not
    // move it.
    if (pressed && !panel->showQuickAdd)
        ImGui::SetNextWindowPos(ImGui::GetMousePos(), ImGuiCond_Always, ImVec2(0, 0));

    panel->showQuickAdd = true;
    ImGui::OpenPopup("Quick Add");
    // The popup's close button writes false to showQuickAdd. EndPopup is due only when this call
    // returns true.
    if (!ImGui::BeginPopupModal("Quick Add", &panel->showQuickAdd, ImGuiWindowFlags_AlwaysAutoResize))
        return;

    // `approximate` is carried over because the tint below is chosen before the edit callback can
    // run in this frame.
    cbData = SearchRecord{panel->controller, panel, cbData.approximate};
    // Focus is requested on the press alone; asking every frame would hold it in the box and keep
    // the keyboard from reaching the rows.
    if (pressed)
        ImGui::SetKeyboardFocusHere();
    // The callback gets a pointer to cbData, so the flag is read once to keep the push and the pop
    // paired.
    const bool tinted = cbData.approximate;
    if (tinted)
        ImGui::PushStyleColor(ImGuiCol_FrameBg, APPROXIMATE_TINT);
    ImGui::InputTextWithHint(" ", "Search", &searchName, ImGuiInputTextFlags_CallbackEdit, Widget::onEditCallback,
                             &cbData);
    if (tinted)
        ImGui::PopStyleColor();

    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    if (ImGui::Button(QUESTION_GLYPH, ImVec2(0, 0)))
        ImGui::OpenPopup("SearchHint");
    ImGui::PopStyleColor();
    if (ImGui::BeginPopup("SearchHint")) {
        ImGui::TextUnformatted(HELP_TEXT);
        ImGui::EndPopup();
    }

    const bool inverted = panel->gui && panel->gui->isColorsInverted();
    // The table is looked up with find: a result may name a signal deleted since the search, and a lookup
    // must neither touch it nor add an entry for it.
    const SignalSearch::Table* table = panel->controller ? &panel->controller->getSimpleDataSignals() : nullptr;
    bool picked = false;
    const std::set<std::string> rows = panel->signalsToShow; // a pick may change the panel's sets
    for (const std::string& name : rows) {
        if (name.empty() || panel->isSignalPresent(name))
            continue;
        // Without a controller the iterator is a mere filler: the next line tests `table` first
        // and never compares it.
        const auto found = table ? table->find(name) : SignalSearch::Table::const_iterator{};
        const SimpleDataSignal* signal = table && found != table->end() ? found->second : nullptr;
        if (!signal)
            continue;
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
        ImPlot::ItemIcon(toImVec4(signal->getColor(SimpleDataSignal::LIVE, inverted)));
        ImGui::PopStyleVar();
        ImGui::SameLine();
        const bool clicked = ImGui::Selectable(name.c_str(), false, 0, ImVec2(250, 0));
        const bool entered = ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGuiKey_Enter, true);
        if (clicked || entered) {
            // Clearing the query here also stops the Enter test below. With "ab*" typed and Enter
            // pressed on a focused row, that row is added and not every result.
            searchName.clear();
            panel->showQuickAdd = false;
            panel->addSignal(name);
            picked = true;
        }
    }

    bool done = picked;
    // Enter on an empty query does nothing. "ab" just closes the popup, while "ab*" adds all
    // results first; the emptiness test also guards back().
    if (ImGui::IsKeyPressed(ImGuiKey_Enter, true) && !searchName.empty()) {
        if (searchName.back() == '*')
            for (const std::string& name : panel->getSignalToShow())
                panel->addSignal(name);
        done = true;
    } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, true)) {
        done = true;
    }
    if (done) {
        searchName.clear();
        panel->showQuickAdd = false;
        panel->clearSignalsToShow();
        // Has to be called before EndPopup, while this popup is still the current one.
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
