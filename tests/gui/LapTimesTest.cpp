// The lap table lists the store's laps highest id first, each text as received, and a lap that arrives while it is
// open from the next frame on.
#include "PanelHarness.h"

#include "DataManager.h"
#include "LapTime.h"
#include "LapTimesWidget.h"

class LapTable : public PanelHarness {
protected:
    ImGuiTable* table(const Widget* panel)
    {
        ImGuiWindow* w = windowOf(panel);
        return w ? ImGui::TableFindByID(w->GetID("Lap Times")) : nullptr;
    }
};

TEST_F(LapTable, LapsByIdHighestFirst)
{
    auto* page = addPanel<LapTimesWidget>();
    place(page, ImVec2(0, 0), ImVec2(600, 300));
    start();
    ASSERT_NE(table(page), nullptr);
    EXPECT_EQ(table(page)->CurrentRow, 0) << "no laps: the header row only";

    DataManager* data = controller()->getDataManager();
    data->addLapTime(new LapTime(3, "3", "12:03:00", "1:31.2"));
    data->addLapTime(new LapTime(1, "1", "12:00:00", "1:35.0"));
    data->addLapTime(new LapTime(2, "2", "12:01:30", "1:33.4"));
    ASSERT_TRUE(turn());
    EXPECT_EQ(table(page)->CurrentRow, 3);
    std::vector<int> ids;
    for (const auto& [id, lap] : controller()->getLapTimes())
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int>{3, 2, 1}));

    data->addLapTime(new LapTime(7, "7", "12:09:00", "1:29.9"));
    ASSERT_TRUE(turn());
    EXPECT_EQ(table(page)->CurrentRow, 4);
}
