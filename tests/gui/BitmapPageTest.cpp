// The bitmap page: the row model as tables over small DBC signals (the 8-bit example, a fault word indexed
// by bit, a word wider than 32 bits with bit 31 described); in the shell over the sample DBC: rows drawn with
// and without the trim, Shift+B only on the focused page, the left Ctrl key's bit detail, and the workspace.
#include "PanelHarness.h"

#include "BitmapWidget.h"

#include <dbc/Network.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace {

const char* const testDbc = R"(VERSION ""
NS_ :
BS_:
BU_: X
BO_ 100 Words: 8 X
 SG_ Status8 : 0|8@1+ (1,0) [0|255] "" X
 SG_ Pump_FaultBits : 8|8@1+ (1,0) [0|255] "" X
BO_ 101 VcuFaults: 4 X
 SG_ VCU_FaultWord : 0|32@1+ (1,0) [0|4294967295] "" X
BO_ 102 Wide: 8 X
 SG_ Wide_Reason : 0|40@1+ (1,0) [0|1099511627775] "" X
 SG_ Bare_Word : 40|4@1+ (1,0) [0|15] "" X
VAL_ 100 Status8 1 "A" 2 "none" 4 "" 8 "!P" ;
VAL_ 100 Pump_FaultBits 1 "X" ;
VAL_ 101 VCU_FaultWord 0 "APPS" 3 "AMS_TIMEOUT" ;
VAL_ 102 Wide_Reason 1 "ONE" 2147483648 "TOP" ;
)";

class BitmapRows : public ::testing::Test {
protected:
    void SetUp() override { net = dbc::Network::loadFromString(testDbc, "test.dbc"); }
    const dbc::Signal& signal(uint32_t message, const char* name)
    {
        return *net->findMessage(message)->findSignal(name);
    }
    std::unique_ptr<dbc::Network> net;
};

TEST_F(BitmapRows, KeyValuesAreUnsigned64BitPowersOrTheFaultWordsIndex)
{
    EXPECT_EQ(BitmapWidget::keyValue("Status8", 0), 1u);
    EXPECT_EQ(BitmapWidget::keyValue("Status8", 31), 2147483648u);
    EXPECT_EQ(BitmapWidget::keyValue("Status8", 33), 2u) << "from row 32 on the keys repeat";
    EXPECT_EQ(BitmapWidget::keyValue("VCU_FaultWord", 3), 3u);
    EXPECT_EQ(BitmapWidget::keyValue("VCU_FaultWord", 40), 40u);
}

TEST_F(BitmapRows, RowsOfEachKindOfWord)
{
    struct Expect {
        size_t row;
        const char* label;
        bool described, activeLow, bit, good;
    };
    struct Case {
        uint32_t message;
        const char* name;
        uint32_t raw;
        size_t rows;
        unsigned trimmedCount;
        std::vector<Expect> expect;
    };
    const Case cases[] = {
        // 1 -> A, 2 -> none, 4 -> "", 8 -> !P; bit 0 set and bit 3 clear: A and P good (P active-low).
        {100,
         "Status8",
         0x01,
         8,
         2,
         {{0, "A", true, false, true, true},
          {1, "none", true, false, false, false},
          {2, "", true, false, false, false},
          {3, "P", true, true, false, true},
          {4, "", false, false, false, false},
          {7, "", false, false, false, false}}},
        {100, "Status8", 0x08, 8, 2, {{0, "A", true, false, false, false}, {3, "P", true, true, true, false}}},
        // "Fault" in the name: a set bit is bad, a clear one good, also for rows without a description.
        {100, "Pump_FaultBits", 0x01, 8, 1, {{0, "X", true, false, true, false}, {5, "", false, false, false, true}}},
        {100, "Pump_FaultBits", 0x00, 8, 1, {{0, "X", true, false, false, true}}},
        // Indexed by bit: the description of 3 labels bit 3.
        {101,
         "VCU_FaultWord",
         0x08,
         32,
         2,
         {{0, "APPS", true, false, false, true}, {3, "AMS_TIMEOUT", true, false, true, false}}},
        // 40 bits: bit 31 matches 2147483648; rows from 32 on repeat the keys and read 0.
        {102,
         "Wide_Reason",
         0x80000001u,
         40,
         2,
         {{0, "ONE", true, false, true, false},
          {31, "TOP", true, false, true, false},
          {32, "ONE", true, false, false, true},
          {39, "", false, false, false, true}}},
        // No descriptions: nothing survives the trim; untrimmed rows read 0 and are bad.
        {102, "Bare_Word", 0x0F, 4, 0, {{0, "", false, false, false, false}, {3, "", false, false, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " raw " + std::to_string(c.raw));
        const dbc::Signal& s = signal(c.message, c.name);
        const auto rows = BitmapWidget::rows(s, c.raw);
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(BitmapWidget::trimmedRowCount(s), c.trimmedCount);
        for (const Expect& e : c.expect) {
            SCOPED_TRACE(e.row);
            const auto& r = rows[e.row];
            EXPECT_EQ(r.label, e.label);
            EXPECT_EQ(r.described, e.described);
            EXPECT_EQ(r.activeLow, e.activeLow);
            EXPECT_EQ(r.bit, e.bit);
            EXPECT_EQ(r.good, e.good);
        }
    }
}

class BitmapPage : public PanelHarness {
protected:
    // VCU_State (bus 0, id 256): VCU_StatusBitmap in byte 5 (1 TS_ACTIVE, 2 none, 4 "", 8 !PRECHARGE_OPEN).
    // Each record 10 ms after the last: a record no newer than a signal's last sample is not decoded.
    void feedStatus(uint8_t bits) { feed(0, 256, clock += 10, {0, 0, 0, 0, 0, bits, 0, 0}); }
    uint32_t clock = 1000;

    struct Row {
        ImRect rect;
        bool green;
    };
    // The row backgrounds the page drew in the last frame: opaque pure green or red rectangles, four corners each.
    static std::vector<Row> rows(const Widget* page)
    {
        std::vector<Row> found;
        const ImDrawList* dl = windowOf(page)->DrawList;
        for (int i = 0; i + 3 < dl->VtxBuffer.Size;) {
            const ImU32 c = dl->VtxBuffer[i].col;
            const bool green = c == IM_COL32(0, 255, 0, 255), red = c == IM_COL32(255, 0, 0, 255);
            bool whole = green || red;
            for (int k = 1; whole && k < 4; ++k)
                whole = dl->VtxBuffer[i + k].col == c;
            if (!whole) {
                ++i;
                continue;
            }
            ImRect r(dl->VtxBuffer[i].pos, dl->VtxBuffer[i].pos);
            for (int k = 1; k < 4; ++k)
                r.Add(dl->VtxBuffer[i + k].pos);
            found.push_back({r, green});
            i += 4;
        }
        return found;
    }
};

TEST_F(BitmapPage, TrimmedRowsShareTheHeightBelowTheChooser)
{
    start();
    auto* page = addPanel<BitmapWidget>();
    place(page, ImVec2(0, 40), ImVec2(400, 500));
    page->setSelectedBitmap("VCU_StatusBitmap");
    feedStatus(0x01); // TS_ACTIVE set, PRECHARGE_OPEN clear (active-low): both good
    frames(2);
    const auto& list = page->getBitmapSignals();
    EXPECT_NE(std::find(list.begin(), list.end(), "VCU_FaultWord"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "AMS_ShutdownReason"), list.end());

    auto trimmed = rows(page);
    ASSERT_EQ(trimmed.size(), 2u);
    EXPECT_TRUE(trimmed[0].green && trimmed[1].green);
    EXPECT_NEAR(trimmed[0].rect.GetHeight(), trimmed[1].rect.GetHeight(), 1.0f);
    const ImGuiWindow* w = windowOf(page);
    EXPECT_NEAR(trimmed[1].rect.Max.y, w->Pos.y + w->Size.y - 8.0f, 3.0f) << "down to 8 pixels above the bottom";

    page->setTrimBitmap(false);
    feedStatus(0x00);
    frames(1);
    const auto all = rows(page);
    ASSERT_EQ(all.size(), 8u);
    const bool green[] = {false, false, false, true, false, false, false, false};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(all[i].green, green[i]) << i;

    // A name that is no signal of the store shows no table.
    page->setSelectedBitmap("NoSuchWord");
    frames(1);
    EXPECT_TRUE(rows(page).empty());
}

TEST_F(BitmapPage, ShiftBFlipsTheTrimOfTheFocusedPageOnlyAndLeftCtrlShowsBits)
{
    start();
    auto* a = addPanel<BitmapWidget>();
    auto* b = addPanel<BitmapWidget>();
    place(a, ImVec2(0, 40), ImVec2(400, 400));
    place(b, ImVec2(500, 40), ImVec2(400, 400));
    frames(1);
    click(ImVec2(200, 300)); // focus a
    press(ImGuiMod_Shift | ImGuiKey_B);
    EXPECT_FALSE(a->getTrimBitmap());
    EXPECT_TRUE(b->getTrimBitmap());
    // Held, the chord flips once.
    keys(ImGuiMod_Shift | ImGuiKey_B, true);
    frames(40);
    keys(ImGuiMod_Shift | ImGuiKey_B, false);
    frames(1);
    EXPECT_TRUE(a->getTrimBitmap());
    click(ImVec2(700, 300)); // focus b
    press(ImGuiMod_Shift | ImGuiKey_B);
    EXPECT_TRUE(a->getTrimBitmap());
    EXPECT_FALSE(b->getTrimBitmap());

    mouseTo(ImVec2(200, 300));
    key(ImGuiKey_RightCtrl, true);
    frames(1);
    EXPECT_FALSE(a->getShowBitDetail());
    key(ImGuiKey_RightCtrl, false);
    key(ImGuiKey_LeftCtrl, true);
    frames(1);
    EXPECT_TRUE(a->getShowBitDetail());
    EXPECT_FALSE(b->getShowBitDetail()) << "only under the mouse";
    key(ImGuiKey_LeftCtrl, false);
    frames(1);
    EXPECT_FALSE(a->getShowBitDetail());
}

TEST_F(BitmapPage, TrimAndSelectionRoundTripThroughTheWorkspace)
{
    start();
    auto* page = addPanel<BitmapWidget>();
    page->setTrimBitmap(false);
    page->setSelectedBitmap("VCU_FaultWord");
    ASSERT_TRUE(gui->workspaceSave("w"));
    nlohmann::json doc;
    std::ifstream("workspace/w/config.json") >> doc;
    const std::string id = std::to_string(page->getWidgetID());
    EXPECT_EQ(doc["bitmap"][id], nlohmann::json::parse(R"({"isLinked": false, "widgetID": )" + id +
                                                       R"(, "trimBitmap": false, "selectedBitmap": "VCU_FaultWord"})"));
    std::ofstream("last_cfg.ini") << "w";
    gui->workspaceLoad();
    BitmapWidget* restored = nullptr;
    for (Widget* w : gui->getWidgets())
        if (auto* p = dynamic_cast<BitmapWidget*>(w); p && std::to_string(p->getWidgetID()) == id)
            restored = p;
    ASSERT_NE(restored, nullptr);
    EXPECT_FALSE(restored->getTrimBitmap());
    EXPECT_EQ(restored->getSelectedBitmap(), "VCU_FaultWord");
}

} // namespace
