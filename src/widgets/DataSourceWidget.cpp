#include "DataSourceWidget.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "SimpleDataSignal.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <implot.h>

namespace {

const ImVec4 APPROXIMATE_TINT(0.10f, 0.15f, 0.75f, 0.32f);

ImVec4 toImVec4(Color4 c) { return ImVec4(c.x, c.y, c.z, c.w); }

Color4 inverse(Color4 c) { return {1.0f - c.x, 1.0f - c.y, 1.0f - c.z, c.w}; }

// The colour picker of a row's context menu. While colours are inverted the picker shows the inverted colour;
// the stored colour changes only when the picker's colour does, so picking nothing leaves it exactly as it was
// (inverting twice in floats is not always the identity, and the menu stores its colour every frame).
void colourPicker(SimpleDataSignal* signal, const std::string& label, bool inverted)
{
    Color4 stored = signal->getColor(SimpleDataSignal::LIVE, false);
    const Color4 shown = inverted ? inverse(stored) : stored;
    float picked[4] = {shown.x, shown.y, shown.z, shown.w};
    ImGui::ColorPicker4(label.c_str(), picked, 0, nullptr);
    const Color4 now{picked[0], picked[1], picked[2], picked[3]};
    if (!(now == shown))
        stored = inverted ? inverse(now) : now;
    signal->setColor(SimpleDataSignal::LIVE, stored);
}

} // namespace

DataSourceWidget::DataSourceWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "dataSource";
    title = "Data Source";
}

DataSourceWidget::~DataSourceWidget() = default;

void DataSourceWidget::addSignalToShow(std::string signal) { signalsToShow.insert(std::move(signal)); }

void DataSourceWidget::clearSignalsToShow() { signalsToShow.clear(); }

std::set<std::string> DataSourceWidget::getSignalToShow() { return signalsToShow; }

std::string DataSourceWidget::rowLabel(const std::string& signal) const
{
    return searchRecord.approximate ? "~ " + signal : signal;
}

void DataSourceWidget::render()
{
    if (beginPanel()) {
        // A copy: the rows below look names up in it, and a name listed before its signal was deleted is
        // simply not found (and no entry is added for it).
        const SignalSearch::Table table = controller ? controller->getSimpleDataSignals() : SignalSearch::Table{};
        searchRecord.controller = controller;
        searchRecord.target = this;

        if (refreshList) {
            signalsToShow.clear();
            refreshList = false;
            for (const auto& entry : table)
                signalsToShow.insert(entry.first);
        }

        if (ImGui::Button("Clear Filter")) {
            searchText.clear();
            // The same search as an edit to the empty text, through a record of its own: the list's
            // approximate mark stays until the next edit of the box.
            SearchRecord record{controller, this, false};
            char empty[1] = {0};
            ImGuiInputTextCallbackData data{};
            data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
            data.UserData = &record;
            data.Buf = empty;
            data.BufSize = 1;
            Widget::onEditCallback(&data);
        }

        const bool tinted = searchRecord.approximate;
        if (tinted)
            ImGui::PushStyleColor(ImGuiCol_FrameBg, APPROXIMATE_TINT);
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
        ImGui::InputTextWithHint(" ", "Search", &searchText, ImGuiInputTextFlags_CallbackEdit, Widget::onEditCallback,
                                 &searchRecord);
        if (tinted)
            ImGui::PopStyleColor();

        const bool inverted = gui && gui->isColorsInverted();
        if (ImGui::BeginChild("Data Name", ImVec2(0, 0), false, 0)) {
            for (const std::string& signalName : signalsToShow) {
                const auto found = table.find(signalName);
                SimpleDataSignal* signal = found == table.end() ? nullptr : found->second;
                if (!signal)
                    continue;
                const std::string label = rowLabel(signalName);
                const ImU32 colour =
                    ImGui::ColorConvertFloat4ToU32(toImVec4(signal->getColor(SimpleDataSignal::LIVE, inverted)));

                const float h = ImGui::GetTextLineHeight();
                const ImVec2 at = ImGui::GetCursorScreenPos();
                ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, at.y + 2), ImVec2(at.x + h - 4, at.y + h - 2),
                                                          colour, 2.5f);
                ImGui::Dummy(ImVec2(h - 4, h));
                ImGui::SameLine();
                ImGui::Selectable(label.c_str(), false, 0, ImVec2(250, 0));

                if (ImGui::BeginDragDropSource(0)) {
                    DataSourceDnd::setPayload(signalName, SimpleDataSignal::LIVE);
                    ImPlot::ItemIcon(colour);
                    ImGui::SameLine();
                    ImGui::TextUnformatted(label.c_str());
                    ImGui::EndDragDropSource();
                }

                if (ImGui::BeginPopupContextItem(label.c_str())) {
                    if (ImGui::BeginMenu("Color")) {
                        colourPicker(signal, label, inverted);
                        ImGui::EndMenu();
                    }
                    ImGui::EndPopup();
                }
            }
        }
        ImGui::EndChild();
    }
    endPanel();
}
