// Options, shared cursor without a store, acquisition visibility, outlines, colour schemes and fonts.
#include "ShellHarness.h"
#include "TestWorkFolder.h"

#include <dock/Dock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace fs = std::filesystem;

// Drives a headless shell through its setters and reads the effect back from its getters, the Dear
// ImGui style and the dock layer's style. The shell has no controller, so the cursor tests run on
// fallback values instead of stored signals. Colour checks depend on order: applying a layout
// writes global styles, and the checks after it read those same globals. ShellFonts adds a work
// folder prepared before the shell is set up, because fonts are looked up by relative path; its
// tests load fonts first and push them inside a frame afterwards.
class ShellOptions : public ShellHarness {};

TEST_F(ShellOptions, DefaultsAreThoseOfAFreshShell)
{
    EXPECT_EQ(gui->getMainBuffer(), "RealTime");
    EXPECT_TRUE(gui->isLiveModeEnabled());
    EXPECT_TRUE(gui->areAllGraphsLinked());
    EXPECT_TRUE(KelmGUI(nullptr).getToReload()) << "a new shell loads its workspace (the harness's has)";
    EXPECT_FALSE(gui->isFramerateLimited());
    EXPECT_EQ(gui->getDownsampleFactor(), 1);
    EXPECT_EQ(gui->getGraphHistoryDelta(), static_cast<double>(10.0f));
    EXPECT_EQ(gui->getWorkspaceName(), "Default");
    EXPECT_EQ(gui->getColorLayout(), DARK);
}

// The setter takes a double, but the value comes back rounded to single precision: 0.1 reads as
// about 0.1000000015. Comparing the getter with a double literal works only for values a float
// holds exactly, such as the default 10.
TEST_F(ShellOptions, HistoryWindowIsKeptAsAFloat)
{
    gui->setGraphHistoryDelta(0.1);
    EXPECT_EQ(gui->getGraphHistoryDelta(), static_cast<double>(0.1f));
    EXPECT_NE(gui->getGraphHistoryDelta(), 0.1);
}

TEST_F(ShellOptions, CursorFollowsLiveTimeOrStaysFrozen)
{
    // No store: the live time is 0 and an unknown X signal reads as the zero point.
    gui->setGlobalXValue(42.5);
    // Live mode is on by default, so this call overwrites the 42.5 set just before.
    gui->updateGlobalXValue();
    EXPECT_EQ(gui->getGlobalXValue(), 0.0) << "live mode: the cursor takes the live time every frame";
    EXPECT_EQ(gui->getCurrentXValue(), 0.0);
    EXPECT_EQ(gui->getCurrentTime(), 0.0);

    // Live mode has to be off before the update, or the update would put the live time 0 back.
    gui->setIsLiveModeEnabled(false);
    gui->setGlobalXValue(42.5);
    gui->updateGlobalXValue();
    EXPECT_EQ(gui->getGlobalXValue(), 42.5) << "live mode off: frozen";
    EXPECT_EQ(gui->getCurrentXValue(), 42.5);
    EXPECT_EQ(gui->getCurrentTime(), 42.5);
    // An X signal separates the two readings: the X value stays at the frozen 42.5, while the time
    // is looked up through the signal and falls back to 0 for an unknown name.
    gui->setSignalIndex("NoSuchSignal");
    EXPECT_EQ(gui->getCurrentXValue(), 42.5);
    EXPECT_EQ(gui->getCurrentTime(), 0.0) << "with an X signal the time is that of its point at the live time";
}

TEST_F(ShellOptions, VisibleAcquisitionsAlwaysOfferRealTimeUnlessHidden)
{
    EXPECT_EQ(gui->getVisibleAcquisitions(), std::set<std::string>{"RealTime"});
    // A name that was never toggled counts as visible, but asking about it does not add it to the
    // set: the last check still finds RealTime alone.
    EXPECT_TRUE(gui->isAcquisitionVisible("never/toggled.csv"));
    gui->setAcquisitionVisible("RealTime", false);
    EXPECT_TRUE(gui->getVisibleAcquisitions().empty());
    gui->setAcquisitionVisible("RealTime", true);
    EXPECT_EQ(gui->getVisibleAcquisitions(), std::set<std::string>{"RealTime"});
}

TEST_F(ShellOptions, FailedRecordingLoadKeepsMainBufferAndLiveMode)
{
    // A failed load must leave the shell on live data, with neither the buffer name nor the live
    // flag changed.
    gui->loadAcquisition("/nonexistent/recording.csv");
    EXPECT_EQ(gui->getMainBuffer(), "RealTime");
    EXPECT_TRUE(gui->isLiveModeEnabled());
    // Scheduling only stores the path; the load waits for a drawn frame, so the path can still be
    // read until start().
    gui->scheduleLoadAcquisition("a.csv");
    gui->scheduleLoadAcquisition("b.csv");
    EXPECT_EQ(gui->getAcquisitionToLoad(), "b.csv") << "one pending path; a second schedule replaces it";
    start();
    EXPECT_EQ(gui->getAcquisitionToLoad(), "") << "taken by the next drawn frame";
}

// The cut is the rectangle's height over the divisor: 40 / 4 = 10 in the first two rows, 10 / 2 =
// 5 in the third, where the top edge therefore ends at x = 50 - 5 = 45. The plain form cuts the
// top right and bottom left corners, the reverse form the other two. Six corner points are
// followed by a repeat of the first, which closes the outline.
TEST_F(ShellOptions, ChamferedOutlines)
{
    struct Row {
        bool reverse;
        float divisor;
        ImVec2 min, max;
        ImVec2 expect[7];
    };
    const Row rows[] = {
        {false, 4, {0, 0}, {100, 40}, {{0, 0}, {90, 0}, {100, 10}, {100, 40}, {10, 40}, {0, 30}, {0, 0}}},
        {true, 4, {0, 0}, {100, 40}, {{10, 0}, {100, 0}, {100, 30}, {90, 40}, {0, 40}, {0, 10}, {10, 0}}},
        {false, 2, {10, 20}, {50, 30}, {{10, 20}, {45, 20}, {50, 25}, {50, 30}, {15, 30}, {10, 25}, {10, 20}}},
    };
    for (const Row& r : rows) {
        ImVec2 pts[8];
        // A marker no row can produce, placed behind the seventh point to reveal a write past it.
        pts[7] = ImVec2(-1, -1);
        if (r.reverse)
            gui->clipRectangleReverse(pts, 8, r.divisor, r.min, r.max);
        else
            gui->clipRectangle(pts, 8, r.divisor, r.min, r.max);
        for (int i = 0; i < 7; ++i) {
            EXPECT_FLOAT_EQ(pts[i].x, r.expect[i].x) << "reverse " << r.reverse << " point " << i;
            EXPECT_FLOAT_EQ(pts[i].y, r.expect[i].y) << "reverse " << r.reverse << " point " << i;
        }
        EXPECT_EQ(pts[7].x, -1.0f) << "only seven points are written";
    }
    // One point short of a closed outline. Both functions must throw before they write, so the
    // first marker survives both calls.
    ImVec2 few[6];
    for (ImVec2& p : few)
        p = ImVec2(-1, -1);
    EXPECT_THROW(gui->clipRectangle(few, 6, 4, {0, 0}, {1, 1}), std::invalid_argument);
    EXPECT_THROW(gui->clipRectangleReverse(few, 6, 4, {0, 0}, {1, 1}), std::invalid_argument);
    EXPECT_EQ(few[0].x, -1.0f);
}

TEST_F(ShellOptions, DarkSchemeIsAppliedAtStartAndSchemesSwitch)
{
    // Read before this test sets a layout, so the values come from the shell's own start.
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_FLOAT_EQ(bg.x, 0.14f);
    EXPECT_FLOAT_EQ(bg.y, 0.13f);
    gui->setColorLayout(LIGHT);
    EXPECT_EQ(gui->getColorLayout(), LIGHT);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.94f);
    gui->setColorLayout(static_cast<ColorsLayout>(7));
    EXPECT_EQ(gui->getColorLayout(), LIGHT) << "an unknown layout changes nothing";
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.94f);
    gui->setColorLayout(DARK);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].z, 0.13f);
    EXPECT_FLOAT_EQ(Dock::GetStyle().DockingSeparatorSize, 0.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ScrollbarRounding, 12.0f);
}

// Both schemes have 55 entries for a Dear ImGui with 53 colour slots: each entry must land on the colour of
// its own name, the docking ones in the dock layer, and none past the style's array.
TEST_F(ShellOptions, EverySchemeEntryLandsOnTheColourOfItsName)
{
    // The expected slot names and positions below hold only for a Dear ImGui with this many
    // colours; another count stops the test here.
    ASSERT_EQ(ImGuiCol_COUNT, 53);
    for (ColorsLayout layout : {LIGHT, DARK}) {
        const auto& scheme = layout == LIGHT ? lightColorScheme : darkColorScheme;
        ASSERT_EQ(scheme.size(), 55u);
        gui->setColorLayout(layout);
        for (size_t i = 0; i < scheme.size(); ++i) {
            const ColorEntry& e = scheme[i];
            // An entry's slot equals its position in the scheme, so inserting or reordering
            // entries breaks the mapping.
            EXPECT_EQ(e.slot, static_cast<int>(i));
            // Reads back through the same slot numbering that apply() uses, whether the colour
            // lives in the Dear ImGui style or in the dock style.
            const ImVec4 c = ColorSchemes::current(e.slot);
            // Exact comparison is right here: the components are copied, not computed.
            EXPECT_TRUE(c.x == e.colour.x && c.y == e.colour.y && c.z == e.colour.z && c.w == e.colour.w)
                << ColorSchemes::slotName(e.slot) << " in layout " << layout;
        }
    }
    // The loop ended with DARK, so the literal values below are those of the dark scheme.
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ModalWindowDimBg].w, 0.35f);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_PlotLines].x, 0.39f) << "slot 40 is PlotLines, two slots down here";
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_TabUnfocusedActive].x, 0.74f);
    EXPECT_FLOAT_EQ(Dock::GetStyle().DockingPreview.w, 0.46f);
    EXPECT_FLOAT_EQ(Dock::GetStyle().DockingEmptyBg.x, 0.16f);
    EXPECT_STREQ(ColorSchemes::slotName(38), "DockingPreview");
    EXPECT_EQ(ColorSchemes::slotName(55), nullptr);
    // Slots run from 0 to 54. The first number past the end and a negative one are refused, which
    // keeps writes inside the style arrays.
    EXPECT_FALSE(ColorSchemes::apply(ColorEntry{55, ImVec4(1, 1, 1, 1)}));
    EXPECT_FALSE(ColorSchemes::apply(ColorEntry{-1, ImVec4(1, 1, 1, 1)}));
}

TEST_F(ShellOptions, ColoursAreInvertedOnlyInTheDarkScheme)
{
    struct Row {
        ColorsLayout layout;
        bool inversion, inverted;
    };
    // All four combinations: the switch has an effect only together with DARK, and LIGHT hides it
    // even when it is on.
    for (const Row& r :
         {Row{DARK, true, true}, Row{DARK, false, false}, Row{LIGHT, true, false}, Row{LIGHT, false, false}}) {
        gui->setColorLayout(r.layout);
        gui->setColorsInversionEnabled(r.inversion);
        EXPECT_EQ(gui->isColorsInverted(), r.inverted) << r.layout << " " << r.inversion;
    }
}

TEST_F(ShellOptions, EveryTabColourOfBothSchemesHasALabelColourThatReads)
{
    // Tab labels take the text colour, or the window background's where that reads better (Dock::BeginTabItem):
    // one of the two must read on every tab colour a scheme has.
    for (ColorsLayout layout : {LIGHT, DARK}) {
        gui->setColorLayout(layout);
        // Points into the live style, so it shows the scheme applied on the line before.
        const ImVec4* c = ImGui::GetStyle().Colors;
        for (ImGuiCol tab : {ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive, ImGuiCol_TabUnfocused,
                             ImGuiCol_TabUnfocusedActive})
            EXPECT_GE(std::max(Dock::ContrastRatio(c[ImGuiCol_Text], c[tab]),
                               Dock::ContrastRatio(c[ImGuiCol_WindowBg], c[tab])),
                      4.5f)
                << "scheme " << layout << ", " << ImGui::GetStyleColorName(tab);
    }
}

// Fonts are read relative to the working directory: each test runs in a folder of its own.
class ShellFonts : public ShellHarness {
protected:
    // The font folder is created empty before the base set-up runs. A test that does not call
    // linkFonts() thus has the folder but no fonts in it.
    void SetUp() override
    {
        fs::create_directories(work.dir / "resources" / "font");
        ShellHarness::SetUp();
    }
    bool linkFonts() { return work.linkFonts(); }
    // Runs f inside a window of a fresh frame.
    template <class F>
    void inFrame(F f)
    {
        // A failed ASSERT inside f returns from f alone, so the window and the frame are still
        // closed. Dear ImGui locks the font atlas during a frame, so fonts must be loaded outside
        // this helper.
        ImGui::NewFrame();
        ImGui::Begin("probe");
        f();
        ImGui::End();
        ImGui::Render();
    }
    // Constructed with the fixture, so its path is ready when SetUp() uses it.
    TestWorkFolder work{"kelm_fonts_"};
};

TEST_F(ShellFonts, SizesFollowTheContentScale)
{
    if (!linkFonts())
        GTEST_SKIP() << "fonts not installed in resources/font";
    struct Row {
        float scale;
        std::vector<float> sizes;
    };
    // Sizes are the multiples of 15 px times the content scale, up to 90 px. Scale 2 gives steps
    // of 30 and three fonts; scale 1.5 gives steps of 22.5 and four.
    for (const Row& r :
         {Row{1.0f, {15, 30, 45, 60, 75, 90}}, Row{2.0f, {30, 60, 90}}, Row{1.5f, {22.5f, 45, 67.5f, 90}}}) {
        gui->loadFontsAtScale(r.scale);
        const auto fonts = gui->getFontsLoaded();
        ASSERT_EQ(fonts.size(), r.sizes.size()) << "scale " << r.scale;
        // Dear ImGui rasterises whole pixel sizes: 22.5 px becomes 22.
        for (size_t i = 0; i < fonts.size(); ++i)
            EXPECT_FLOAT_EQ(fonts[i]->FontSize, std::floor(r.sizes[i])) << "scale " << r.scale << " size " << i;
        // Checked after every load, this also shows that a reload empties the atlas: a font left
        // from the previous scale would still be at index 0.
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts[0]) << "the smallest size is the default font";
    }
    // The icon font is merged into the regular sizes.
    EXPECT_NE(gui->getFontsLoaded()[0]->FindGlyphNoFallback(0xF000), nullptr);
}

TEST_F(ShellFonts, TheRightSizeIsStretchedToTheWantedScale)
{
    if (!linkFonts())
        GTEST_SKIP() << "fonts not installed in resources/font";
    gui->loadFontsAtScale(1.0f);
    const auto fonts = gui->getFontsLoaded();
    ASSERT_EQ(fonts.size(), 6u);
    struct Row {
        float scale;
        int index;
    };
    // The wanted size is 15 px times the scale. Between two loaded sizes the lower one is taken:
    // 3.5 wants 52.5, between 45 and 60, hence index 2; 2.5 wants 37.5, hence index 1. The other
    // rows match a loaded size exactly or lie outside 15 to 90, and expect the last font, 90 px.
    for (const Row& r : {Row{3.5f, 2}, Row{1.0f, 5}, Row{3.0f, 5}, Row{2.5f, 1}, Row{6.5f, 5}, Row{0.5f, 5}}) {
        inFrame([&] {
            ASSERT_TRUE(gui->pushRightFont(r.scale));
            EXPECT_EQ(ImGui::GetFont(), fonts[static_cast<size_t>(r.index)]) << "scale " << r.scale;
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.0f * r.scale) << "scale " << r.scale;
            // The stretch must not be left in the font object, which is shared by everything drawn
            // with that font.
            EXPECT_FLOAT_EQ(ImGui::GetFont()->Scale, 1.0f);
            ImGui::PopFont();
            ASSERT_TRUE(gui->pushRightBoldFont(r.scale));
            EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 15.0f * r.scale);
            ImGui::PopFont();
        });
    }
    // An index outside the list falls back to the first font instead of failing.
    EXPECT_EQ(gui->getLoadedFont(-1), fonts[0]);
    EXPECT_EQ(gui->getLoadedFont(99), fonts[0]);
    EXPECT_EQ(gui->getLoadedFont(3), fonts[3]);
}

TEST_F(ShellFonts, WithoutFontsOrWithABadScaleNothingIsPushed)
{
    gui->loadFontsAtScale(1.0f); // the folder is empty
    // The flag says that loading has run, not that it found a font.
    EXPECT_TRUE(gui->getFontsLoadedFlag());
    EXPECT_TRUE(gui->getFontsLoaded().empty());
    inFrame([&] {
        ImFont* current = ImGui::GetFont();
        EXPECT_FALSE(gui->pushRightFont(2.0f));
        EXPECT_FALSE(gui->pushRightBoldFont(2.0f));
        // With an empty list the fallback is the font in use, so callers still get a usable
        // pointer.
        EXPECT_EQ(gui->getLoadedFont(0), current);
        // A refused push leaves the font stack as it was, so it must not be followed by PopFont().
        EXPECT_EQ(ImGui::GetFont(), current);
    });
    // A plain return, not a skip: the checks above have already run and count without installed
    // fonts.
    if (!linkFonts())
        return;
    gui->loadFontsAtScale(0.0f);
    EXPECT_TRUE(gui->getFontsLoaded().empty()) << "a content scale of 0 loads nothing";
    gui->loadFontsAtScale(1.0f);
    // Fonts must be present here, or the refusals below would come from the empty list and not
    // from the bad scale.
    ASSERT_FALSE(gui->getFontsLoaded().empty());
    inFrame([&] {
        for (float bad :
             {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            // NaN needs its own row because it compares false with everything, so a test for "zero
            // or less" alone would let it through.
            EXPECT_FALSE(gui->pushRightFont(bad)) << bad;
            EXPECT_FALSE(gui->pushRightBoldFont(bad)) << bad;
        }
    });
}
