// Items: lines (decimated per pixel column), scatter markers and bars, with their legend entries and style.
#include "implot_internal.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace ImPlot {

namespace {

// Draws lines, scatter markers and bars and gathers the extents that fits need. The public
// templates wrap arrays or a callback in a data source and pass it to PlotLineEx, PlotScatterEx or
// PlotBarsEx. Each of these calls BeginItem, which locks the set-up, registers the legend entry
// and resolves the style into an ItemStyle, then fits and draws, and calls EndItem when the item
// was shown. Lines are first decimated, long arrays on several threads, into vertex buffers in the
// context that every line reuses. NextItemData is used up by one item, shown or hidden.
struct ItemStyle {
    ImU32 Line, Fill, MarkerOutline, MarkerFill;
    float LineWeight, MarkerSize, MarkerWeight;
    ImPlotMarker Marker;
    bool RenderLine, RenderFill, RenderMarkerLine, RenderMarkerFill;
};

// The colour set for the next item comes first, then the one in the style, then the fallback.
ImVec4 Resolve(const ImVec4& next, ImPlotCol idx, const ImVec4& fallback)
{
    if (!IsColorAuto(next))
        return next;
    if (!IsColorAuto(idx))
        return GImPlot->Style.Colors[idx];
    return fallback;
}

// Registers the item (legend entry, colour) and resolves its style. False: hidden, draw nothing.
bool BeginItem(const char* label_id, ImPlotItemFlags flags, ImPlotCol recolor_from, ItemStyle& s)
{
    // The first item of a frame ends the set-up, so ranges and pixel transforms are final before
    // anything below reads them.
    SetupLock();
    ImPlotContext& gp = *GImPlot;
    ImPlotItemGroup& items = *gp.CurrentItems;
    bool just_created = false;
    ImPlotItem* item = items.GetOrAddItem(items.GetItemID(label_id), &just_created);
    if (just_created)
        item->Label.assign(label_id, ImGui::FindRenderedTextEnd(label_id));
    // Two calls with one label, say a line and its scatter, share the item and get one legend
    // entry. The first call of the frame decides whether there is one, as the mark is set before
    // the flag is tested.
    if (!item->SeenThisFrame) {
        item->SeenThisFrame = true;
        if (!(flags & ImPlotItemFlags_NoLegend) && !item->Label.empty())
            items.Legend.Indices.push_back(items.GetItemIndex(item));
    }
    // Without an explicit colour an item takes the next colormap colour when it is created and
    // then keeps it, so hiding another item does not shift colours.
    const ImPlotNextItemData& n = gp.NextItemData;
    // The item's colour (its legend icon) follows an explicit colour of the slot the item is drawn with.
    if (!IsColorAuto(n.Colors[recolor_from]))
        item->Color = ImGui::ColorConvertFloat4ToU32(n.Colors[recolor_from]);
    else if (!IsColorAuto(recolor_from))
        item->Color = ImGui::ColorConvertFloat4ToU32(gp.Style.Colors[recolor_from]);
    else if (just_created)
        item->Color = NextColormapColorU32();
    gp.PreviousItem = item;
    if (!item->Show) {
        // The callers return without EndItem in this case, so the one-item style is cleared here.
        gp.NextItemData.Reset();
        return false;
    }
    gp.CurrentItem = item;

    const ImPlotStyle& st = gp.Style;
    const ImVec4 item_col = ImGui::ColorConvertU32ToFloat4(item->Color);
    // Colours fall back in a chain: the line to the item's colour, the fill and both marker
    // colours to the line. Setting the line colour alone therefore tints all of these that are
    // automatic.
    const ImVec4 line = Resolve(n.Colors[ImPlotCol_Line], ImPlotCol_Line, item_col);
    ImVec4 fill = Resolve(n.Colors[ImPlotCol_Fill], ImPlotCol_Fill, line);
    const ImVec4 mo = Resolve(n.Colors[ImPlotCol_MarkerOutline], ImPlotCol_MarkerOutline, line);
    ImVec4 mf = Resolve(n.Colors[ImPlotCol_MarkerFill], ImPlotCol_MarkerFill, line);
    // A negative number stands for not set, so 0 is a valid choice. The alpha multiplies the fills
    // and leaves outlines alone: 0.8 with 0.25 gives 0.2.
    const float alpha = n.FillAlpha >= 0 ? n.FillAlpha : st.FillAlpha;
    fill.w *= alpha;
    mf.w *= alpha;
    s.LineWeight = n.LineWeight >= 0 ? n.LineWeight : st.LineWeight;
    s.Marker = n.Marker != IMPLOT_AUTO ? n.Marker : st.Marker;
    s.MarkerSize = n.MarkerSize >= 0 ? n.MarkerSize : st.MarkerSize;
    s.MarkerWeight = n.MarkerWeight >= 0 ? n.MarkerWeight : st.MarkerWeight;
    if (item->LegendHovered && !(items.Legend.Flags & ImPlotLegendFlags_NoHighlightItem)) {
        s.LineWeight *= 2;
        s.MarkerWeight *= 2;
    }
    s.Line = ImGui::ColorConvertFloat4ToU32(line);
    s.Fill = ImGui::ColorConvertFloat4ToU32(fill);
    s.MarkerOutline = ImGui::ColorConvertFloat4ToU32(mo);
    s.MarkerFill = ImGui::ColorConvertFloat4ToU32(mf);
    s.RenderLine = line.w > 0 && s.LineWeight > 0;
    s.RenderFill = fill.w > 0;
    s.RenderMarkerLine = mo.w > 0 && s.MarkerWeight > 0;
    s.RenderMarkerFill = mf.w > 0;
    return true;
}

void EndItem()
{
    GImPlot->NextItemData.Reset();
    GImPlot->CurrentItem = nullptr;
}

// Data sources. Each exposes ForRuns(f): f(src, n) for each contiguous run, src.Get(i, x, y) for i < n.
template <typename T>
const T& At(const void* base, size_t i, int stride)
{
    // The stride is in bytes, so T may sit inside a larger struct: with stride 16, sample 3 is 48
    // bytes in. The product is taken in size_t because it can exceed int for long arrays.
    return *(const T*)((const unsigned char*)base + i * (size_t)stride);
}

// Samples that follow each other at a fixed stride; the pointers are already at the first one, so
// Get counts from 0. Everything becomes double, which is exact for integers up to 2^53.
template <typename T>
struct XYRun {
    const void* xs;
    const void* ys;
    int stride;
    void Get(int i, double& x, double& y) const
    {
        x = (double)At<T>(xs, (size_t)i, stride);
        y = (double)At<T>(ys, (size_t)i, stride);
    }
};

// base is the number of samples plotted before this run, so that x goes on counting where the
// previous run or stretch stopped.
template <typename T>
struct IndexRun {
    const void* ys;
    int stride;
    double xscale, xstart;
    int base;
    void Get(int i, double& x, double& y) const
    {
        x = xstart + xscale * (double)(base + i);
        y = (double)At<T>(ys, (size_t)i, stride);
    }
};

struct GetterRun {
    ImPlotGetter getter;
    void* data;
    void Get(int i, double& x, double& y) const
    {
        const ImPlotPoint p = getter(i, data);
        x = p.x;
        y = p.y;
    }
};

// Brings any offset into 0..count-1, negative ones too: with 5 samples, 7 becomes 2 and -1 becomes
// 4. An empty series gives 0 instead of dividing by zero.
int WrapOffset(int offset, int count) { return count > 0 ? ((offset % count) + count) % count : 0; }

// Treats the arrays as a ring buffer that starts at offset. Five samples with offset 2 give a run
// of samples 2, 3, 4 and then one of 0, 1; with no samples f is not called.
template <typename T>
struct XYData {
    const T* xs;
    const T* ys;
    int count, offset, stride;
    template <typename F>
    void ForRuns(F&& f) const
    {
        const int off = WrapOffset(offset, count);
        const size_t o = (size_t)off * (size_t)stride;
        if (count - off > 0)
            f(XYRun<T>{(const unsigned char*)xs + o, (const unsigned char*)ys + o, stride}, count - off);
        if (off > 0)
            f(XYRun<T>{xs, ys, stride}, off);
    }
};

// x follows the plotted order, not the place in memory: with 5 samples and offset 2, memory slot 2
// is at xstart and slot 0 at xstart + 3 * xscale.
template <typename T>
struct IndexData {
    const T* ys;
    int count, offset, stride;
    double xscale, xstart;
    template <typename F>
    void ForRuns(F&& f) const
    {
        const int off = WrapOffset(offset, count);
        const size_t o = (size_t)off * (size_t)stride;
        if (count - off > 0)
            f(IndexRun<T>{(const unsigned char*)ys + o, stride, xscale, xstart, 0}, count - off);
        if (off > 0)
            f(IndexRun<T>{ys, stride, xscale, xstart, count - off}, off);
    }
};

struct GetterData {
    ImPlotGetter getter;
    void* data;
    int count;
    template <typename F>
    void ForRuns(F&& f) const
    {
        if (count > 0)
            f(GetterRun{getter, data}, count);
    }
};

// Extends the fit of the item's axes, point by point. RangeFit: only points inside the other axis' range.
template <typename Data>
void FitPoints(const Data& data, ImPlotAxis* xa, ImPlotAxis* ya, const ImPlotAxis& x_axis, const ImPlotAxis& y_axis)
{
    // A null axis is not fitted. With RangeFit on x and a y range of 0..10, the point (50, 12)
    // does not widen x. The ranges tested are the current ones, as the fit takes effect in
    // EndPlot.
    const bool rx = xa && (xa->Flags & ImPlotAxisFlags_RangeFit);
    const bool ry = ya && (ya->Flags & ImPlotAxisFlags_RangeFit);
    const ImPlotRange xr = x_axis.Range, yr = y_axis.Range;
    data.ForRuns([&](const auto& src, int n) {
        double x, y;
        for (int i = 0; i < n; ++i) {
            src.Get(i, x, y);
            if (xa && (!rx || yr.Contains(y)))
                xa->ExtendFit(x);
            if (ya && (!ry || xr.Contains(x)))
                ya->ExtendFit(y);
        }
    });
}

void RenderMarker(ImDrawList* dl, ImVec2 c, const ItemStyle& s, ImPlotMarker marker)
{
    const float r = s.MarkerSize;
    ImVec2 pts[4];
    int n = 0;
    switch (marker) {
    case ImPlotMarker_Circle:
        if (s.RenderMarkerFill)
            dl->AddCircleFilled(c, r, s.MarkerFill);
        if (s.RenderMarkerLine)
            dl->AddCircle(c, r, s.MarkerOutline, 0, s.MarkerWeight);
        return;
    case ImPlotMarker_Square:
        pts[0] = ImVec2(c.x - r, c.y - r);
        pts[1] = ImVec2(c.x + r, c.y - r);
        pts[2] = ImVec2(c.x + r, c.y + r);
        pts[3] = ImVec2(c.x - r, c.y + r);
        n = 4;
        break;
    case ImPlotMarker_Diamond:
        pts[0] = ImVec2(c.x, c.y - r);
        pts[1] = ImVec2(c.x + r, c.y);
        pts[2] = ImVec2(c.x, c.y + r);
        pts[3] = ImVec2(c.x - r, c.y);
        n = 4;
        break;
    // The triangles are equilateral with their corners on a circle of radius r, as 0.866 and 0.5
    // are cosine and sine of 30 degrees. For r = 10 the corners here are (0, -10), (8.66, 5) and
    // (-8.66, 5) from the centre; y grows downwards.
    case ImPlotMarker_Up:
        pts[0] = ImVec2(c.x, c.y - r);
        pts[1] = ImVec2(c.x + r * 0.866f, c.y + r * 0.5f);
        pts[2] = ImVec2(c.x - r * 0.866f, c.y + r * 0.5f);
        n = 3;
        break;
    case ImPlotMarker_Down:
        pts[0] = ImVec2(c.x, c.y + r);
        pts[1] = ImVec2(c.x - r * 0.866f, c.y - r * 0.5f);
        pts[2] = ImVec2(c.x + r * 0.866f, c.y - r * 0.5f);
        n = 3;
        break;
    case ImPlotMarker_Left:
        pts[0] = ImVec2(c.x - r, c.y);
        pts[1] = ImVec2(c.x + r * 0.5f, c.y - r * 0.866f);
        pts[2] = ImVec2(c.x + r * 0.5f, c.y + r * 0.866f);
        n = 3;
        break;
    case ImPlotMarker_Right:
        pts[0] = ImVec2(c.x + r, c.y);
        pts[1] = ImVec2(c.x - r * 0.5f, c.y + r * 0.866f);
        pts[2] = ImVec2(c.x - r * 0.5f, c.y - r * 0.866f);
        n = 3;
        break;
    case ImPlotMarker_Cross:
    case ImPlotMarker_Plus:
    case ImPlotMarker_Asterisk: {
        // Line shapes have no inside, so the fill colour stands in when outlines are off, and the
        // width is at least one pixel.
        const ImU32 col = s.RenderMarkerLine ? s.MarkerOutline : s.MarkerFill;
        const float w = ImMax(s.MarkerWeight, 1.0f);
        if (marker != ImPlotMarker_Plus) {
            const float d = r * 0.7071f;
            dl->AddLine(ImVec2(c.x - d, c.y - d), ImVec2(c.x + d, c.y + d), col, w);
            dl->AddLine(ImVec2(c.x - d, c.y + d), ImVec2(c.x + d, c.y - d), col, w);
        }
        if (marker != ImPlotMarker_Cross) {
            dl->AddLine(ImVec2(c.x - r, c.y), ImVec2(c.x + r, c.y), col, w);
            dl->AddLine(ImVec2(c.x, c.y - r), ImVec2(c.x, c.y + r), col, w);
        }
        return;
    }
    default: return;
    }
    if (s.RenderMarkerFill)
        dl->AddConvexPolyFilled(pts, n, s.MarkerFill);
    if (s.RenderMarkerLine)
        dl->AddPolyline(pts, n, s.MarkerOutline, ImDrawFlags_Closed, s.MarkerWeight);
}

template <typename Data>
void RenderMarkers(const Data& data, const ItemStyle& s, ImPlotMarker marker)
{
    const ImPlotPlot& plot = *GImPlot->CurrentPlot;
    const ImPlotAxis& xa = plot.Axes[plot.CurrentX];
    const ImPlotAxis& ya = plot.Axes[plot.CurrentY];
    ImRect cull = plot.PlotRect;
    // Markers whose centre is just outside still reach into the plot, so the test area grows by
    // their size. A NaN position fails the test and is skipped.
    cull.Expand(s.MarkerSize + s.MarkerWeight);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    data.ForRuns([&](const auto& src, int n) {
        double x, y;
        for (int i = 0; i < n; ++i) {
            src.Get(i, x, y);
            const ImVec2 p(xa.PlotToPixels(x), ya.PlotToPixels(y));
            if (cull.Contains(p))
                RenderMarker(dl, p, s, marker);
        }
    });
}

// Long lines are reduced by several threads, each over a stretch of consecutive samples; the stretches'
// columns are then drawn in order as one pass over all samples would have drawn them (or, in the rare
// case where a seam cannot be told apart, the samples are fed again in one pass). Only lines from
// arrays: a getter is the caller's code, which need not be safe to call from other threads.
constexpr int kSamplesPerStretch = 1 << 17;

// Splits the samples into nearly equal stretches, reduces each with its own copy of d and lets
// Replay join them. False tells the caller to feed everything in one pass: too few samples or
// threads, or a seam Replay could not settle. make(a) gives a run starting at sample a.
template <typename MakeRun>
bool FeedInStretches(ImPlotLineDecimator& d, int count, const MakeRun& make)
{
    const int threads = tbb::this_task_arena::max_concurrency();
    // 1,000,000 samples hold 7 whole stretches of 131,072, so 8 threads get 7 parts, not 32.
    const int parts = ImMin(4 * threads, count / kSamplesPerStretch);
    if (threads < 2 || parts < 2)
        return false;
    std::vector<ImPlotLineDecimator::Stretch> stretches((size_t)parts);
    const auto reduce = [&](int k) {
        // The end of one part is computed like the start of the next, which leaves no gap or
        // overlap and ends at count. The product needs 64 bits: 500 million samples times 32
        // exceeds int.
        const int a = (int)((long long)count * k / parts), b = (int)((long long)count * (k + 1) / parts);
        ImPlotLineDecimator part = d; // the same pixel transform, columns and NaN rule
        part.Begin(nullptr, nullptr);
        part.Record = &stretches[(size_t)k].Events;
        part.Base = a;
        part.Feed(make(a), b - a);
        // The last pixel column of a stretch may go on in the next, so it is handed over
        // unfinished for Replay.
        stretches[(size_t)k].Open = part.Open;
        if (part.Open)
            stretches[(size_t)k].Last = part.Column();
    };
#if defined(__SANITIZE_THREAD__)
    // oneTBB's scheduler is not instrumented in race-detector builds: the stretches run in order there.
    for (int k = 0; k < parts; ++k)
        reduce(k);
#else
    // Isolated: while this thread waits it runs only these stretches, never unrelated work.
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(0, parts, reduce); });
#endif
    return d.Replay(stretches);
}

template <typename Data>
void FeedLine(ImPlotLineDecimator& d, const Data& data)
{
    data.ForRuns([&](const auto& src, int n) { d.Feed(src, n); });
}

template <typename T>
void FeedLine(ImPlotLineDecimator& d, const XYData<T>& data)
{
    // Stretches index the arrays from the start, so a ring buffer with an offset goes through its
    // two runs one after the other.
    if (WrapOffset(data.offset, data.count) == 0 && FeedInStretches(d, data.count, [&](int a) {
            const size_t o = (size_t)a * (size_t)data.stride;
            return XYRun<T>{(const unsigned char*)data.xs + o, (const unsigned char*)data.ys + o, data.stride};
        }))
        return;
    data.ForRuns([&](const auto& src, int n) { d.Feed(src, n); });
}

template <typename T>
void FeedLine(ImPlotLineDecimator& d, const IndexData<T>& data)
{
    // a is passed on as base as well, so a stretch starting at sample 142,857 has the right x from
    // its first point.
    if (WrapOffset(data.offset, data.count) == 0 && FeedInStretches(d, data.count, [&](int a) {
            const size_t o = (size_t)a * (size_t)data.stride;
            return IndexRun<T>{(const unsigned char*)data.ys + o, data.stride, data.xscale, data.xstart, a};
        }))
        return;
    data.ForRuns([&](const auto& src, int n) { d.Feed(src, n); });
}

// Each segment is its own quad: joins never overshoot, so a one-sample spike ends exactly at its value
// (a mitred polyline would draw it several pixels longer). Anti-aliasing comes from the font atlas'
// pre-rendered line texture, as Dear ImGui does for its own thin lines.
void RenderSegments(const ImVec2* p, int n, ImU32 col, float weight)
{
    if (n < 2)
        return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int w = (int)weight;
    const bool textured = (dl->Flags & ImDrawListFlags_AntiAliasedLinesUseTex) && w >= 1 &&
                          w < IM_DRAWLIST_TEX_LINES_WIDTH_MAX && (float)w == weight;
    if (!textured) {
        for (int i = 0; i + 1 < n; ++i)
            dl->AddLine(p[i], p[i + 1], col, weight);
        return;
    }
    const ImVec4 uv = dl->_Data->TexUvLines[w];
    const ImVec2 uv0(uv.x, uv.y), uv1(uv.z, uv.w);
    const float half = weight * 0.5f + 1.0f; // one pixel of fringe on each side
    const int kChunk = 4096;                 // segments per reservation, so 16-bit indices can roll over
    for (int start = 0; start + 1 < n; start += kChunk) {
        const int segs = ImMin(kChunk, n - 1 - start);
        // PrimReserve may move to a new base vertex when 16-bit indices would run out, so the
        // start index is read after it. A chunk takes 4096 * 4 = 16384 vertices, well within
        // 65536.
        dl->PrimReserve(segs * 6, segs * 4);
        for (int i = start; i < start + segs; ++i) {
            const ImVec2 a = p[i], b = p[i + 1];
            float dx = b.x - a.x, dy = b.y - a.y;
            const float len2 = dx * dx + dy * dy;
            if (len2 > 0) {
                const float inv = 1.0f / ImSqrt(len2);
                dx *= inv;
                dy *= inv;
            } else {
                // Two equal points would divide by zero; any direction will do, as the quad has no
                // length and so no area.
                dx = 1;
                dy = 0;
            }
            // The normal, scaled to half the quad's width. For a horizontal segment of weight 2 it
            // is (0, -2), so the quad covers 2 px above and below, fringe included.
            const ImVec2 nrm(dy * half, -dx * half);
            const ImDrawIdx idx = (ImDrawIdx)dl->_VtxCurrentIdx;
            dl->_IdxWritePtr[0] = idx;
            dl->_IdxWritePtr[1] = (ImDrawIdx)(idx + 1);
            dl->_IdxWritePtr[2] = (ImDrawIdx)(idx + 2);
            dl->_IdxWritePtr[3] = idx;
            dl->_IdxWritePtr[4] = (ImDrawIdx)(idx + 2);
            dl->_IdxWritePtr[5] = (ImDrawIdx)(idx + 3);
            dl->_IdxWritePtr += 6;
            ImDrawVert* v = dl->_VtxWritePtr;
            v[0].pos = a + nrm;
            v[0].uv = uv0;
            v[0].col = col;
            v[1].pos = b + nrm;
            v[1].uv = uv0;
            v[1].col = col;
            v[2].pos = b - nrm;
            v[2].uv = uv1;
            v[2].col = col;
            v[3].pos = a - nrm;
            v[3].uv = uv1;
            v[3].col = col;
            dl->_VtxWritePtr += 4;
            dl->_VtxCurrentIdx += 4;
        }
    }
}

template <typename Data>
void PlotLineEx(const char* label_id, const Data& data, ImPlotLineFlags flags)
{
    ItemStyle s;
    if (!BeginItem(label_id, flags, ImPlotCol_Line, s))
        return;
    ImPlotContext& gp = *GImPlot;
    ImPlotPlot& plot = *gp.CurrentPlot;
    ImPlotAxis& xa = plot.Axes[plot.CurrentX];
    ImPlotAxis& ya = plot.Axes[plot.CurrentY];
    const bool fit = plot.FitThisFrame && !(flags & ImPlotItemFlags_NoFit);
    const bool fit_x = fit && xa.FitThisFrame, fit_y = fit && ya.FitThisFrame;
    if (fit_x)
        FitPoints(data, &xa, nullptr, xa, ya);
    // Decimation also runs for an invisible line when y is being fitted, as it supplies the
    // extents.
    if (s.RenderLine || fit_y) {
        ImPlotLineDecimator d;
        d.X0 = xa.Range.Min;
        d.SX = xa.ScaleToPixel;
        d.PixX0 = xa.PixelMin;
        d.Y0 = ya.Range.Min;
        d.SY = ya.ScaleToPixel;
        d.PixY0 = ya.PixelMin;
        d.ColFirst = (int)std::floor(plot.PlotRect.Min.x);
        d.ColLast = (int)std::ceil(plot.PlotRect.Max.x) - 1;
        d.SkipNaN = (flags & ImPlotLineFlags_SkipNaN) != 0;
        d.FitY = fit_y;
        d.FitYInRangeOnly = (ya.Flags & ImPlotAxisFlags_RangeFit) != 0;
        gp.LineVerts.clear();
        gp.LineBreaks.clear();
        d.Begin(&gp.LineVerts, &gp.LineBreaks);
        FeedLine(d, data);
        d.End();
        if (fit_y) {
            ya.ExtendFit(d.FitYMin);
            ya.ExtendFit(d.FitYMax);
        }
        if (s.RenderLine) {
            const int nb = (int)gp.LineBreaks.size();
            for (int b = 0; b < nb; ++b) {
                const int first = gp.LineBreaks[(size_t)b];
                // Each break is the first vertex of a strip, and the strip ends where the next
                // begins. Breaks 0 and 40 with 100 vertices give 0..39 and 40..99, with no segment
                // across the gap.
                const int last = b + 1 < nb ? gp.LineBreaks[(size_t)b + 1] : (int)gp.LineVerts.size();
                RenderSegments(&gp.LineVerts[(size_t)first], last - first, s.Line, s.LineWeight);
            }
        }
    }
    if (s.Marker != ImPlotMarker_None)
        RenderMarkers(data, s, s.Marker);
    EndItem();
}

template <typename Data>
void PlotScatterEx(const char* label_id, const Data& data, ImPlotScatterFlags flags)
{
    ItemStyle s;
    if (!BeginItem(label_id, flags, ImPlotCol_MarkerOutline, s))
        return;
    ImPlotPlot& plot = *GImPlot->CurrentPlot;
    ImPlotAxis& xa = plot.Axes[plot.CurrentX];
    ImPlotAxis& ya = plot.Axes[plot.CurrentY];
    if (plot.FitThisFrame && !(flags & ImPlotItemFlags_NoFit) && (xa.FitThisFrame || ya.FitThisFrame))
        FitPoints(data, xa.FitThisFrame ? &xa : nullptr, ya.FitThisFrame ? &ya : nullptr, xa, ya);
    // Without a marker a scatter would show nothing, so a circle is the default.
    RenderMarkers(data, s, s.Marker == ImPlotMarker_None ? ImPlotMarker_Circle : s.Marker);
    EndItem();
}

template <typename Data>
void PlotBarsEx(const char* label_id, const Data& data, double width, ImPlotBarsFlags flags)
{
    ItemStyle s;
    if (!BeginItem(label_id, flags, ImPlotCol_Fill, s))
        return;
    ImPlotPlot& plot = *GImPlot->CurrentPlot;
    ImPlotAxis& xa = plot.Axes[plot.CurrentX];
    ImPlotAxis& ya = plot.Axes[plot.CurrentY];
    const bool fit = plot.FitThisFrame && !(flags & ImPlotItemFlags_NoFit);
    const double half = width * 0.5;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    data.ForRuns([&](const auto& src, int n) {
        double x, y;
        for (int i = 0; i < n; ++i) {
            src.Get(i, x, y);
            // NaN is the one value unequal to itself. Such bars are left out of the fit as well,
            // since the test comes first.
            if (x != x || y != y)
                continue;
            // The fit covers the whole bar: x = 1 and width 0.5 give 0.75 to 1.25, and y always
            // includes the baseline 0, so values from 5 to 8 fit to 0..8 before padding.
            if (fit) {
                if (xa.FitThisFrame) {
                    xa.ExtendFit(x - half);
                    xa.ExtendFit(x + half);
                }
                if (ya.FitThisFrame) {
                    ya.ExtendFit(y);
                    ya.ExtendFit(0);
                }
            }
            const ImVec2 a(xa.PlotToPixels(x - half), ya.PlotToPixels(0));
            const ImVec2 b(xa.PlotToPixels(x + half), ya.PlotToPixels(y));
            // A negative bar hangs below the baseline and y pixels run downwards, so the corners
            // are put in order for either sign.
            const ImVec2 mn = ImMin(a, b), mx = ImMax(a, b);
            if (s.RenderFill)
                dl->AddRectFilled(mn, mx, s.Fill);
            if (s.RenderLine)
                dl->AddRect(mn, mx, s.Line, 0, 0, s.LineWeight);
        }
    });
    EndItem();
}

} // namespace

template <typename T>
void PlotLine(const char* label_id, const T* values, int count, double xscale, double xstart, ImPlotLineFlags flags,
              int offset, int stride)
{
    // A negative count is treated as an empty series, here and in the other entry points.
    PlotLineEx(label_id, IndexData<T>{values, ImMax(count, 0), offset, stride, xscale, xstart}, flags);
}

template <typename T>
void PlotLine(const char* label_id, const T* xs, const T* ys, int count, ImPlotLineFlags flags, int offset, int stride)
{
    PlotLineEx(label_id, XYData<T>{xs, ys, ImMax(count, 0), offset, stride}, flags);
}

void PlotLineG(const char* label_id, ImPlotGetter getter, void* data, int count, ImPlotLineFlags flags)
{
    PlotLineEx(label_id, GetterData{getter, data, ImMax(count, 0)}, flags);
}

template <typename T>
void PlotScatter(const char* label_id, const T* values, int count, double xscale, double xstart,
                 ImPlotScatterFlags flags, int offset, int stride)
{
    PlotScatterEx(label_id, IndexData<T>{values, ImMax(count, 0), offset, stride, xscale, xstart}, flags);
}

template <typename T>
void PlotScatter(const char* label_id, const T* xs, const T* ys, int count, ImPlotScatterFlags flags, int offset,
                 int stride)
{
    PlotScatterEx(label_id, XYData<T>{xs, ys, ImMax(count, 0), offset, stride}, flags);
}

void PlotScatterG(const char* label_id, ImPlotGetter getter, void* data, int count, ImPlotScatterFlags flags)
{
    PlotScatterEx(label_id, GetterData{getter, data, ImMax(count, 0)}, flags);
}

template <typename T>
void PlotBars(const char* label_id, const T* values, int count, double bar_size, double shift, ImPlotBarsFlags flags,
              int offset, int stride)
{
    // The scale is fixed at 1, so bar i stands at x = shift + i: with shift 0.5 the third bar is
    // at 2.5.
    PlotBarsEx(label_id, IndexData<T>{values, ImMax(count, 0), offset, stride, 1.0, shift}, bar_size, flags);
}

template <typename T>
void PlotBars(const char* label_id, const T* xs, const T* ys, int count, double bar_size, ImPlotBarsFlags flags,
              int offset, int stride)
{
    PlotBarsEx(label_id, XYData<T>{xs, ys, ImMax(count, 0), offset, stride}, bar_size, flags);
}

// The templates are defined in this source file, so other sources can link only against the types
// listed below. A further sample type needs its own line.
#define IMPLOT_INSTANTIATE(T)                                                                                          \
    template void PlotLine<T>(const char*, const T*, int, double, double, ImPlotLineFlags, int, int);                  \
    template void PlotLine<T>(const char*, const T*, const T*, int, ImPlotLineFlags, int, int);                        \
    template void PlotScatter<T>(const char*, const T*, int, double, double, ImPlotScatterFlags, int, int);            \
    template void PlotScatter<T>(const char*, const T*, const T*, int, ImPlotScatterFlags, int, int);                  \
    template void PlotBars<T>(const char*, const T*, int, double, double, ImPlotBarsFlags, int, int);                  \
    template void PlotBars<T>(const char*, const T*, const T*, int, double, ImPlotBarsFlags, int, int);

IMPLOT_INSTANTIATE(ImS8)
IMPLOT_INSTANTIATE(ImU8)
IMPLOT_INSTANTIATE(ImS16)
IMPLOT_INSTANTIATE(ImU16)
IMPLOT_INSTANTIATE(ImS32)
IMPLOT_INSTANTIATE(ImU32)
IMPLOT_INSTANTIATE(ImS64)
IMPLOT_INSTANTIATE(ImU64)
IMPLOT_INSTANTIATE(float)
IMPLOT_INSTANTIATE(double)
#undef IMPLOT_INSTANTIATE

} // namespace ImPlot
