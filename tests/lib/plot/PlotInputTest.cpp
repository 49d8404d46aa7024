// Axis limits after synthetic pan, zoom, box zoom, fit, links and the zoom width limit.
#include "PlotTestFixture.h"

#include <cmath>
#include <vector>

namespace {

const std::vector<double> kXs = {2, 3, 4};
const std::vector<double> kYs = {10, 20, 15};

} // namespace

class PlotInput : public PlotTest {
protected:
    ImPlotRect limits;
    // Axes start at [0, 10] x [0, 10] on the plot's first frame; body adds per-test set-up.
    std::function<void()> Body(std::function<void()> extra = nullptr)
    {
        return [this, extra] {
            ImPlot::SetupAxesLimits(0, 10, 0, 10, ImPlotCond_Once);
            if (extra)
                extra();
            limits = ImPlot::GetPlotLimits();
        };
    }
    void Frames(const std::function<void()>& body, int n = 1, ImPlotFlags flags = 0)
    {
        for (int i = 0; i < n; ++i)
            Frame(body, flags);
    }
    double UnitsPerPixelX() const { return 10.0 / plotRect.GetWidth(); }
    double UnitsPerPixelY() const { return 10.0 / plotRect.GetHeight(); }
};

TEST_F(PlotInput, LeftDragPansEveryAxisWithTheMouse)
{
    auto body = Body();
    Frames(body);
    MoveTo(Center());
    Frames(body);
    Button(0, true);
    Frames(body);
    const double ux = UnitsPerPixelX(), uy = UnitsPerPixelY();
    MoveTo(Center() + ImVec2(100, -50));
    Frames(body);
    Button(0, false);
    Frames(body, 2);
    EXPECT_NEAR(limits.X.Min, -100 * ux, 1e-6);
    EXPECT_NEAR(limits.X.Max, 10 - 100 * ux, 1e-6);
    EXPECT_NEAR(limits.Y.Min, -50 * uy, 1e-6); // dragging up moves the view down
    EXPECT_NEAR(limits.X.Size(), 10, 1e-9);
}

TEST_F(PlotInput, PanRespectsLocksAndStretch)
{
    struct Case {
        ImPlotAxisFlags flags;
        double min, max;
    } cases[] = {
        {ImPlotAxisFlags_Lock, 0, 10},                                     // neither end moves
        {ImPlotAxisFlags_LockMin, 0, 10},                                  // one end locked: no pan
        {ImPlotAxisFlags_LockMin | ImPlotAxisFlags_PanStretch, 0, 10 - 1}, // ...unless it may stretch
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        auto body = Body([&] { ImPlot::SetupAxis(ImAxis_X1, nullptr, c.flags); });
        Frames(body);
        MoveTo(Center());
        Frames(body);
        Button(0, true);
        Frames(body);
        const float px = (float)(1.0 / UnitsPerPixelX());
        MoveTo(Center() + ImVec2(px, 0)); // one unit to the right
        Frames(body);
        Button(0, false);
        Frames(body);
        EXPECT_NEAR(limits.X.Min, c.min, 1e-4) << c.flags;
        EXPECT_NEAR(limits.X.Max, c.max, 1e-4) << c.flags;
    }
}

TEST_F(PlotInput, WheelZoomsAboutTheMouseOverPlotOrOneAxis)
{
    auto body = Body([] { ImPlot::SetupAxis(ImAxis_Y2, "right", ImPlotAxisFlags_Opposite); });
    Frames(body);
    // Over the plot area: X and Y zoom, the point under the mouse stays put.
    const ImVec2 at = plotRect.Min + plotRect.GetSize() * ImVec2(0.25f, 0.5f);
    MoveTo(at);
    Frames(body);
    const double mx = limits.X.Min + 0.25 * limits.X.Size();
    Wheel(1);
    Frames(body);
    EXPECT_NEAR(limits.X.Size(), 9, 1e-6);
    EXPECT_NEAR(limits.Y.Size(), 9, 1e-6);
    EXPECT_NEAR(limits.X.Min + 0.25 * limits.X.Size(), mx, 1e-5);
    // Over the X axis band: only X zooms.
    MoveTo(plotRect.GetCenter().x, plotRect.Max.y + 8);
    Frames(body);
    Wheel(-1);
    Frames(body);
    EXPECT_NEAR(limits.X.Size(), 9 / 0.9, 1e-6);
    EXPECT_NEAR(limits.Y.Size(), 9, 1e-6);
    EXPECT_TRUE(ImPlot::GetCurrentContext()->Plots.begin()->second->Axes[ImAxis_X1].Hovered);
}

// The linked line graph limits a wheel zoom of X to widths 1..3600: the upper end stays where the zoom
// put it and the lower end moves. The limit lasts one frame.
TEST_F(PlotInput, ZoomWidthLimitMovesTheLowerEnd)
{
    struct Case {
        double min, max;
        float wheel;
        bool limited;
    } cases[] = {
        {0, 3000, -5, true}, // zoom out past 3600
        {0, 2, 10, true},    // zoom in below 1
        {0, 2, 10, false},   // no limit: the zoom goes through
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        auto body = [&] {
            ImPlot::SetupAxesLimits(c.min, c.max, 0, 10, ImPlotCond_Once);
            if (c.limited)
                ImPlot::SetAxisLimitsConstraints(ImAxis_X1, 1.0, 3600.0);
            limits = ImPlot::GetPlotLimits();
        };
        Frames(body);
        MoveTo(Center());
        Frames(body);
        const double m = 0.5 * (c.min + c.max), f = std::pow(0.9, (double)c.wheel);
        const double hi = m + (c.max - m) * f;
        Wheel(c.wheel);
        Frames(body);
        EXPECT_NEAR(limits.X.Max, hi, 1e-6 * c.max);
        if (c.limited)
            EXPECT_NEAR(limits.X.Size(), c.wheel < 0 ? 3600 : 1, 1e-9);
        else
            EXPECT_NEAR(limits.X.Size(), (c.max - c.min) * f, 1e-9);
    }
}

TEST_F(PlotInput, ZoomWidthLimitIsResetEveryFrame)
{
    bool limit = true;
    auto body = [&] {
        ImPlot::SetupAxesLimits(0, 2, 0, 10, ImPlotCond_Once);
        if (limit)
            ImPlot::SetAxisLimitsConstraints(ImAxis_X1, 1.0, 3600.0);
        EXPECT_EQ(ImPlot::GetCurrentPlot()->Axes[ImAxis_X1].ConstraintWidth.Min, limit ? 1.0 : -INFINITY);
        limits = ImPlot::GetPlotLimits();
    };
    Frames(body);
    limit = false;
    MoveTo(Center());
    Frames(body);
    Wheel(10);
    Frames(body);
    EXPECT_LT(limits.X.Size(), 1.0);
}

TEST_F(PlotInput, RightDragZoomsToTheBox)
{
    auto body = Body();
    Frames(body);
    const ImVec2 a = plotRect.Min + plotRect.GetSize() * ImVec2(0.2f, 0.3f);
    const ImVec2 b = plotRect.Min + plotRect.GetSize() * ImVec2(0.6f, 0.5f);
    MoveTo(a);
    Frames(body);
    Button(1, true);
    Frames(body);
    MoveTo(b);
    Frames(body);
    Button(1, false);
    Frames(body, 2);
    EXPECT_NEAR(limits.X.Min, 2, 0.02);
    EXPECT_NEAR(limits.X.Max, 6, 0.02);
    EXPECT_NEAR(limits.Y.Min, 5, 0.02); // screen y grows downwards
    EXPECT_NEAR(limits.Y.Max, 7, 0.02);
}

TEST_F(PlotInput, BoxZoomOffOrThinBox)
{
    // NoBoxSelect: nothing changes; a box 2 px tall zooms X only.
    for (bool off : {true, false}) {
        TearDown();
        SetUp();
        auto body = Body();
        const ImPlotFlags flags = off ? ImPlotFlags_NoBoxSelect : 0;
        Frames(body, 1, flags);
        const ImVec2 a = plotRect.Min + plotRect.GetSize() * ImVec2(0.2f, 0.5f);
        MoveTo(a);
        Frames(body, 1, flags);
        Button(1, true);
        Frames(body, 1, flags);
        MoveTo(a + ImVec2(plotRect.GetWidth() * 0.4f, 2));
        Frames(body, 1, flags);
        Button(1, false);
        Frames(body, 2, flags);
        EXPECT_NEAR(limits.X.Size(), off ? 10 : 4, 0.02);
        EXPECT_NEAR(limits.Y.Size(), 10, 1e-9);
    }
}

TEST_F(PlotInput, DoubleClickFitsWithPaddingOnEachSide)
{
    auto body = Body([] { ImPlot::PlotLine("l", kXs.data(), kYs.data(), 3); });
    ImPlot::GetStyle().FitPadding = ImVec2(0.2f, 0.1f);
    Frames(body);
    EXPECT_NEAR(limits.X.Min, 0, 1e-12); // limits given: no initial fit
    MoveTo(Center());
    Frames(body);
    for (bool down : {true, false, true, false}) {
        Button(0, down);
        Frames(body);
    }
    Frames(body);
    EXPECT_NEAR(limits.X.Min, 2 - 0.2f * 2, 1e-6);
    EXPECT_NEAR(limits.X.Max, 4 + 0.2f * 2, 1e-6);
    EXPECT_NEAR(limits.Y.Min, 10 - 0.1f * 10, 1e-6);
    EXPECT_NEAR(limits.Y.Max, 20 + 0.1f * 10, 1e-6);
}

TEST_F(PlotInput, InitialFitAutoFitAndRangeFit)
{
    std::vector<double> xs = {0, 1, 2, 3, 4}, ys = {100, 1, 2, 3, -50};
    ImPlotAxisFlags yflags = 0;
    auto body = [&] {
        ImPlot::SetupAxes(nullptr, nullptr, 0, yflags);
        ImPlot::PlotLine("l", xs.data(), ys.data(), 5);
        limits = ImPlot::GetPlotLimits();
    };
    Frame(body);
    Frame(body);
    EXPECT_DOUBLE_EQ(limits.X.Min, 0); // first frame fits (no limits given)
    EXPECT_DOUBLE_EQ(limits.Y.Max, 100);
    // AutoFit follows the data every frame; RangeFit only fits what the X range shows.
    ys[4] = -80;
    yflags = ImPlotAxisFlags_AutoFit;
    Frame(body);
    Frame(body);
    EXPECT_DOUBLE_EQ(limits.Y.Min, -80);
    xs = {-10, 1, 2, 3, 40}; // the outliers leave the X range [0, 4]
    yflags = ImPlotAxisFlags_AutoFit | ImPlotAxisFlags_RangeFit;
    Frame(body);
    Frame(body);
    EXPECT_NEAR(limits.Y.Min, 1, 1e-9);
    EXPECT_NEAR(limits.Y.Max, 3, 1e-9);
}

TEST_F(PlotInput, LimitConditionsOnceAndAlways)
{
    ImPlotCond cond = ImPlotCond_Once;
    double lo = 0;
    auto body = [&] {
        ImPlot::SetupAxisLimits(ImAxis_X1, lo, lo + 10, cond);
        limits = ImPlot::GetPlotLimits();
    };
    Frame(body);
    lo = 5; // Once: ignored after the plot exists
    Frame(body);
    EXPECT_DOUBLE_EQ(limits.X.Min, 0);
    cond = ImPlotCond_Always; // Always: applied and locked against input
    Frame(body);
    EXPECT_DOUBLE_EQ(limits.X.Min, 5);
    MoveTo(Center());
    Frame(body);
    Wheel(3);
    Frame(body);
    EXPECT_DOUBLE_EQ(limits.X.Min, 5);
    EXPECT_DOUBLE_EQ(limits.X.Max, 15);
}

TEST_F(PlotInput, SetNextAxisLimitsOnceTakesEffectOnCreationOnly)
{
    double lo = 3;
    auto frame = [&] {
        ImPlot::SetNextAxisLimits(ImAxis_X1, lo, lo + 1, ImPlotCond_Once);
        Frame([&] { limits = ImPlot::GetPlotLimits(); });
    };
    frame();
    EXPECT_DOUBLE_EQ(limits.X.Min, 3);
    lo = 7;
    frame();
    EXPECT_DOUBLE_EQ(limits.X.Min, 3);
}

// Two plots share X through an axis link: the range is read at set-up and written back at EndPlot.
TEST_F(PlotInput, LinkedAxesFollowEachOther)
{
    double lmin = 0, lmax = 10;
    ImPlotRect a, b;
    ImRect rect_a;
    auto frame = [&] {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("win", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        for (int k = 0; k < 2; ++k) {
            if (ImPlot::BeginPlot(k ? "##b" : "##a", ImVec2(-1, 300))) {
                ImPlot::SetupAxisLinks(ImAxis_X1, &lmin, &lmax);
                (k ? b : a) = ImPlot::GetPlotLimits();
                if (!k)
                    rect_a = ImPlot::GetCurrentPlot()->PlotRect;
                ImPlot::EndPlot();
            }
        }
        ImGui::End();
        ImGui::Render();
    };
    frame();
    EXPECT_DOUBLE_EQ(a.X.Min, 0); // linked axes do not fit on creation
    MoveTo(rect_a.GetCenter());
    frame();
    Wheel(1);
    frame(); // plot a zooms and writes back; plot b, drawn after it, reads the new range
    EXPECT_NEAR(lmax - lmin, 9, 1e-9);
    EXPECT_DOUBLE_EQ(b.X.Min, lmin);
    EXPECT_DOUBLE_EQ(b.X.Max, lmax);
    lmin = -4; // a range written elsewhere (toolbar, video panel) reaches both plots
    lmax = 4;
    frame();
    EXPECT_DOUBLE_EQ(a.X.Min, -4);
    EXPECT_DOUBLE_EQ(b.X.Max, 4);
}

TEST_F(PlotInput, EqualKeepsOneScaleOnBothAxes)
{
    auto body = Body();
    Frames(body, 2, ImPlotFlags_Equal);
    const double ux = limits.X.Size() / plotRect.GetWidth(), uy = limits.Y.Size() / plotRect.GetHeight();
    EXPECT_NEAR(ux, uy, 1e-9 * ux);
}
