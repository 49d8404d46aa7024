#include "LapTimesWidget.h"

#include "KelmController.h"
#include "LapTime.h"

#include <imgui.h>

#include <vector>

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
            // The copy holds its laps while they are drawn, even if the fetcher's bound drops them meanwhile.
            const DataStore::LapMap laps = controller ? controller->getLapTimes() : DataStore::LapMap{};
            std::vector<const LapTime*> rows;
            for (const auto& [id, lap] : laps)
                if (lap)
                    rows.push_back(lap.get());
            // Only the rows in view are laid out: a table of thousands of laps costs what a screenful does.
            ImGuiListClipper clipper;
            clipper.Begin(static_cast<int>(rows.size()));
            while (clipper.Step())
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    const LapTime* lap = rows[static_cast<size_t>(i)];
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
