/*
 * Checks the tick step and label helpers, the reduction of long lines to a few vertices per pixel
 * column, and the vertices that plotted lines leave in the draw list. The decimation tests drive
 * ImPlotLineDecimator directly: Begin binds two output vectors, options are set, Feed reads the
 * samples, End finishes, and then the vectors are inspected. The tests built on PlotTest run whole
 * frames and look at the vertices added after SetupFinish.
 */
#include "PlotTestFixture.h"

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// Sample source handed to Feed. It holds references, so both vectors must outlive the call, and
// Get checks no bounds: the count given to Feed must not exceed either size.
struct ArraySrc {
    const std::vector<double>& xs;
    const std::vector<double>& ys;
    void Get(int i, double& x, double& y) const
    {
        x = xs[(size_t)i];
        y = ys[(size_t)i];
    }
};

// One unit per pixel, columns 0..99 visible; py = y.
ImPlotLineDecimator Unit(std::vector<ImVec2>& v, std::vector<int>& b)
{
    ImPlotLineDecimator d;
    d.ColFirst = 0;
    d.ColLast = 99;
    // The decimator keeps writing to the caller's vectors after it is returned, so v and b must
    // outlive it.
    d.Begin(&v, &b);
    return d;
}

} // namespace

TEST(PlotTicks, StepsAreOneTwoFive)
{
    // Each expected step is the smallest 1, 2 or 5 times a power of ten that is not below span /
    // ticks: 7 / 5 = 1.4 gives 2, 100 / 4 = 25 gives 50, and 3600 / 8 = 450 gives 500.
    struct Case {
        double span;
        int ticks;
        double step;
    } cases[] = {
        {10, 5, 2}, {1, 10, 0.1}, {7, 5, 2}, {0.037, 4, 0.01}, {3600, 8, 500}, {100, 4, 50}, {1e-3, 2, 5e-4},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ImPlot::NiceTickStep(c.span, c.ticks), c.step) << c.span;
}

TEST(PlotTicks, LabelsCarryTheDecimalsOfTheStep)
{
    // The step decides the decimals, so 3.0 with step 1 prints none. A tiny negative value must
    // come out without a minus sign, and 2e8 with step 5e7 switches to exponent form.
    struct Case {
        double v, step;
        const char* text;
    } cases[] = {
        {2.5, 0.5, "2.5"}, {-1e-12, 0.2, "0.0"}, {1200, 200, "1200"}, {0.05, 0.01, "0.05"},
        {3.0, 1, "3"},     {12.5, 0.5, "12.5"},  {-40, 20, "-40"},    {2e8, 5e7, "2e+08"},
    };
    char buf[32];
    for (const Case& c : cases) {
        ImPlot::FormatTickLabel(c.v, c.step, buf, sizeof(buf));
        EXPECT_STREQ(buf, c.text) << c.v;
    }
}

// Both directions of the X axis: normal (column = floor(x)) and inverted (column = 99 - floor(x)).
TEST(PlotDecimation, KeepsExactMinimumAndMaximumOfEveryColumn)
{
    for (bool inverted : {false, true}) {
        // Seeded anew for each direction, so both runs see the same 99,700 samples.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> val(-1000, 1000);
        std::vector<double> xs, ys;
        std::map<int, std::pair<double, double>> expect; // column -> (min, max)
        for (int c = 0; c < 100; ++c)
            for (int k = 0; k < 997; ++k) {
                // The half-step offset keeps samples off the column borders. On a border the two
                // column formulas would disagree: for x = 1, floor(100 - x) is 99 but 99 -
                // floor(x) is 98.
                const double x = c + (k + 0.5) / 997.0;
                const double y = val(rng); // float values: exact as vertex coordinates
                xs.push_back(x);
                ys.push_back(y);
                // emplace returns an existing entry unchanged, so the first sample of a column
                // sets both bounds and later ones widen them.
                auto it = expect.emplace(inverted ? 99 - c : c, std::make_pair(y, y)).first;
                it->second.first = std::min(it->second.first, y);
                it->second.second = std::max(it->second.second, y);
            }
        std::vector<ImVec2> v;
        std::vector<int> b;
        ImPlotLineDecimator d = Unit(v, b);
        if (inverted) {
            // Maps x to 100 - x: a sample at 0.5 lands at 99.5, in column 99.
            d.SX = -1;
            d.PixX0 = 100;
        }
        d.Feed(ArraySrc{xs, ys}, (int)xs.size());
        d.End();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_LE(v.size(), 4u * 100);
        std::map<int, std::pair<double, double>> got;
        for (const ImVec2& p : v) {
            const int c = (int)std::floor(p.x);
            auto it = got.emplace(c, std::make_pair((double)p.y, (double)p.y)).first;
            it->second.first = std::min(it->second.first, (double)p.y);
            it->second.second = std::max(it->second.second, (double)p.y);
        }
        // Exact equality holds because the unit scale leaves y unchanged. Comparing whole maps
        // also shows that no column is missing or added.
        EXPECT_EQ(got, expect) << (inverted ? "inverted" : "normal");
    }
}

TEST(PlotDecimation, NaNBreaksTheLineUnlessSkipped)
{
    const std::vector<double> xs = {0.5, 1.5, 2.5, 3.5, 4.5}, ys = {1, 2, NAN, 4, 5};
    for (bool skip : {false, true}) {
        std::vector<ImVec2> v;
        std::vector<int> b;
        ImPlotLineDecimator d = Unit(v, b);
        d.SkipNaN = skip;
        d.Feed(ArraySrc{xs, ys}, (int)xs.size());
        d.End();
        // Four finite samples remain either way. Unskipped, the NaN at x = 2.5 splits them into
        // two runs of two; skipped, 1.5 connects to 3.5 in one run. b has one entry per run.
        EXPECT_EQ(v.size(), 4u);
        EXPECT_EQ(b.size(), skip ? 1u : 2u);
    }
}

TEST(PlotDecimation, FarAwayVerticesKeepTheVisibleSlope)
{
    // y = x from -1e12 to +1e12: the visible part must still be the diagonal.
    const std::vector<double> xs = {-1e12, 1e12}, ys = {-1e12, 1e12};
    std::vector<ImVec2> v;
    std::vector<int> b;
    ImPlotLineDecimator d = Unit(v, b);
    d.Feed(ArraySrc{xs, ys}, 2);
    d.End();
    ASSERT_EQ(v.size(), 2u);
    // The end points may be pulled in towards the visible area as long as they stay on y = x. The
    // tolerance grows with distance, e.g. 1 at x = 1000, as float coordinates get coarser far out.
    for (const ImVec2& p : v)
        EXPECT_NEAR(p.x, p.y, 1e-3f * std::fabs(p.x));
    // One vertex on each side of the visible columns, so the segment still crosses all of them.
    EXPECT_LT(v[0].x, 0);
    EXPECT_GT(v[1].x, 99);
}

TEST(PlotDecimation, RunsOfEqualXCostOneColumn)
{
    // Steps (many samples at one x) must not open a column per sample.
    std::vector<double> xs(10000, 42.0), ys(10000);
    for (size_t i = 0; i < ys.size(); ++i)
        ys[i] = (double)(i % 7);
    std::vector<ImVec2> v;
    std::vector<int> b;
    ImPlotLineDecimator d = Unit(v, b);
    d.Feed(ArraySrc{xs, ys}, (int)xs.size());
    d.End();
    EXPECT_LE(v.size(), 4u);
}

// Through the public API: a spike of one sample in a million still reaches the draw list, and the
// line costs a bounded number of vertices.
TEST_F(PlotTest, MillionPointLineKeepsItsOnlyPeak)
{
    std::vector<float> ys(1000000, 0.25f);
    ys[654321] = 100;
    int vtx = 0;
    float top = 1e9f;
    auto body = [&] {
        ImPlot::SetupAxesLimits(0, 1e6, 0, 100, ImPlotCond_Always);
        ImPlot::SetupFinish(); // background drawn before counting
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const int before = dl->VtxBuffer.Size;
        ImPlot::PlotLine("line", ys.data(), (int)ys.size());
        vtx = dl->VtxBuffer.Size - before;
        // Screen y grows downwards, so the smallest y belongs to the highest vertex.
        for (int i = before; i < dl->VtxBuffer.Size; ++i)
            top = std::min(top, dl->VtxBuffer[i].pos.y);
    };
    Frame(body);
    Frame(body);
    EXPECT_LT(vtx, 40000);
    // The peak equals the upper Y limit of 100, so it must touch the top edge of the plot.
    EXPECT_NEAR(top, plotRect.Min.y, 2.0f);
}

// Long lines from arrays are reduced in stretches on several threads; what reaches the draw list and the
// fitted Y range must be exactly what one pass over the samples gives. A getter-based line takes the
// one-pass path, so the same samples through a getter are the reference.
namespace {

// One line to draw both ways. sample runs once per index to fill the arrays that both paths then
// read.
struct LineCase {
    const char* what;
    double xMin, xMax; // the X range shown
    ImPlotLineFlags flags;
    std::function<void(size_t, double&, double&)> sample;
};

struct XY {
    std::vector<double> xs, ys;
};

ImPlotPoint GetXY(int i, void* data)
{
    const XY& d = *(const XY*)data;
    return ImPlotPoint(d.xs[(size_t)i], d.ys[(size_t)i]);
}

} // namespace

TEST_F(PlotTest, LongLinesDrawExactlyAsOnePassDraws)
{
    constexpr size_t n = 600000; // several stretches of samples
    const double nan = std::nan("");
    const LineCase cases[] = {
        {"noisy, with NaN breaks", 0, 6e5, 0,
         [&](size_t i, double& x, double& y) {
             x = (double)i;
             y = std::sin(i * 1e-4) + ((i * 2654435761u) % 1000) * 1e-3;
             // This hits i = 0 too, so the line starts with a NaN; the last one is at 599946.
             if (i % 99991 == 0)
                 y = nan;
         }},
        {"NaN skipped", 0, 6e5, ImPlotLineFlags_SkipNaN,
         [&](size_t i, double& x, double& y) {
             x = (double)i;
             y = (double)((i * 7919) % 1013);
             if (i % 50000 < 3)
                 y = nan;
         }},
        {"a few columns: stretches inside one column", 0, 1e9, 0,
         [&](size_t i, double& x, double& y) {
             // 600,000 units out of 1e9 are less than one pixel on a 1000-pixel display, so
             // different stretches have to merge in the same column. The dip of -5000 must survive
             // that.
             x = (double)i;
             y = (double)((i * 31) % 977) - (i == 477777 ? 5000.0 : 0.0);
         }},
        {"back and forth", 0, 1000, 0,
         [&](size_t i, double& x, double& y) {
             // The angle ends at 6 rad, just short of a full turn: x climbs to 980, falls to 20
             // and turns back up.
             x = 500 + 480 * std::sin(i * 1e-5);
             y = std::cos(i * 3e-4);
         }},
        {"beyond both edges", 1e5, 5e5, 0,
         [&](size_t i, double& x, double& y) {
             x = (double)i;
             y = (double)(i % 4096);
         }},
        {"a NaN block longer than a stretch", 0, 6e5, 0,
         [&](size_t i, double& x, double& y) {
             x = (double)i;
             y = i > 150000 && i < 450000 ? nan : (double)(i % 100);
         }},
        {"a NaN block longer than a stretch, skipped", 0, 2e5, ImPlotLineFlags_SkipNaN,
         [&](size_t i, double& x, double& y) {
             // Integer division gives three neighbouring samples the same x; the last x is 199999,
             // inside the shown range.
             x = (double)(i / 3);
             y = i > 150000 && i < 450000 ? nan : (double)(i % 100);
         }},
    };
    for (const LineCase& c : cases) {
        XY data;
        data.xs.resize(n);
        data.ys.resize(n);
        for (size_t i = 0; i < n; ++i)
            c.sample(i, data.xs[i], data.ys[i]);
        struct Drawn {
            std::vector<ImVec2> pos;
            ImPlotRect limits;
        };
        auto draw = [&](bool getter) {
            Drawn out;
            auto body = [&] {
                ImPlot::SetupAxes(nullptr, nullptr, 0, ImPlotAxisFlags_AutoFit);
                ImPlot::SetupAxisLimits(ImAxis_X1, c.xMin, c.xMax, ImPlotCond_Always);
                ImPlot::SetupFinish();
                ImDrawList* dl = ImGui::GetWindowDrawList();
                const int before = dl->VtxBuffer.Size;
                if (getter)
                    ImPlot::PlotLineG("line", GetXY, &data, (int)n, c.flags);
                else
                    ImPlot::PlotLine("line", data.xs.data(), data.ys.data(), (int)n, c.flags);
                // Cleared in each frame, so only the second frame's vertices are compared.
                out.pos.clear();
                for (int i = before; i < dl->VtxBuffer.Size; ++i)
                    out.pos.push_back(dl->VtxBuffer[i].pos);
                out.limits = ImPlot::GetPlotLimits();
            };
            // All cases share one plot id, so the first frame may still start from the Y range of
            // the draw before it.
            Frame(body); // fits Y
            Frame(body); // draws within the fitted range
            return out;
        };
        const Drawn arrays = draw(false), onePass = draw(true);
        // Keeps two empty drawings from passing as equal.
        ASSERT_GT(onePass.pos.size(), 4u) << c.what;
        EXPECT_EQ(arrays.limits.Y.Min, onePass.limits.Y.Min) << c.what;
        EXPECT_EQ(arrays.limits.Y.Max, onePass.limits.Y.Max) << c.what;
        // Must stop the test on a mismatch, because memcmp reads the same number of bytes from
        // both vectors. It compares bits, with no rounding tolerance.
        ASSERT_EQ(arrays.pos.size(), onePass.pos.size()) << c.what;
        EXPECT_EQ(std::memcmp(arrays.pos.data(), onePass.pos.data(), arrays.pos.size() * sizeof(ImVec2)), 0) << c.what;
    }
}
