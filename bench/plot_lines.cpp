// Frame cost of plots in a headless Dear ImGui context (no renderer): one whole NewFrame..Render per
// iteration, so layout, input, decimation and vertex generation are all counted.
#include <implot_internal.h> // before any Dear ImGui header: it enables ImGui's vector operators

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

struct Headless {
    ImGuiContext* ctx;
    ImPlotContext* pctx;
    Headless(float w, float h)
    {
        ctx = ImGui::CreateContext();
        pctx = ImPlot::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = 1.0f / 60.0f;
        // Lets a draw list pass 65,536 vertices with 16-bit indices, by giving its draw commands a
        // vertex offset.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->AddFontDefault();
        unsigned char* px;
        int tw, th;
        // Fetching the pixels builds the font atlas, which NewFrame needs; the pixels themselves
        // are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &tw, &th);
        ImGui::GetStyle().WindowPadding = ImVec2(0, 0);
    }
    ~Headless()
    {
        // ImPlot's context goes first, while the ImGui context it was created under still exists.
        ImPlot::DestroyContext(pctx);
        ImGui::DestroyContext(ctx);
    }
    // Returns the width of the last plot area.
    float Frame(const std::function<void()>& body)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
        return width;
    }
    // Written by LinePlot while its plot is open; Frame only returns it. It stays 0 in
    // BM_TwentyPlots, whose body does not set it.
    float width = 0;
};

// A 1600-pixel-wide plot area: the display leaves room for the Y axis and padding.
constexpr float kDisplayW = 1600 + 66, kDisplayH = 900;

struct Data {
    std::vector<double> xs, ys;
    explicit Data(size_t n) : xs(n), ys(n)
    {
        // The fixed seed gives the same points in each run. The noise makes neighbours jump, so
        // with 1,000,000 points each of the 1600 pixel columns has about 625 points to reduce.
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0, 0.2);
        for (size_t i = 0; i < n; ++i) {
            xs[i] = (double)i * 1e-3;
            ys[i] = std::sin(xs[i] * 0.01) + noise(rng);
        }
    }
};

// The line graph's layout: float time and value, 12 bytes a point.
struct Point {
    float t, v;
    uint32_t raw;
};

ImPlotPoint RawGetter(int i, void* p)
{
    // p is the first element of a Point array and i is not checked, so the count given to
    // PlotLineG must not exceed the array's size.
    const Point& q = ((const Point*)p)[i];
    return ImPlotPoint(q.t, (double)q.raw);
}

void LinePlot(Headless& h, const std::function<void()>& items)
{
    h.Frame([&] {
        // EndPlot belongs only to a BeginPlot that returned true. SetupAxes comes before the items
        // because plotting locks the setup, and GetPlotSize needs the plot still open.
        if (ImPlot::BeginPlot("##line", ImVec2(-1, -1), ImPlotFlags_NoMenus)) {
            ImPlot::SetupAxes(nullptr, nullptr, 0x3001, 0x3801); // the line graph's X1 and Y1 flags
            items();
            h.width = ImPlot::GetPlotSize().x;
            ImPlot::EndPlot();
        }
    });
}

void BM_LineArrays(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    Data d(n);
    Headless h(kDisplayW, kDisplayH);
    auto items = [&] { ImPlot::PlotLine("signal", d.xs.data(), d.ys.data(), (int)n); };
    for (auto _ : state)
        LinePlot(h, items);
    state.counters["plot_px"] = h.width;
    // The last frame's draw data, valid until the next NewFrame, so it is read while h still
    // lives.
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_LineArrays)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);

void BM_LineStridedFloat(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    std::vector<Point> pts(n);
    for (size_t i = 0; i < n; ++i)
        pts[i] = {(float)(i * 1e-3), std::sin((float)i * 1e-5f), (uint32_t)(i % 977)};
    Headless h(kDisplayW, kDisplayH);
    // Reads t and v in place: the 12-byte stride steps from one Point to the next, so no separate
    // arrays are filled.
    auto items = [&] { ImPlot::PlotLine("signal", &pts[0].t, &pts[0].v, (int)n, 0, 0, (int)sizeof(Point)); };
    for (auto _ : state)
        LinePlot(h, items);
    state.counters["plot_px"] = h.width;
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_LineStridedFloat)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_LineGetter(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    std::vector<Point> pts(n);
    // The multiplication scatters raw over 0 to 999: i = 0, 1, 2, 3 give 0, 761, 522, 283. v can
    // stay 0 because RawGetter does not read it.
    for (size_t i = 0; i < n; ++i)
        pts[i] = {(float)(i * 1e-3), 0, (uint32_t)((i * 2654435761u) % 1000)};
    Headless h(kDisplayW, kDisplayH);
    auto items = [&] { ImPlot::PlotLineG("raw", RawGetter, pts.data(), (int)n); };
    for (auto _ : state)
        LinePlot(h, items);
    state.counters["plot_px"] = h.width;
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_LineGetter)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_TwentyPlots(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    Data d(n);
    // 20 plots of 150 pixels take 3000 of the 3200, which leaves room for the spacing, so no plot
    // falls outside the window and is skipped.
    Headless h(kDisplayW, 20 * 160);
    auto body = [&] {
        for (int k = 0; k < 20; ++k) {
            // All the plots share the label ##p; the pushed id makes them separate plots. It is
            // popped even when BeginPlot returns false.
            ImGui::PushID(k);
            if (ImPlot::BeginPlot("##p", ImVec2(-1, 150), ImPlotFlags_NoMenus)) {
                ImPlot::SetupAxes(nullptr, nullptr, 0x3001, 0x3801);
                ImPlot::PlotLine("a", d.xs.data(), d.ys.data(), (int)n);
                ImPlot::EndPlot();
            }
            ImGui::PopID();
        }
    };
    for (auto _ : state)
        h.Frame(body);
    state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    // Each plot draws all n points, so 10,000 points make 200,000 items a frame.
    state.SetItemsProcessed((int64_t)state.iterations() * 20 * (int64_t)n);
}
BENCHMARK(BM_TwentyPlots)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
