// The lap table draws the store's laps highest id first, each text as received, and a lap that arrives while it is
// open from the next frame on; of a long table only the rows in view are laid out.
#include "PanelHarness.h"
#include "TextLog.h"

#include "DataManager.h"
#include "LapTime.h"
#include "LapTimesWidget.h"

#include <sstream>

namespace {

using Page = TextLogged<LapTimesWidget>;

class LapTable : public PanelHarness {
protected:
    ImGuiTable* table(const Widget* panel)
    {
        ImGuiWindow* w = windowOf(panel);
        return w ? ImGui::TableFindByID(w->GetID("Lap Times")) : nullptr;
    }
    // The rows the panel drew in the last frame, as "lap|timestamp|time", the header row left out.
    static std::vector<std::string> drawnRows(const Page* page)
    {
        std::vector<std::string> rows;
        std::istringstream lines(page->text);
        for (std::string line; std::getline(lines, line);) {
            if (line.size() < 2 || line.front() != '|' || line.back() != '|' || line == "|Lap|Timestamp|Lap Time|")
                continue;
            rows.push_back(line.substr(1, line.size() - 2));
        }
        return rows;
    }
    void addLap(int id, const std::string& timestamp, const std::string& time)
    {
        controller()->getDataManager()->addLapTime(new LapTime(id, std::to_string(id), timestamp, time));
    }
};

} // namespace

TEST_F(LapTable, LapsByIdHighestFirst)
{
    auto* page = addPanel<Page>();
    place(page, ImVec2(0, 0), ImVec2(600, 300));
    start();
    ASSERT_NE(table(page), nullptr);
    EXPECT_TRUE(drawnRows(page).empty()) << page->text;

    addLap(3, "12:03:00", "1:31.2");
    addLap(1, "12:00:00", "1:35.0");
    addLap(2, "12:01:30", "1:33.4");
    ASSERT_TRUE(turn());
    EXPECT_EQ(drawnRows(page),
              (std::vector<std::string>{"3|12:03:00|1:31.2", "2|12:01:30|1:33.4", "1|12:00:00|1:35.0"}))
        << page->text;

    addLap(7, "12:09:00", "1:29.9");
    ASSERT_TRUE(turn());
    EXPECT_EQ(drawnRows(page), (std::vector<std::string>{"7|12:09:00|1:29.9", "3|12:03:00|1:31.2", "2|12:01:30|1:33.4",
                                                         "1|12:00:00|1:35.0"}));
}

// Every row of a long table was laid out every frame. Now a window 300 pixels high lays out a screenful, at the top
// and scrolled to the end. (The text log is left off here: while it runs, Dear ImGui's clipper lets every row
// through so that a capture holds the whole table.)
TEST_F(LapTable, OnlyTheRowsInViewAreLaidOut)
{
    auto* page = addPanel<LapTimesWidget>();
    place(page, ImVec2(0, 0), ImVec2(600, 300));
    for (int id = 1; id <= 5000; ++id)
        addLap(id, "t" + std::to_string(id), "1:30." + std::to_string(id % 10));
    start();
    ASSERT_TRUE(turn());
    ASSERT_NE(table(page), nullptr);
    EXPECT_GT(table(page)->CurrentRow, 5);
    EXPECT_LT(table(page)->CurrentRow, 40) << "rows laid out this frame";

    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    EXPECT_GT(w->ScrollMax.y, 5000.0f * 10.0f) << "the window still scrolls over every row";
    ImGui::SetScrollY(w, w->ScrollMax.y);
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
    EXPECT_GT(table(page)->CurrentRow, 5);
    EXPECT_LT(table(page)->CurrentRow, 40);
}
