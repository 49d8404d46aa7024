// The helpers every car page uses: values at the cursor and the fallback choice, checked integers, the font
// guard, colours by layout and the battery icon.
#include "PanelHarness.h"

#include "PageHelpers.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;

namespace {

// Plain tests pass tables of edge values, NaN and the infinities among them, to functions that
// need no shell. The fixture tests run inside the headless shell: one feeds driver frames and
// reads them back through a cursor reader, the other two draw and then look at Dear ImGui's font
// stack or at the vertices of a draw list. Those two pair NewFrame with Render themselves, because
// they don't go through turn().
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

} // namespace

// The optional is empty for whatever an int can't hold, since casting such a float is undefined in
// C++; the text then shows the float itself. The int range isn't symmetric: -2^31 passes, 2^31
// doesn't.
TEST(PageIntegers, TruncateOnlyWhatFitsAnInt)
{
    struct Row {
        float value;
        std::optional<int> integer;
        const char* text;
    };
    const Row rows[] = {
        {4.9f, 4, "4"},
        {-3.7f, -3, "-3"},
        {-0.5f, 0, "0"},
        {2147483520.0f, 2147483520, "2147483520"}, // the largest float below 2^31
        {-2147483648.0f, std::numeric_limits<int>::min(), "-2147483648"},
        {2147483648.0f, std::nullopt, "2147483648"},
        {3e9f, std::nullopt, "3000000000"},
        {-3e9f, std::nullopt, "-3000000000"},
        {kNaN, std::nullopt, "nan"},
        {kInf, std::nullopt, "inf"},
        {-kInf, std::nullopt, "-inf"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(pages::checkedInt(r.value), r.integer) << r.value;
        EXPECT_EQ(pages::integerText(r.value), r.text) << r.value;
    }
}

TEST(PageIntegers, StatesOutsideTheirTableCountAsEntryZero)
{
    struct Row {
        float value;
        std::size_t index;
    };
    // With 13 entries, 12 is the last index and 13 already gives 0.
    for (const Row& r : {Row{4.9f, 4}, Row{12.0f, 12}, Row{13.0f, 0}, Row{-1.0f, 0}, Row{-0.9f, 0}, Row{kNaN, 0},
                         Row{kInf, 0}, Row{-kInf, 0}, Row{3e9f, 0}})
        EXPECT_EQ(pages::tableIndex(r.value, 13), r.index) << r.value;
    // An empty table gives 0 as well, so the result alone doesn't prove that an entry exists.
    EXPECT_EQ(pages::tableIndex(0.0f, 0), 0u);
}

TEST(PageColours, PictureAndFrameFollowTheLayout)
{
    // The order matters: the dark layout's picture comes first, the light one's second.
    const unsigned textures[2] = {11, 22};
    EXPECT_EQ(pages::pictureByLayout(textures, DARK), 11u);
    EXPECT_EQ(pages::pictureByLayout(textures, LIGHT), 22u);
    EXPECT_EQ(pages::frameColorByLayout(DARK), IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(pages::frameColorByLayout(LIGHT), IM_COL32(0, 0, 0, 255));
    // Without a GUI to ask, the layout counts as dark.
    EXPECT_EQ(pages::colorLayoutOf(nullptr), DARK);
}

// --- Cursor reader and font guard, inside the headless shell over the sample ./dbc ---------------------------

class PageHelpers : public PanelHarness {
protected:
    // VCU_Driver (bus 0, id 272): perAPPS in byte 0, perLoadCell in byte 1.
    void driver(uint32_t ms, uint8_t apps, uint8_t loadCell) { feed(0, 272, ms, {apps, loadCell, 0, 0, 0, 0, 0, 0}); }
};

TEST_F(PageHelpers, ReaderReadsAtTheCursorAndFallsBackToTheFirstNameWithSamples)
{
    driver(100, 20, 0);
    driver(200, 40, 0);
    // Live mode goes off so that the cursor decides. At 0.1 s it stands on the frame of 100 ms,
    // which carries 20, while the later frame carries 40.
    gui->setIsLiveModeEnabled(false);
    gui->setGlobalXValue(0.1);
    const pages::CursorReader reader(controller(), gui.get());
    EXPECT_EQ(reader.acquisition(), "RealTime");
    EXPECT_FLOAT_EQ(reader.value("perAPPS"), 20.0f) << "the sample at the cursor, not the latest";
    EXPECT_EQ(reader.value("NoSuchSignal"), 0.0f);
    EXPECT_EQ(reader.point("").raw, 0u);

    // perLoadCell has samples too (the same frame carries it); an unknown first name falls through.
    EXPECT_EQ(reader.fallbackName({"NoSuchSignal", "perAPPS"}), "perAPPS");
    // Both names have samples here, so only their order in the list decides.
    EXPECT_EQ(reader.fallbackName({"perAPPS", "perLoadCell"}), "perAPPS");
    EXPECT_EQ(reader.fallbackName({"NoSuchSignal", "tH2O"}), "tH2O") << "no samples anywhere: the last name";
    EXPECT_FLOAT_EQ(reader.fallbackValue({"NoSuchSignal", "perAPPS"}), 20.0f);
    EXPECT_EQ(reader.fallbackName({}), "");

    // With null pointers a reader still answers: values are 0, and the fallback is the last name,
    // as when no name has samples.
    const pages::CursorReader detached(nullptr, nullptr);
    EXPECT_EQ(detached.value("perAPPS"), 0.0f);
    EXPECT_EQ(detached.fallbackName({"perAPPS", "tH2O"}), "tH2O");
}

TEST_F(PageHelpers, FontGuardPopsOnlyWhatItPushed)
{
    // When a font is missing this is false, and the valid push further down is then expected to
    // push nothing.
    const bool fonts = loadFonts();
    ImGui::NewFrame();
    ImGui::Begin("probe");
    ImFont* const before = ImGui::GetFont();
    const int depth = GImGui->FontStack.Size;
    const float badScales[] = {0.0f, -1.0f, kNaN, kInf};
    // Each guard is destroyed at the end of its turn of the loop, so a destructor that popped
    // without a push would show in the stack depth checked later.
    for (float s : badScales) {
        pages::FontPush push(gui.get(), s);
        EXPECT_FALSE(push.pushed()) << s;
    }
    {
        pages::FontPush none(nullptr, 1.0f);
        EXPECT_FALSE(none.pushed());
        pages::FontPush push(gui.get(), 2.0f, pages::FontPush::Bold);
        EXPECT_EQ(push.pushed(), fonts);
        if (fonts) {
            EXPECT_EQ(GImGui->FontStack.Size, depth + 1);
            // Scale 2 gives 30 pixels, so the font is 15 pixels high at scale 1.
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 30.0f);
        }
        push.pop();
        push.pop(); // a second pop does nothing
        EXPECT_EQ(GImGui->FontStack.Size, depth);
    }
    // Both guards have been destroyed by now; after the explicit pops the destructor must not pop
    // again, or the depth would fall below the one at the start.
    EXPECT_EQ(ImGui::GetFont(), before);
    EXPECT_EQ(GImGui->FontStack.Size, depth);
    ImGui::End();
    ImGui::Render();
}

TEST_F(PageHelpers, BatteryIconTerminalSitsOnTheRightEdgeAndFillsAreInset)
{
    // Position (10, 20) and size (50, 30) put the body's far corner at (60, 50). The terminal
    // starts on that right edge, 5 wide and 10 high, with 10 of the body's height above it and 10
    // below.
    const pages::BatteryIcon icon = pages::batteryIcon(ImVec2(10, 20), ImVec2(50, 30));
    EXPECT_EQ(icon.bodyMax.x, 60.0f);
    EXPECT_EQ(icon.bodyMax.y, 50.0f);
    EXPECT_EQ(icon.terminalMin.x, 60.0f);
    EXPECT_EQ(icon.terminalMin.y, 30.0f);
    EXPECT_EQ(icon.terminalMax.x, 65.0f);
    EXPECT_EQ(icon.terminalMax.y, 40.0f);

    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    pages::drawBatteryIcon(list, icon, IM_COL32(1, 2, 3, 255), IM_COL32(4, 5, 6, 255));
    // Fill colours reach vertices, the outline is white, and the body fill keeps 2 pixels inside the body.
    bool terminal = false, white = false;
    // Starts far to the right: if no vertex has the body's fill colour it stays there, and the
    // upper bound below fails.
    float bodyFillLeft = 1e9f;
    for (const ImDrawVert& v : list->VtxBuffer) {
        terminal |= v.col == IM_COL32(4, 5, 6, 255);
        white |= v.col == IM_COL32(255, 255, 255, 255);
        if (v.col == IM_COL32(1, 2, 3, 255))
            bodyFillLeft = std::min(bodyFillLeft, v.pos.x);
    }
    EXPECT_TRUE(terminal && white);
    EXPECT_GE(bodyFillLeft, 11.0f) << "12, less the anti-aliasing fringe";
    // The body starts at x = 10, so a fill drawn without the inset would miss the lower bound, and
    // one inset too far this upper one.
    EXPECT_LT(bodyFillLeft, 13.0f);
    ImGui::Render();
}
