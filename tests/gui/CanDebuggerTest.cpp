// The CAN frame monitor: the cells of message and signal rows as a table (decoding from the bytes held only), and
// the panel over live frames: which messages get rows, counts and frequencies, opening a message, the search,
// "Plot" and "Clear Frame Data".
#include "PanelHarness.h"
#include "TextLog.h"

#include "CanDebuggerWidget.h"
#include "DataMessage.h"
#include "LineGraphWidget.h"

#include <dbc/Network.h>

namespace {

using Page = TextLogged<CanDebuggerWidget>;

const char* FD_DBC = R"(VERSION ""
BU_: ECU
BO_ 7 Small: 8 ECU
 SG_ Mode : 0|8@1+ (1,0) [0|3] "" ECU
 SG_ Level : 8|8@1- (0.5,0) [-64|63] "mm" ECU
 SG_ Wide : 16|48@1+ (1,0) [0|1] "" ECU
BO_ 8 Wide: 64 ECU
 SG_ Near : 0|16@1+ (0.1,0) [0|100] "V" ECU
 SG_ Far : 160|16@1+ (0.1,0) [0|100] "V" ECU
VAL_ 7 Mode 0 "OFF" 1 "ON" 3 "FAULT" ;
)";

} // namespace

TEST(CanDebuggerCells, MessageAndSignalCells)
{
    const auto network = dbc::Network::loadFromString(FD_DBC, "fd.dbc");
    const dbc::Message* small = network->findMessage(7);
    const dbc::Message* wide = network->findMessage(8);
    ASSERT_TRUE(small && wide);

    DataMessage known;
    known.setMessage(small);
    known.setMessageSize(8);
    known.setRawData(0x00000000FFFFFE01ull); // Mode 1, Level -2 (raw 0xFE), Wide 0xFFFFFFFF
    for (uint32_t ms = 1000; ms <= 2000; ms += 250)
        known.setHeader(PacketHeader{0, 8, 7, ms});
    const CanDebuggerWidget::Cells m = CanDebuggerWidget::messageCells(PacketHeader{0, 8, 7, 0}, known, true);
    EXPECT_EQ(m, (CanDebuggerWidget::Cells{"", "0x007", "8", "", "01 FE FF FF 00 00 00 00 ", "", "0", "4.0", "5"}));

    DataMessage unknown;
    unknown.setRawData(0x00CCBBAAull);
    unknown.setHeader(PacketHeader{2, 3, 0x7FF, 0});
    const CanDebuggerWidget::Cells u = CanDebuggerWidget::messageCells(PacketHeader{2, 3, 0x7FF, 0}, unknown, false);
    EXPECT_EQ(u, (CanDebuggerWidget::Cells{"", "0x7FF", "3", "", "AA BB CC ", "", "2", "0.0", ""}));

    struct Case {
        const char* signal;
        uint64_t payload;
        bool raw;
        const char* value;
    };
    const Case cases[] = {
        {"Mode", 0x01, false, "ON"},  // value description
        {"Mode", 0x02, false, ""},    // no description for 2
        {"Mode", 0x03, true, "0x03"}, // raw option
        {"Level", 0xFE00, false, "-1.000000"},
        {"Level", 0xFE00, true, "0xFE"},                         // a negative raw as its bits, not sign-extended
        {"Wide", 0xABCDEF0123450000ull, true, "0xABCDEF012345"}, // more digits when needed
    };
    for (const Case& c : cases) {
        known.setRawData(c.payload);
        const CanDebuggerWidget::Cells s = CanDebuggerWidget::signalCells(known, *small->findSignal(c.signal), c.raw);
        EXPECT_EQ(s[4], c.value) << c.signal << " " << c.payload;
    }
    const CanDebuggerWidget::Cells level = CanDebuggerWidget::signalCells(known, *small->findSignal("Level"), false);
    EXPECT_EQ(level[0], "Level");
    EXPECT_EQ(level[1], "mm");
    EXPECT_EQ(level[3], "8") << "under \"Bit size\"";

    // A 64-byte message of which the store holds 8 bytes: a signal beyond them shows no value.
    DataMessage fd;
    fd.setMessage(wide);
    fd.setMessageSize(64);
    fd.setRawData(0x0064);
    EXPECT_EQ(CanDebuggerWidget::signalCells(fd, *wide->findSignal("Near"), false)[4], "10.000000");
    EXPECT_EQ(CanDebuggerWidget::signalCells(fd, *wide->findSignal("Far"), false)[4], "");
    EXPECT_EQ(CanDebuggerWidget::signalCells(fd, *wide->findSignal("Far"), true)[4], "");
}

class CanDebugger : public PanelHarness {
protected:
    Page* open()
    {
        Page* page = addPanel<Page>();
        place(page, ImVec2(0, 0), ImVec2(1280, 720));
        start();
        return page;
    }
    std::vector<std::string> rowNames(const Page* page)
    {
        std::vector<std::string> out;
        for (const CanDebuggerWidget::Row& r : page->getRows())
            out.push_back(r.signal ? "  " + r.signal->name() : r.known ? r.message->getMessageName() : "?");
        return out;
    }
    ImGuiID tableSeed(const Page* page) { return ImHashStr(page->tableId().c_str(), 0, windowOf(page)->ID); }
    // The id scope of a message's rows: its bus and identifier.
    ImGuiID messageScope(const Page* page, uint8_t bus, uint16_t id)
    {
        const int key = (bus << 16) | id;
        return ImHashData(&key, sizeof key, tableSeed(page));
    }
};

TEST_F(CanDebugger, RowsForArrivedMessagesWithCountsAndFrequencies)
{
    Page* page = open();
    EXPECT_TRUE(page->getRows().empty()) << "nothing arrived yet";
    // VCU_Energy in bursts of three frames within a millisecond, every 100 ms, the last burst just begun; the
    // radio's link quality once a second, in the time field of its records (-68 dBm, then -67 dBm).
    for (uint32_t ms = 1000; ms <= 2000; ms += 100) {
        for (int i = 0; i < (ms < 2000 ? 3 : 2); ++i)
            feed(0, 0x103, ms, {40, 0, 0, 0, 0, 0, 0, 0});
        if (ms % 1000 == 0)
            feed(0, 0xFFFF, 58 + ms / 1000, {});
    }
    feed(1, 0x200, 1200, {1, 2, 3, 4, 5, 6, 7, 8}); // AMS_Status
    for (uint32_t ms : {1300u, 1310u, 2300u, 2301u})
        feed(2, 0x7FE, ms, {0xAA, 0xBB, 0xCC}); // described nowhere
    ASSERT_TRUE(turn());
    EXPECT_EQ(rowNames(page), (std::vector<std::string>{"VCU_Energy", "RSSI", "AMS_Status", "?"}))
        << "described messages by bus and id, then the unknown ones";
    // Every message counts the frames it received and shows their rate over the last second, which a burst does
    // not make infinite; before a second of its frames it shows none. The link quality's rate is on the store
    // clock, as its points are.
    EXPECT_TRUE(page->shows("VCU_Energy|0x103|8||28 00 00 00 00 00 00 00||0|30.0|32")) << page->text;
    EXPECT_TRUE(page->shows("RSSI|0xFFFF|0||||0|1.0|2")) << page->text;
    EXPECT_TRUE(page->shows("|0x7FE|3||AA BB CC||2|2.0|")) << page->text;

    // Opened, a message lists its signals; a search narrows to matching signals and hides unknown messages.
    click(ImVec2(30, ImGui::TableFindByID(tableSeed(page))->OuterRect.Min.y + ImGui::GetFrameHeight() * 1.6f));
    ASSERT_TRUE(turn());
    EXPECT_EQ(rowNames(page), (std::vector<std::string>{"VCU_Energy", "  perSOC", "  E22km", "  pTRACT", "  vMIN",
                                                        "RSSI", "AMS_Status", "?"}));
    EXPECT_TRUE(page->shows("perSOC|%||8|40.000000|[ Plot ]|")) << page->text;
    page->setSearchText("soc");
    ASSERT_TRUE(turn());
    EXPECT_EQ(rowNames(page), (std::vector<std::string>{"VCU_Energy", "  perSOC"}));
    page->setSearchText("energy");
    ASSERT_TRUE(turn());
    EXPECT_EQ(rowNames(page).size(), 5u) << "a message whose name matches shows all its signals";

    // "Plot" appends a line graph of the signal.
    const ImGuiID scope = ImHashStr("VCU_Energy", 0, messageScope(page, 0, 0x103));
    ImGui::ActivateItemByID(ImHashStr("Plot##vMIN", 0, scope));
    frames(2);
    auto* graph = dynamic_cast<LineGraphWidget*>(gui->getWidgets().back());
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->getSignals(), std::set<std::string>{"vMIN"});

    // "Clear Frame Data" empties the table until frames come again; counts stay in the store.
    page->setSearchText("");
    ImGui::ActivateItemByID(ImHashStr("Clear Frame Data", 0, windowOf(page)->ID));
    frames(2);
    EXPECT_TRUE(page->getRows().empty());
    feed(1, 0x200, 1400, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(turn());
    EXPECT_EQ(rowNames(page), (std::vector<std::string>{"AMS_Status"}));
    EXPECT_TRUE(page->shows("|0x200|8||01 02 03 04 05 06 07 08||1|0.0|")) << page->text;
}

TEST_F(CanDebugger, MessagesOfMultiFrameSignalsOfferNoPlot)
{
    Page* page = open();
    feed(1, 0x220, 1000, {0, 1, 2, 3, 4, 5, 6}); // AMS_CELL_VOLTAGE_ID
    ASSERT_TRUE(turn());
    ASSERT_EQ(rowNames(page), (std::vector<std::string>{"AMS_CELL_VOLTAGE_ID"}));
    ImGuiWindow* w = windowOf(page);
    w->StateStorage.SetInt(ImHashStr("AMS_CELL_VOLTAGE_ID", 0, messageScope(page, 1, 0x220)), 1);
    frames(2);
    EXPECT_EQ(rowNames(page).size(), 5u);
    EXPECT_TRUE(page->shows("vCellA|V||16|")) << page->text;
    EXPECT_FALSE(page->shows("[ Plot ]")) << page->text;
}

TEST_F(CanDebugger, ColumnsHoldWholeNamesIdentifiersAndPayloadsOnAPageOfCommonWidth)
{
    if (!loadFonts())
        GTEST_SKIP() << "the program's fonts are missing";
    Page* page = addPanel<Page>();
    // The wide row of the demo on a full HD screen.
    place(page, ImVec2(0, 0), ImVec2(990, 590));
    start();
    feed(1, 0x220, 1000, {0, 1, 2, 3, 4, 5, 6});    // AMS_CELL_VOLTAGE_ID, the longest name
    feed(1, 0x200, 1000, {1, 2, 3, 4, 5, 6, 7, 8}); // AMS_Status, eight payload bytes
    frames(3);
    ImGuiTable* table = ImGui::TableFindByID(tableSeed(page));
    ASSERT_NE(table, nullptr);
    const float arrow = ImGui::GetTreeNodeToLabelSpacing();
    const std::pair<int, const char*> needs[] = {
        {0, "AMS_CELL_VOLTAGE_ID"},
        {1, "0x220"},
        {2, "DLC"},
        {3, "Bit size"},
        {4, "01 02 03 04 05 06 07 08"},
        {6, "CAN"},
        {7, "100.0"},
        {7, "Frequency"},
        {8, "Occurrencies"},
    };
    for (const auto& [column, text] : needs)
        EXPECT_GE(table->Columns[column].WidthGiven, ImGui::CalcTextSize(text).x + (column == 0 ? arrow : 0.0f))
            << "column " << column << " cuts " << text;
}
