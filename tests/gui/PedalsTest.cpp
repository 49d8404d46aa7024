// The pedals view: fills and texts with clamping, the fallback name of the brake pressure, the bar sizes at their
// minimum and squeezed, and the outline colour by layout.
#include "CarPagesFixture.h"

#include "PedalsWidget.h"

#include <limits>

namespace {

// The filled rectangles of the last frame that have this colour, as (min, max) corners.
std::vector<std::pair<ImVec2, ImVec2>> rectsOf(ImGuiWindow* w, ImU32 colour)
{
    std::vector<std::pair<ImVec2, ImVec2>> out;
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; ++i)
        if (v[i].col == colour && v[i + 1].col == colour && v[i + 2].col == colour && v[i + 3].col == colour &&
            v[i].pos.y == v[i + 1].pos.y && v[i + 1].pos.x == v[i + 2].pos.x) {
            out.emplace_back(v[i].pos, v[i + 2].pos);
            i += 3;
        }
    return out;
}

} // namespace

class Pedals : public CarPages {
protected:
    void SetUp() override
    {
        CarPages::SetUp();
        page = addPanel<PedalsWidget>();
        place(page, ImVec2(0, 0), ImVec2(500, 400));
        start();
    }
    std::array<float, 3> fills();
    PedalsWidget* page = nullptr;
};

TEST_F(Pedals, PercentagesAreClampedForFillAndText)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        float percent, clamped;
    };
    for (const Row& r : {Row{42, 42}, Row{150, 100}, Row{-3, 0}, Row{100, 100}, Row{nan, 0},
                         Row{std::numeric_limits<float>::infinity(), 100}})
        EXPECT_EQ(PedalsWidget::clampPercent(r.percent), r.clamped) << r.percent;
}

TEST_F(Pedals, BarsKeepTheirMinimumAndSqueezeIntoANarrowWindow)
{
    // Natural size: height from the region, width half of it, gaps 15 % of a bar.
    PedalsWidget::Sizes s = PedalsWidget::sizes(ImVec2(1000, 240), 20);
    EXPECT_FLOAT_EQ(s.barH, 200);
    EXPECT_FLOAT_EQ(s.bw, 100);
    EXPECT_FLOAT_EQ(s.gap, 15);
    EXPECT_FLOAT_EQ(s.total, 330);
    // Lower than two lines plus 20 pixels: still 20 high and 10 wide.
    s = PedalsWidget::sizes(ImVec2(1000, 30), 20);
    EXPECT_FLOAT_EQ(s.barH, 20);
    EXPECT_FLOAT_EQ(s.bw, 10);
    // Narrower than the natural row: 95 % of the width, bars 28.5 % and gaps 4.75 % of it.
    s = PedalsWidget::sizes(ImVec2(200, 400), 20);
    EXPECT_FLOAT_EQ(s.total, 190);
    EXPECT_FLOAT_EQ(s.bw, 0.285f * 200);
    EXPECT_FLOAT_EQ(s.gap, 0.0475f * 200);
    EXPECT_FLOAT_EQ(s.barH, 360) << "the height stays";
}

// The part of each bar left in its colour, from the last frame: brake pressure, load cell, accelerator.
std::array<float, 3> Pedals::fills()
{
    const ImU32 colours[3] = {IM_COL32(220, 0, 0, 255), IM_COL32(0, 200, 255, 255), IM_COL32(0, 200, 0, 255)};
    ImGuiWindow* w = windowOf(page);
    std::array<float, 3> out{-1, -1, -1};
    if (!w)
        return out;
    const auto backgrounds = rectsOf(w, ImGui::GetColorU32(ImGuiCol_WindowBg));
    for (int i = 0; i < 3; ++i) {
        const auto bars = rectsOf(w, colours[i]);
        if (bars.size() != 1)
            continue;
        const float top = bars[0].first.y, bottom = bars[0].second.y;
        float cover = top; // the background drawn over the bar's upper part, if any
        for (const auto& b : backgrounds)
            if (b.first.x == bars[0].first.x && b.first.y == top)
                cover = b.second.y;
        out[static_cast<size_t>(i)] = (bottom - cover) / (bottom - top);
    }
    return out;
}

TEST_F(Pedals, BarsFillFromTheBottomClampedToTheirRange)
{
    struct Row {
        double pressure, loadCell, throttle;
        std::array<float, 3> fill;
    };
    const Row rows[] = {
        {40, 42, 100, {0.5f, 0.42f, 1.0f}}, // the pressure bar is full at 80
        {120, 150, 0, {1.0f, 1.0f, 0.0f}},
        {0, 0, 0, {0.0f, 0.0f, 0.0f}},
    };
    for (const Row& r : rows) {
        set({{"pBrakeRawFront", r.pressure}, {"perLoadCell", r.loadCell}, {"perAPPS", r.throttle}});
        ASSERT_TRUE(turn());
        const std::array<float, 3> f = fills();
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(f[i], r.fill[i], 1e-4)
                << "bar " << i << " at " << r.pressure << ", " << r.loadCell << ", " << r.throttle;
            if (r.fill[i] == 1.0f)
                EXPECT_EQ(f[i], 1.0f) << "a full bar draws no background over itself";
        }
    }
}

TEST_F(Pedals, BrakePressureFallsBackToItsOlderName)
{
    EXPECT_EQ(fills()[0], 0.0f) << "no samples: an empty bar";
    set({{"pBrakeRawF", 60}});
    ASSERT_TRUE(turn());
    EXPECT_NEAR(fills()[0], 0.75f, 1e-4);
}

TEST_F(Pedals, OutlinesAreWhiteInTheDarkLayoutAndBlackInTheLight)
{
    auto has = [&](ImU32 colour) {
        for (const ImDrawVert& v : windowOf(page)->DrawList->VtxBuffer)
            if (v.col == colour)
                return true;
        return false;
    };
    ASSERT_TRUE(turn());
    EXPECT_TRUE(has(IM_COL32(255, 255, 255, 255)));
    EXPECT_FALSE(has(IM_COL32(0, 0, 0, 255)));
    gui->setColorLayout(LIGHT);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(has(IM_COL32(0, 0, 0, 255)));
}
