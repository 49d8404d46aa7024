// The battery cell page: the serpentine cell numbering, the cell colours (every channel within 0..255), the fill of
// the cell arrays from multi-frame blocks (short blocks, blocks longer than the grid, no sample, frames without
// data), and headless frames over live blocks on both tabs.
#include "PanelHarness.h"

#include "BatteryPage.h"
#include "ComplexDataSignal.h"

#include <dbc/Network.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

struct Rgb {
    int r, g, b;
};
// Checks on the way that the colour is opaque, so each test that splits a colour here tests alpha
// as well. The shifts come from Dear ImGui, so the channel order need not be known.
Rgb rgb(ImU32 c)
{
    EXPECT_EQ((c >> IM_COL32_A_SHIFT) & 0xFF, 255u);
    return {int((c >> IM_COL32_R_SHIFT) & 0xFF), int((c >> IM_COL32_G_SHIFT) & 0xFF),
            int((c >> IM_COL32_B_SHIFT) & 0xFF)};
}

} // namespace

TEST(BatteryCells, NumberedInASerpentineFromTheBottomRight)
{
    // The index is the place on the grid, row by row from the top left with 12 per row, and the
    // value is the cell number from 1. Colours and voltages are kept by cell number minus one, so
    // grid place 0 shows array entry 132.
    const auto& m = BatteryPage::mapping;
    EXPECT_EQ(m[0], 133);  // top left
    EXPECT_EQ(m[11], 144); // top right
    EXPECT_EQ(m[12], 132); // second row runs right to left
    EXPECT_EQ(m[23], 121);
    EXPECT_EQ(m[24], 109);
    EXPECT_EQ(m[132], 12); // bottom left
    EXPECT_EQ(m[143], 1);  // bottom right
    // The corner checks above would miss a number that occurs twice; sorted, the 144 values must
    // be exactly 1 to 144.
    std::array<uint8_t, 144> sorted = m;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 144; ++i)
        ASSERT_EQ(sorted[i], i + 1) << "every cell exactly once";
}

TEST(BatteryCells, VoltageColourDeviatesBothWays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        float volts;
        int r, g;
    };
    // The rows fit two ramps over the distance from 3.6 V. Red rises to 255 at 0.8 V: 0.4 / 0.8 x
    // 255 = 127.5, cut to 127. Beyond that green falls to 0 at 1.6 V: 4.5 V is 0.1 V past the
    // first ramp, and 255 - 31.9 gives 223. Values that are not finite show as full red, like a
    // cell far out of range.
    const Row rows[] = {
        {3.6f, 0, 255}, {3.2f, 127, 255}, {4.0f, 127, 255}, {2.0f, 255, 0}, {1.0f, 255, 0}, {5.2f, 255, 0},
        {9.0f, 255, 0}, {4.5f, 255, 223}, {0.0f, 255, 0},   {nan, 255, 0},  {-inf, 255, 0}, {inf, 255, 0},
    };
    for (const Row& row : rows) {
        const Rgb c = rgb(BatteryPage::voltageColor(row.volts));
        EXPECT_EQ(c.r, row.r) << row.volts;
        EXPECT_EQ(c.g, row.g) << row.volts;
        EXPECT_EQ(c.b, 0) << row.volts;
    }
}

TEST(BatteryCells, TemperatureColourKeepsEveryChannelInRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float celsius;
        Rgb body, terminal;
    };
    // Up to 30 degrees red climbs by 8 per degree for the body and 5 for the terminal: 10 degrees
    // give 80 and 50. Above that red is full and green falls by 5 and 8: 60 degrees give 255 - 150
    // = 105 and 255 - 240 = 15. The row at 90 equals the one at 60, so the fall stops there.
    const Row rows[] = {
        {31.0f, {255, 250, 0}, {255, 247, 0}},
        {60.0f, {255, 105, 0}, {255, 15, 0}},
        {90.0f, {255, 105, 0}, {255, 15, 0}},
        {30.9f, {240, 255, 0}, {150, 255, 0}}, // truncated to 30
        {10.0f, {80, 255, 0}, {50, 255, 0}},
        {0.0f, {0, 255, 0}, {0, 255, 0}},
        // Below zero the red ramp would go negative and, packed, spill into the other channels.
        {-20.0f, {0, 255, 0}, {0, 255, 0}},
        {-1e30f, {0, 255, 0}, {0, 255, 0}},
        {nan, {0, 255, 0}, {0, 255, 0}},
    };
    for (const Row& row : rows) {
        const BatteryPage::TemperatureColors c = BatteryPage::temperatureColors(row.celsius);
        const Rgb body = rgb(c.body), terminal = rgb(c.terminal);
        EXPECT_EQ(std::tie(body.r, body.g, body.b), std::tie(row.body.r, row.body.g, row.body.b)) << row.celsius;
        EXPECT_EQ(std::tie(terminal.r, terminal.g, terminal.b),
                  std::tie(row.terminal.r, row.terminal.g, row.terminal.b))
            << row.celsius;
    }
    EXPECT_EQ(BatteryPage::valueText(3.6123f), "3.612");
    EXPECT_EQ(BatteryPage::valueText(27.0f), "27.000");
}

// --- Filling the cell arrays ------------------------------------------------------------------------------------

class BatteryFill : public PanelHarness {
protected:
    // Both accessors dereference the lookup, so they need a controller whose messages include
    // these two ids.
    ComplexDataSignal& voltage() { return *controller()->getComplexDataSignal("AMS_CELL_VOLTAGE_ID"); }
    ComplexDataSignal& temperature() { return *controller()->getComplexDataSignal("AMS_CELL_TEMP_ID"); }
    // A block of `frames` frames of three 16-bit entries each, entry k holding raw value base + k.
    static std::vector<uint8_t> block(int frames, unsigned base)
    {
        // Six bytes per frame, low byte first: 36000 is 0x8CA0 and is stored as A0 8C. The frame
        // index is not part of the block.
        std::vector<uint8_t> b(static_cast<std::size_t>(frames) * 6);
        for (std::size_t k = 0; k < b.size() / 2; ++k) {
            b[2 * k] = static_cast<uint8_t>((base + k) & 0xFF);
            b[2 * k + 1] = static_cast<uint8_t>((base + k) >> 8);
        }
        return b;
    }
};

TEST_F(BatteryFill, EntriesLandOnTheirCellsWithTheSignalsConversion)
{
    ASSERT_NE(controller()->getComplexDataSignal("AMS_CELL_VOLTAGE_ID"), nullptr);
    ASSERT_EQ(voltage().getTotalPayloadSize(), 6u);
    std::array<float, 144> cells{};
    // 48 frames of three entries fill the 144 cells one to one. The conversion is 0.0001 V per
    // step, so entry 143 with raw 36143 reads 3.6143 V.
    const std::vector<uint8_t> v = block(48, 36000); // 3.6 V, 3.6001 V, ...
    BatteryPage::fill(cells, v.data(), static_cast<int>(v.size()), voltage(), BatteryPage::Spread::One);
    EXPECT_FLOAT_EQ(cells[0], 3.6f);
    EXPECT_FLOAT_EQ(cells[143], 3.6143f);

    std::array<float, 144> temps{};
    // With each entry spread over three cells, 16 frames are enough: 16 x 3 x 3 = 144. Cell 3 is
    // the first to take entry 1, raw 651, hence 25.1.
    const std::vector<uint8_t> t = block(16, 650); // 0.1 * 650 - 40 = 25 °C for cells 0..2
    BatteryPage::fill(temps, t.data(), static_cast<int>(t.size()), temperature(), BatteryPage::Spread::Three);
    EXPECT_FLOAT_EQ(temps[0], 25.0f);
    EXPECT_FLOAT_EQ(temps[2], 25.0f);
    EXPECT_FLOAT_EQ(temps[3], 25.1f);
    EXPECT_FLOAT_EQ(temps[143], 0.1f * (650 + 47) - 40);
}

TEST_F(BatteryFill, ShortAndLongBlocksStayWithinBlockAndGrid)
{
    std::array<float, 144> cells;
    // A value that no entry used here converts to, so a cell still holding it was not written.
    cells.fill(9.0f);
    // 7 bytes: the three entries of frame 0 and one byte of frame 1, in a heap block of exactly that size so that
    // a read past it shows under the address sanitizer.
    const std::vector<uint8_t> full = block(2, 36000);
    std::unique_ptr<uint8_t[]> shortBlock(new uint8_t[7]);
    std::copy_n(full.begin(), 7, shortBlock.get());
    BatteryPage::fill(cells, shortBlock.get(), 7, voltage(), BatteryPage::Spread::One);
    EXPECT_FLOAT_EQ(cells[2], 3.6002f);
    EXPECT_EQ(cells[3], 9.0f) << "an entry cut by the block's end keeps the last value";
    EXPECT_EQ(cells[143], 9.0f);

    // 60 frames carry 180 voltage entries and 180 temperature entries (540 cells): nothing past cell 143.
    const std::vector<uint8_t> big = block(60, 1000);
    // Entry 143 holds raw 1143, or 0.1143 V; the 36 entries after it have no cell and must be
    // dropped.
    BatteryPage::fill(cells, big.data(), static_cast<int>(big.size()), voltage(), BatteryPage::Spread::One);
    EXPECT_FLOAT_EQ(cells[143], 0.1143f);
    // On the heap, so that a write past the array shows under the address sanitizer.
    auto temps = std::make_unique<std::array<float, 144>>();
    BatteryPage::fill(*temps, big.data(), static_cast<int>(big.size()), temperature(), BatteryPage::Spread::Three);
    EXPECT_FLOAT_EQ((*temps)[143], 0.1f * (1000 + 47) - 40);
}

TEST_F(BatteryFill, NoSampleZeroesWhatTheFramesWouldCarry)
{
    std::array<float, 144> cells;
    cells.fill(9.0f);
    // Twelve bytes are two frames, so 2 x 3 x 3 = 18 cells are cleared and cell 18 stays. The
    // expected value is a plain 0: raw zeros put through the temperature conversion would read
    // -40.
    BatteryPage::fill(cells, nullptr, 12, temperature(), BatteryPage::Spread::Three);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(cells[i], 0.0f) << i;
    EXPECT_EQ(cells[18], 9.0f);
}

TEST_F(BatteryFill, FramesWithoutDataFillNothing)
{
    // The message has one byte, taken up by the frame index, so no data is left per frame and the
    // payload size is 0. No count of frames can be worked out from 64 bytes then, and fill must
    // leave the cells alone both with a sample and without one.
    const auto network = dbc::Network::loadFromString(
        "VERSION \"\"\nBU_: AMS\nBO_ 544 ONLY_INDEX: 1 AMS\n SG_ Frame : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n",
        "only_index.dbc");
    ASSERT_FALSE(network->messages().empty());
    ComplexDataSignal signal;
    signal.setMessage(&network->messages().front());
    signal.setMaxPointSize(64);
    ASSERT_EQ(signal.getTotalPayloadSize(), 0u);
    std::array<float, 144> cells;
    cells.fill(9.0f);
    const std::vector<uint8_t> bytes(64, 0x11);
    BatteryPage::fill(cells, bytes.data(), 64, signal, BatteryPage::Spread::One);
    BatteryPage::fill(cells, nullptr, 64, signal, BatteryPage::Spread::One);
    EXPECT_TRUE(std::all_of(cells.begin(), cells.end(), [](float v) { return v == 9.0f; }));
}

// --- Frames -----------------------------------------------------------------------------------------------------

class BatteryFrames : public BatteryFill {
protected:
    // One whole block of a cell signal as live frames: frame index, three 16-bit entries; then the end frame.
    void feedBlock(uint16_t id, unsigned base, unsigned frames)
    {
        // The index travels in the first byte, so frames must stay below 255, where the end
        // frame's 0xFF would be taken for an index. Frame 1 of a block from 36000 carries 36003,
        // 36004 and 36005.
        for (unsigned f = 0; f < frames; ++f) {
            const unsigned a = base + 3 * f, b = a + 1, c = a + 2;
            feed(1, id, ++ms,
                 {uint8_t(f), uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8), uint8_t(c), uint8_t(c >> 8)});
        }
        feed(1, id, ++ms, {0xFF, 0, 0, 0, 0, 0, 0});
    }
    // Vertices of one colour inside a rectangle.
    static int count(ImGuiWindow* w, ImU32 colour, ImVec2 min, ImVec2 max)
    {
        int n = 0;
        // The match is exact, alpha included, so blended edges in a similar colour do not count.
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            n += v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y;
        return n;
    }
    // Finds the tab bar by its id in the page's window, clicks the middle of the tab and runs one
    // more turn, so the new tab is drawn on return. A failed ASSERT leaves this helper but not the
    // test that called it.
    void selectTab(const BatteryPage* page, int index)
    {
        ImGuiWindow* w = windowOf(page);
        ASSERT_NE(w, nullptr);
        ImGuiTabBar* bar = GImGui->TabBars.GetByKey(w->GetID("BatteryMenu"));
        ASSERT_NE(bar, nullptr);
        ASSERT_EQ(bar->Tabs.Size, 2);
        const ImGuiTabItem& tab = bar->Tabs[index];
        click(ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width / 2, (bar->BarRect.Min.y + bar->BarRect.Max.y) / 2));
        ASSERT_TRUE(turn());
    }
    // Time of the last frame fed. It runs on across blocks, so a second block comes later than the
    // first.
    uint32_t ms = 0;
};

TEST_F(BatteryFrames, BothTabsDrawTheLiveBlocks)
{
    auto* page = addPanel<BatteryPage>();
    place(page, ImVec2(0, 0), ImVec2(900, 700));
    start();
    // Cell 0 at 3.6 V (pure green), the others a little above; temperatures 25 °C upwards.
    feedBlock(544, 36000, 48);
    // Read at one entry per three cells, as in the fill test: entry 47 has raw 697, which is 29.7
    // degrees for the last cells.
    feedBlock(545, 650, 16);
    ASSERT_TRUE(turn());
    EXPECT_FLOAT_EQ(page->getCellVoltages()[0], 3.6f);
    EXPECT_FLOAT_EQ(page->getCellVoltages()[143], 3.6143f);
    EXPECT_FLOAT_EQ(page->getCellTemperatures()[0], 25.0f);
    EXPECT_FLOAT_EQ(page->getCellTemperatures()[143], 0.1f * (650 + 47) - 40) << "entry 47 of 48";

    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    const ImVec2 origin = w->DC.CursorStartPos, size = w->Size;
    // The same layout as the page: 35 pixels for the tabs, then a grid of 12 cells in a space 12.5
    // cells wide and high. These numbers must change together with the page's, or the rectangles
    // miss their cells.
    const float cw = size.x / 12.5f, ch = (size.y - 35) / 12.5f, top = origin.y + 35;
    // Cell number 1 (index 0) is drawn bottom right, column 11 row 11.
    const ImVec2 bottomRight(origin.x + 11 * cw, top + 11 * ch), topLeft(origin.x, top);
    const ImVec2 body(0.85f * cw, 0.85f * ch);
    const ImU32 cell0 = BatteryPage::voltageColor(page->getCellVoltages()[0]);
    EXPECT_GT(count(w, cell0, bottomRight, bottomRight + body), 0);
    EXPECT_EQ(count(w, cell0, topLeft, topLeft + body), 0);
    // Entry 132 is cell number 133, the top left one. Its 3.6132 V give a colour other than cell
    // 0's, which is what lets the zero count above tell a swapped grid from a right one.
    EXPECT_GT(count(w, BatteryPage::voltageColor(page->getCellVoltages()[132]), topLeft, topLeft + body), 0);

    selectTab(page, 1);
    // Entry 132 takes temperature entry 132 / 3 = 44, raw 694 or 29.4 degrees.
    const BatteryPage::TemperatureColors warm = BatteryPage::temperatureColors(page->getCellTemperatures()[132]);
    EXPECT_GT(count(w, warm.body, topLeft, topLeft + body), 0) << "the temperature grid replaces the voltage grid";
    EXPECT_EQ(count(w, cell0, bottomRight, bottomRight + body), 0);
}

TEST_F(BatteryFrames, WithoutSamplesEveryCellReadsZero)
{
    auto* page = addPanel<BatteryPage>();
    place(page, ImVec2(0, 0), ImVec2(900, 700));
    start();
    ASSERT_TRUE(turn());
    EXPECT_TRUE(
        std::all_of(page->getCellVoltages().begin(), page->getCellVoltages().end(), [](float v) { return v == 0.0f; }));
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    // A cell at 0 V is drawn in full red. The rectangle takes in the whole window, and four
    // corners for each of 144 bodies make 576 vertices, so more than that means the terminals are
    // red too.
    EXPECT_GT(count(w, IM_COL32(255, 0, 0, 255), ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f)), 144 * 4)
        << "all 144 bodies and terminals red";
}

class BatteryWithoutCellSignals : public BatteryFrames {
protected:
    KelmController* makeController() override
    {
        // Another folder of message definitions takes the place of the usual one; the rest of the
        // fixture is unchanged.
        return new KelmController(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/tests/gui/dbc"));
    }
};

TEST_F(BatteryWithoutCellSignals, OnlyTheTabsAreDrawn)
{
    auto* page = addPanel<BatteryPage>();
    place(page, ImVec2(0, 0), ImVec2(900, 700));
    start();
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(GImGui->TabBars.GetByKey(w->GetID("BatteryMenu")), nullptr);
    // Red would be cells drawn at zero volts, as in the test without samples, and green cells at
    // 3.6 V. The tab bar is checked first, so the zero counts cannot come from a page that drew
    // nothing.
    EXPECT_EQ(count(w, IM_COL32(255, 0, 0, 255), ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f)), 0);
    EXPECT_EQ(count(w, IM_COL32(0, 255, 0, 255), ImVec2(-1e9f, -1e9f), ImVec2(1e9f, 1e9f)), 0);
}
