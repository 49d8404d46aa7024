#include "LapTimesWidget.h"

#include "KelmController.h"
#include "LapTime.h"

#include <imgui.h>

LapTimesWidget::LapTimesWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "lapTimes";
    title = "Lap Times";
}

LapTimesWidget::LapTimesWidget() : LapTimesWidget(nullptr, nullptr) {}

LapTimesWidget::~LapTimesWidget() = default;

void LapTimesWidget::render()
{
    if (beginPanel()) {
        if (ImGui::BeginTable("Lap Times", 3,
                              ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders)) {
            for (const char* column : {"Lap", "Timestamp", "Lap Time"})
                ImGui::TableSetupColumn(column, ImGuiTableColumnFlags_WidthFixed);
            ImGui::TableHeadersRow();
            if (controller)
                for (const auto& [id, lap] : controller->getLapTimes()) {
                    if (!lap)
                        continue;
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(lap->getLap().c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(lap->getTimestamp().c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(lap->getLapTime().c_str());
                }
            ImGui::EndTable();
        }
    }
    endPanel();
}
