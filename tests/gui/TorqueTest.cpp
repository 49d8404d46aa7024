// The torque view: bar heights and the limit lines clamped at ±27 Nm, the label, the underscore-free fallback names,
// the box's minimum height and the frame colour by layout.
#include "CarPagesFixture.h"

#include "TorqueWidget.h"

#include <limits>

// Checks the torque view at two levels. The static helpers that turn a torque into a bar fraction,
// a label and a box height are called directly, while the drawn page is judged by the vertices in
// its window's draw list. The drawn tests run a frame, work out where the content lies from the
// window and the style, and find each bar, line or frame by its exact colour, so a changed colour
// or spacing rule must be changed here too.
TEST(TorqueScale, TwentySevenNewtonMetresReachTheEdge)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float torque, fraction;
        const char* label;
    };
    // Only the fraction is clamped: -40 Nm gives -1 but is still labelled "-40.0 Nm". NaN gives a
    // fraction of 0, so no bar, and keeps a sign in its label.
    const Row rows[] = {
        {13.5f, 0.5f, "+13.5 Nm"}, {-40.0f, -1.0f, "-40.0 Nm"}, {27.0f, 1.0f, "+27.0 Nm"},
        {0.0f, 0.0f, "+0.0 Nm"},   {-27.0f, -1.0f, "-27.0 Nm"}, {nan, 0.0f, "+nan Nm"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TorqueWidget::heightFraction(r.torque), r.fraction) << r.torque;
        EXPECT_EQ(TorqueWidget::label(r.torque), r.label) << r.torque;
    }
}

class Torque : public CarPages {
protected:
    // The y extent of the vertices of one colour within a rectangle.
    static std::pair<float, float> span(ImGuiWindow* w, ImU32 colour, ImVec2 min, ImVec2 max)
    {
        // With no matching vertex these start values come back unchanged, so a first of 1e9 means
        // the colour was not found.
        float lo = 1e9f, hi = -1e9f;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y)
                lo = std::min(lo, v.pos.y), hi = std::max(hi, v.pos.y);
        return {lo, hi};
    }
};

TEST_F(Torque, BoxesShowTheCommandAndTheLimitsOfTheirWheel)
{
    auto* page = addPanel<TorqueWidget>();
    place(page, ImVec2(0, 0), ImVec2(600, 500));
    start();
    // Only the underscore-free names have samples (cTVFL is an IEEE float in the test DBC).
    set({{"cTVFL", 13.5}, {"cMaxTractiveFL", 30}, {"cMaxRegenFL", -30}, {"cTVFR", -40}});
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    const ImVec2 C = w->DC.CursorStartPos;
    const ImVec2 avail = w->ContentRegionRect.GetSize();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float bw = (avail.x - style.ItemSpacing.x) / 2;
    const float lh = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    // The gap between the two rows is ItemSpacing.x, not y, so it equals the gap between the
    // columns. Two text lines come off the height, but only one lies above the front boxes.
    const float bh = (avail.y - style.ItemSpacing.x - 2 * lh) / 2;
    const float top = C.y + lh, mid = top + bh / 2;

    // Each box with a margin of 4 pixels for the lines on its edges (2 thick, anti-aliased, half a pixel down).
    const ImVec2 fl0(C.x - 4, top - 4), fl1(C.x + bw + 4, top + bh + 4);
    const ImVec2 fr0(C.x + bw + style.ItemSpacing.x - 4, top - 4),
        fr1(C.x + 2 * bw + style.ItemSpacing.x + 4, top + bh + 4);
    const auto green = span(w, IM_COL32(0, 200, 0, 255), fl0, fl1);
    // 13.5 of 27 Nm is half of the half-box above the middle, hence bh / 4.
    EXPECT_NEAR(green.first, mid - bh / 4, 0.01f) << "13.5 Nm: a quarter of the box above the middle";
    EXPECT_NEAR(green.second, mid, 0.01f);
    const auto violet = span(w, IM_COL32(170, 0, 255, 255), fl0, fl1);
    // The mean of both extents is the line's centre, whatever its thickness.
    EXPECT_NEAR((violet.first + violet.second) / 2, top + 0.5f, 0.01f) << "30 Nm of tractive limit: on the top edge";
    const auto yellow = span(w, IM_COL32(255, 230, 0, 255), fl0, fl1);
    EXPECT_NEAR((yellow.first + yellow.second) / 2, top + bh + 0.5f, 0.01f)
        << "-30 Nm of regen limit: on the bottom edge";
    const auto red = span(w, IM_COL32(220, 0, 0, 255), fr0, fr1);
    EXPECT_NEAR(red.first, mid, 0.01f) << "-40 Nm front right: red from the middle down to the bottom edge";
    EXPECT_NEAR(red.second, top + bh, 0.01f);
    // Starting 4 pixels below the front box keeps its own violet line out of the search.
    const auto rearLimit =
        span(w, IM_COL32(170, 0, 255, 255), ImVec2(C.x - 4, top + bh + 4), ImVec2(C.x + bw + 4, 1e9f));
    EXPECT_NEAR((rearLimit.first + rearLimit.second) / 2, top + bh + style.ItemSpacing.x + bh / 2 + 0.5f, 0.01f)
        << "no samples for the rear: its limits lie on the middle line";
}

TEST_F(Torque, LowWindowsKeepTenPixelBoxesAndFramesFollowTheLayout)
{
    const ImVec2 spacing(8, 4);
    // 20 - 8 - 2 * 17 is negative, so the minimum of 10 applies; each 17 is the text height of 13
    // plus the vertical spacing of 4.
    EXPECT_FLOAT_EQ(TorqueWidget::boxHeight(ImVec2(300, 20), spacing, 13), 10.0f);
    EXPECT_FLOAT_EQ(TorqueWidget::boxHeight(ImVec2(300, 300), spacing, 13), (300 - 8 - 2 * 17) / 2.0f);

    auto* page = addPanel<TorqueWidget>();
    place(page, ImVec2(0, 0), ImVec2(300, 300));
    start();
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    // Searching from the content's start leaves out vertices above or left of it, such as a title
    // bar's.
    const ImVec2 content(w->DC.CursorStartPos), end(1e9f, 1e9f);
    auto has = [&](ImU32 colour) { return span(w, colour, content, end).first < 1e9f; };
    EXPECT_TRUE(has(IM_COL32(255, 255, 255, 255))) << "white frames and labels in the dark layout";
    EXPECT_FALSE(has(IM_COL32(0, 0, 0, 255)));
    gui->setColorLayout(LIGHT);
    // The draw list still holds the old colours until another frame is drawn.
    ASSERT_TRUE(turn());
    EXPECT_TRUE(has(IM_COL32(0, 0, 0, 255)));
    EXPECT_FALSE(has(IM_COL32(255, 255, 255, 255)));
}
