// The g-g diagram: its geometry as a table, and the red dot at the accelerations read from the store.
#include "DataShell.h"
#include "GPlotWidget.h"

#include <cmath>

TEST(GPlotGeometry, FrameCentreAndRingRadiusFromTheWindow)
{
    // A window 415 by 300 whose content starts 30 pixels below its top.
    const auto g = GPlotWidget::geometry(ImVec2(108, 230), ImVec2(100, 200), ImVec2(415, 300));
    EXPECT_FLOAT_EQ(g.size.x, 400.0f);
    EXPECT_FLOAT_EQ(g.size.y, 262.0f);
    EXPECT_FLOAT_EQ(g.radius, 32.75f);
    EXPECT_FLOAT_EQ(g.centre.x, 308.0f);
    EXPECT_FLOAT_EQ(g.centre.y, 361.0f);

    struct Case {
        float ax, ay;
        float dx, dy; // expected offset in rings (units of r)
    };
    const Case cases[] = {
        {9.8f, 0.0f, 0.0f, 1.0f},                                // 1 g ring straight below
        {0.0f, -19.6f, -2.0f, 0.0f},                             // 2 g ring straight left
        {-29.4f, 29.4f, 3.0f, -3.0f}, {49.0f, 0.0f, 0.0f, 5.0f}, // beyond 3 g: not clamped
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const ImVec2 dot = GPlotWidget::dotCentre(g, c.ax, c.ay);
        EXPECT_NEAR(dot.x, g.centre.x + c.dx * g.radius, 1e-3) << c.ax << " " << c.ay;
        EXPECT_NEAR(dot.y, g.centre.y + c.dy * g.radius, 1e-3) << c.ax << " " << c.ay;
    }
}

class GPlotShell : public DataShell {
protected:
    // Mean position of the vertices drawn in opaque red in the panel's window.
    static bool redDot(const Widget* w, ImVec2* at)
    {
        ImVec2 sum(0, 0);
        int n = 0;
        for (const ImDrawVert& v : windowOf(w)->DrawList->VtxBuffer)
            if (v.col == IM_COL32(255, 0, 0, 255)) {
                sum.x += v.pos.x;
                sum.y += v.pos.y;
                ++n;
            }
        if (n == 0)
            return false;
        *at = ImVec2(sum.x / n, sum.y / n);
        return true;
    }
};

TEST_F(GPlotShell, TheDotSitsAtTheAccelerationsOfTheCursorAndAtTheCentreWithoutData)
{
    auto* g = new GPlotWidget(controller(), gui.get());
    gui->addWidget(g, BACK);
    start();
    place(g, ImVec2(100, 100), ImVec2(415, 300));
    frames(2);
    ImGuiWindow* win = windowOf(g);
    const auto geometry = GPlotWidget::geometry(win->DC.CursorStartPos, win->Pos, win->Size);
    ImVec2 dot;
    ASSERT_TRUE(redDot(g, &dot));
    EXPECT_NEAR(dot.x, geometry.centre.x, 0.5);
    EXPECT_NEAR(dot.y, geometry.centre.y, 0.5);

    feedAcceleration(1000, 2.0, 0.0);
    feedAcceleration(2000, 9.8, -19.6); // the latest sample: the cursor stands at the present
    frames(1);
    ASSERT_TRUE(redDot(g, &dot));
    EXPECT_NEAR(dot.x, geometry.centre.x - 2 * geometry.radius, 0.5);
    EXPECT_NEAR(dot.y, geometry.centre.y + geometry.radius, 0.5);

    // Off live mode the cursor is the global X value: at 1 s the first sample shows.
    gui->setIsLiveModeEnabled(false);
    gui->setGlobalXValue(1.0);
    frames(1);
    ASSERT_TRUE(redDot(g, &dot));
    EXPECT_NEAR(dot.x, geometry.centre.x, 0.5);
    EXPECT_NEAR(dot.y, geometry.centre.y + 2.0 / 9.8 * geometry.radius, 0.5);
}
