// The value table over the sample DBC files: its two filters typed into their boxes, the rows of live data and of
// a loaded recording as drawn, the "Hex" menu, and signals deleted from the store while the page lists them.
#include "PanelHarness.h"
#include "TextLog.h"

#include "CurrentDataWidget.h"
#include "SimpleDataSignal.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>

namespace {

using Page = TextLogged<CurrentDataWidget>;

// A set drops order and duplicates, so tests that compare through it check only which signals are
// listed; the order is checked on the row vector itself.
std::set<std::string> names(const std::vector<SimpleDataSignal*>& rows)
{
    std::set<std::string> out;
    for (SimpleDataSignal* s : rows)
        out.insert(s->getName());
    return out;
}

const std::set<std::string> ENERGY = {"perSOC", "E22km", "pTRACT", "vMIN"}; // message 0x103 on bus 0

} // namespace

class CurrentData : public PanelHarness {
protected:
    // Leaves the page drawn at least once, which the helpers below rely on when they look up its
    // window.
    Page* open()
    {
        Page* page = addPanel<Page>();
        place(page, ImVec2(0, 0), ImVec2(1280, 720));
        gui->setIsLiveModeEnabled(false);
        gui->setGlobalXValue(-1); // the latest sample
        start();
        return page;
    }
    // Replaces the text of one of the page's boxes as typing would: select all, delete, type.
    void typeInto(const Widget* page, const std::string& label, const std::string& text)
    {
        // An ASSERT in a helper ends only the helper; the calling test goes on and fails at its
        // own checks.
        ImGuiWindow* w = windowOf(page);
        ASSERT_NE(w, nullptr);
        // ImGui derives an item's id from its label seeded with the window's id, so the hash finds
        // the box without its position. The activation takes effect in the next frame, hence the
        // turn before the first key.
        ImGui::ActivateItemByID(ImHashStr(label.c_str(), 0, w->ID));
        ASSERT_TRUE(turn());
        press(ImGuiMod_Ctrl | ImGuiKey_A);
        press(ImGuiKey_Backspace);
        // An empty text stops after the Backspace, which leaves the box empty and so switches its
        // filter off.
        if (!text.empty())
            type(text);
        // Gives the page a frame to apply the new text before the caller reads the rows.
        ASSERT_TRUE(turn());
    }
    std::set<std::string> allSignals()
    {
        std::set<std::string> out;
        for (const auto& entry : controller()->getSimpleDataSignals())
            out.insert(entry.first);
        return out;
    }
};

TEST_F(CurrentData, ANewPageListsEverySignalOnceInTheStoreOrder)
{
    Page* page = open();
    std::vector<SimpleDataSignal*> store;
    for (const auto& entry : controller()->getSimpleDataSignals())
        store.push_back(entry.second);
    // Compares the pointers in sequence, so a missing, doubled or moved signal fails.
    EXPECT_EQ(page->getRows(), store);
    // Without this, an empty store and an empty page would count as equal.
    EXPECT_GT(store.size(), 40u);
}

TEST_F(CurrentData, CanIdFilterReadsHexLikeStrtoull)
{
    Page* page = open();
    struct Case {
        const char* text;
        std::set<std::string> rows;
    };
    // As strtoull does in base 16, leading blanks and a 0x prefix are skipped and reading stops at
    // the first character that is no hex digit, so "103zz" is still 0x103. "zz" and "x103" have no
    // digit to start with and list nothing, while an empty box lists everything.
    const Case cases[] = {
        {"103", ENERGY},    {"0x103", ENERGY}, {"0X103", ENERGY}, {" 103", ENERGY},
        {"103zz", ENERGY},  {"zz", {}},        {"x103", {}},      {"1FFFFFFFFFFFFFFFF", {}}, // beyond 64 bits
        {"", allSignals()},
    };
    for (const Case& c : cases) {
        // All cases run on one page, so each also shows that nothing of the filter before it is
        // left.
        typeInto(page, page->canIdBoxId(), c.text);
        EXPECT_EQ(names(page->getRows()), c.rows) << "'" << c.text << "'";
    }
}

TEST_F(CurrentData, NameSearchAndCanIdFilterBothApply)
{
    Page* page = open();
    typeInto(page, page->nameBoxId(), "_v"); // names that begin with v
    const std::set<std::string> bySearch = names(page->getRows());
    EXPECT_TRUE(bySearch.count("vMIN"));
    EXPECT_TRUE(bySearch.count("vSumOfCells"));
    typeInto(page, page->canIdBoxId(), "103");
    // Of the four signals of message 0x103 only vMIN begins with v, so the result is the
    // intersection of both filters.
    EXPECT_EQ(names(page->getRows()), std::set<std::string>{"vMIN"});
    typeInto(page, page->canIdBoxId(), "");
    EXPECT_EQ(names(page->getRows()), bySearch) << "emptying the id box gives the name search's results back";

    EXPECT_FALSE(page->isApproximate());
    typeInto(page, page->nameBoxId(), "prSCO");
    EXPECT_TRUE(page->isApproximate()) << "no name contains it: the similar names are listed, the box tinted";
    EXPECT_FALSE(page->getRows().empty());
    typeInto(page, page->nameBoxId(), "perSOC");
    EXPECT_FALSE(page->isApproximate());
}

TEST_F(CurrentData, RowsOfLiveDataInDecimalAndHexFromTheCellMenu)
{
    Page* page = open();
    // The first byte carries perSOC, so its raw value is 255, a number whose decimal and hex forms
    // differ.
    feed(0, 0x103, 1000, {255, 0, 0, 0, 0, 0, 0, 0});
    typeInto(page, page->nameBoxId(), "perSOC");
    ASSERT_EQ(names(page->getRows()), std::set<std::string>{"perSOC"});
    EXPECT_TRUE(page->shows("perSOC|0x0|0x103|255|")) << page->text;

    // Right click on the raw value of the one row, then "Hex" in its menu.
    ImGuiTable* table = ImGui::TableFindByID(ImHashStr(page->tableId().c_str(), 0, windowOf(page)->ID));
    ASSERT_NE(table, nullptr);
    // A table row is one line of text plus the cell padding above and below it.
    const float row = ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
    // One and a half rows below the table's top is the middle of the first data row, under the
    // header: with rows 17 pixels high, 25.5 pixels down. Column 3, counted from 0, holds the raw
    // value.
    const ImVec2 raw(table->Columns[3].MinX + 10, table->OuterRect.Min.y + row * 1.5f);
    click(raw, ImGuiMouseButton_Right);
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    // The menu just opened is the last entry of the popup stack.
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    // Aims at the middle of the menu's first line of text, so "Hex" has to stay the first item.
    click(ImVec2(menu->Pos.x + 20, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetTextLineHeight() / 2));
    EXPECT_TRUE(page->getIsHex());
    // The choice shows in the text of the next frame, so the page is drawn again before its rows
    // are read.
    ASSERT_TRUE(turn());
    EXPECT_TRUE(page->shows("perSOC|0x0|0x103|0x000000FF|")) << page->text;

    nlohmann::json saved;
    // The page's state lies under its type's key and then under its id as a string, which is the
    // path read below.
    page->toJson(&saved);
    EXPECT_EQ(saved["currentData"][std::to_string(page->getWidgetID())]["isHex"], true);
}

TEST_F(CurrentData, ALoadedRecordingGivesARowPerAcquisition)
{
    Page* page = open();
    // Gives the live row the value 40, different from the 77 in the recording, so the two rows of
    // perSOC cannot be confused.
    feed(0, 0x103, 1000, {40, 0, 0, 0, 0, 0, 0, 0});
    std::filesystem::create_directories("data");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    std::ofstream("data/run_01.csv") << "Timestamp,perSOC,onlyRecorded\n0.500,77,5\n";
    controller()->loadAcquisition((std::filesystem::current_path() / "data/run_01.csv").string());
    ASSERT_EQ(controller()->getLoadedAcquisitions().size(), 1u);
    typeInto(page, page->canIdBoxId(), "103");
    EXPECT_TRUE(page->shows("perSOC [RealTime]|0x0|0x103|40|")) << page->text;
    EXPECT_TRUE(page->shows("perSOC [run_01.csv]|0x0|0x103|")) << page->text;
    ImGuiTable* table = ImGui::TableFindByID(ImHashStr(page->tableId().c_str(), 0, windowOf(page)->ID));
    ASSERT_NE(table, nullptr);
    // CurrentRow counts from 0 with the header as row 0, so 4 signals with 2 rows each end at row
    // 8.
    EXPECT_EQ(table->CurrentRow, 8) << "header and 2 rows for each of the 4 signals";

    // A signal that only the recording holds still gets a live buffer: two rows as well.
    typeInto(page, page->canIdBoxId(), "");
    typeInto(page, page->nameBoxId(), "onlyRecorded");
    // No DBC message stands behind this signal, so the bus reads 0xFFFFFFFF and the identifier
    // 0x0; the 5 comes from the recording's one line.
    EXPECT_TRUE(page->shows("|onlyRecorded [run_01.csv]|0xFFFFFFFF|0x0|5|")) << page->text;

    EXPECT_EQ(CurrentDataWidget::shortAcquisitionName("data/run_01.csv.gz"), "run_01.csv.gz");
    EXPECT_EQ(CurrentDataWidget::shortAcquisitionName("RealTime"), "RealTime");
    // The folder goes, and so does the part before the dash. When nothing follows the dash, as in
    // "lap-", the name is kept whole.
    EXPECT_EQ(CurrentDataWidget::shortAcquisitionName("/runs/a-b.bin"), "b.bin");
    EXPECT_EQ(CurrentDataWidget::shortAcquisitionName("lap-"), "lap-");
}

TEST_F(CurrentData, ExpressionsShowNoBusAndSignalsDeletedFromTheStoreAreNotDrawn)
{
    // Dividing by a float zero gives the infinities, so neither range has a limit.
    controller()->createExpression("twiceSOC", "perSOC*2", false, -1.0f / 0.0f, 1.0f / 0.0f, -1.0f / 0.0f, 1.0f / 0.0f);
    controller()->createExpression("halfSOC", "perSOC/2", false, -1.0f / 0.0f, 1.0f / 0.0f, -1.0f / 0.0f, 1.0f / 0.0f);
    Page* page = open();
    typeInto(page, page->nameBoxId(), "SOC");
    EXPECT_TRUE(page->shows("twiceSOC|0xFFFFFFFF|0x0|0|")) << page->text;
    // The row shows 0x0 as its identifier, yet a filter of 0 must not match it: that number only
    // fills the column.
    typeInto(page, page->canIdBoxId(), "0");
    EXPECT_TRUE(page->getRows().empty()) << "a derived signal matches no CAN identifier";
    typeInto(page, page->canIdBoxId(), "");

    // Through the shell (the expression manager's way) and behind the page's back (the store alone): in both
    // cases the page stops drawing the signal, whose memory the shell frees after the frame.
    ASSERT_TRUE(controller()->deleteExpression("twiceSOC"));
    gui->deleteSignalFromWidgets("twiceSOC");
    ASSERT_TRUE(controller()->deleteExpression("halfSOC"));
    // More than one frame, because the memory is freed after a frame: a page still holding the
    // pointer would use it in the next one.
    frames(3);
    EXPECT_FALSE(page->shows("twiceSOC")) << page->text;
    EXPECT_FALSE(page->shows("halfSOC")) << page->text;
    // Shows that the table is still drawn, so the two names above are missing because they were
    // dropped and not because the page is empty.
    EXPECT_TRUE(page->shows("perSOC|"));
    // Nobody told the page about halfSOC, so it has to drop the name from its own selection too.
    EXPECT_EQ(page->getSignalToShow().count("halfSOC"), 0u);
}
