// A plot's layout: the axis bands, the legend outside the plot and the ticks.
#include "PlotFrameParts.h"

#include <algorithm>
#include <cstdio>

namespace ImPlot::Frame {

namespace {

// Adds up the thickness an axis needs beside the plot: tick marks, then tick labels, then the axis
// label, each text part with its padding. RenderAxes walks outwards through the same parts in the
// same order, so a change here needs the same change there. For a vertical axis TickLabelExtent
// must already be set by ComputeTicks; a horizontal axis needs just one text line.
float AxisBandSize(const ImPlotAxis& a, const ImPlotStyle& st, float txt_h)
{
    float s = 0;
    if (a.HasTickMarks())
        s += a.Vertical ? st.MajorTickLen.y : st.MajorTickLen.x;
    if (a.HasTickLabels())
        s += (a.Vertical ? a.TickLabelExtent : txt_h) + (a.Vertical ? st.LabelPadding.x : st.LabelPadding.y);
    if (a.HasLabel())
        s += txt_h + (a.Vertical ? st.LabelPadding.x : st.LabelPadding.y);
    return s;
}

void SetAxisPixels(ImPlotAxis& a, const ImRect& r)
{
    // Screen y grows downwards, so a vertical axis that is not inverted has its minimum at the
    // bottom of the rect.
    if (a.Vertical) {
        a.PixelMin = a.IsInverted() ? r.Min.y : r.Max.y;
        a.PixelMax = a.IsInverted() ? r.Max.y : r.Min.y;
    } else {
        a.PixelMin = a.IsInverted() ? r.Max.x : r.Min.x;
        a.PixelMax = a.IsInverted() ? r.Min.x : r.Max.x;
    }
    // Must follow both assignments, since the transform depends on both pixel ends.
    a.UpdateTransformCache();
}

bool LegendOutside(const ImPlotPlot& plot)
{
    const ImPlotLegend& L = plot.Items.Legend;
    // A centred legend has no side to take a band from, so it is laid out inside the plot even
    // with the Outside flag.
    return !(plot.Flags & ImPlotFlags_NoLegend) && (L.Flags & ImPlotLegendFlags_Outside) &&
           L.Location != ImPlotLocation_Center;
}

} // namespace

// Fills the ticks, their label text and the widest label extent from the current range. The axis
// must already have its pixel ends, because both the tick count and each PixelPos come from them.
void ComputeTicks(ImPlotAxis& a)
{
    a.Ticks.clear();
    a.TickText.clear();
    a.TickLabelExtent = 0;
    const float pixels = a.PixelSize();
    const double span = a.Range.Size();
    // The negated comparisons also catch NaN. The lists were cleared above, so a degenerate axis
    // ends up with no ticks instead of stale ones.
    if (!(pixels > 1) || !(span > 0))
        return;
    const float txt_h = ImGui::GetTextLineHeight();
    float spacing = a.Vertical ? txt_h * 3.0f : 100.0f;
    char buf[32];
    for (int pass = 0; pass < 2; ++pass) {
        // At 400 pixels and a spacing of 100 this allows 4 ticks; at 60 pixels the division gives
        // 0 and is raised to 1.
        const int max_ticks = ImMax(1, (int)(pixels / spacing));
        const double step = NiceTickStep(span, max_ticks);
        a.TickStep = step;
        // Ticks are whole multiples of the step inside the range. For a range of 0.3 to 2.1 and a
        // step of 0.5, k runs from 1 to 4, giving 0.5, 1, 1.5 and 2.
        const double k0 = std::ceil(a.Range.Min / step), k1 = std::floor(a.Range.Max / step);
        a.Ticks.clear();
        a.TickText.clear();
        a.TickLabelExtent = 0;
        float widest = 0;
        // Multiplying k by the step avoids the rounding drift of repeated addition. The cap of
        // 1000 also ends the loop when k is so large that adding 1 no longer changes it.
        for (double k = k0; k <= k1 && a.Ticks.size() < 1000; k += 1) {
            ImPlotTick t;
            t.Value = k * step;
            t.PixelPos = a.PlotToPixels(t.Value);
            FormatTickLabel(t.Value, step, buf, sizeof(buf));
            // An offset stays valid when the text buffer grows, where a pointer might not. The
            // terminator pushed after each label lets RenderAxes read it as a C string.
            t.TextOffset = (int)a.TickText.size();
            a.TickText.append(buf);
            a.TickText.push_back('\0');
            t.LabelSize = ImGui::CalcTextSize(buf);
            widest = ImMax(widest, t.LabelSize.x);
            a.TickLabelExtent = ImMax(a.TickLabelExtent, a.Vertical ? t.LabelSize.x : t.LabelSize.y);
            a.Ticks.push_back(t);
        }
        // Horizontal labels must not touch: widen the spacing once when they would.
        if (a.Vertical || widest + 20 <= spacing)
            break;
        // With a widest label of 110 the spacing becomes 130, so 520 pixels drop from at most 5
        // ticks to 4. The second pass is final, whatever label widths it yields.
        spacing = widest + 20;
    }
}

// Cuts the frame down step by step: padding, title, outside legend, X bands, then Y bands. The
// order matters, as Y tick labels depend on the height that is left after the earlier cuts.
void Layout(ImPlotPlot& plot)
{
    const ImPlotStyle& st = GImPlot->Style;
    const float txt_h = ImGui::GetTextLineHeight();
    plot.CanvasRect = ImRect(plot.FrameRect.Min + st.PlotPadding, plot.FrameRect.Max - st.PlotPadding);
    if (plot.HasTitle())
        plot.CanvasRect.Min.y += txt_h + st.LabelPadding.y;

    // An outside legend takes a band of the canvas, sized as it was drawn last frame.
    ImPlotLegend& L = plot.Items.Legend;
    ImRect legend_band;
    bool outside = false;
    // RenderLegend stores PreviousSize, and zeroes it when there is nothing to show. While it is
    // zero no band is reserved, and the legend region falls back to the plot interior.
    if (LegendOutside(plot) && L.PreviousSize.x > 0) {
        const ImVec2 sz = L.PreviousSize;
        const bool ns = (L.Location & (ImPlotLocation_North | ImPlotLocation_South)) != 0;
        const bool we = (L.Location & (ImPlotLocation_West | ImPlotLocation_East)) != 0;
        ImRect& c = plot.CanvasRect;
        outside = true;
        // A corner location could use either side. A horizontal legend goes to the top or bottom,
        // a vertical one to the left or right.
        if (ns && ((L.Flags & ImPlotLegendFlags_Horizontal) || !we)) {
            if (L.Location & ImPlotLocation_North) {
                legend_band = ImRect(c.Min.x, c.Min.y, c.Max.x, c.Min.y + sz.y);
                c.Min.y += sz.y + st.LegendPadding.y;
            } else {
                legend_band = ImRect(c.Min.x, c.Max.y - sz.y, c.Max.x, c.Max.y);
                c.Max.y -= sz.y + st.LegendPadding.y;
            }
        } else if (L.Location & ImPlotLocation_West) {
            legend_band = ImRect(c.Min.x, c.Min.y, c.Min.x + sz.x, c.Max.y);
            c.Min.x += sz.x + st.LegendPadding.x;
        } else {
            legend_band = ImRect(c.Max.x - sz.x, c.Min.y, c.Max.x, c.Max.y);
            c.Max.x -= sz.x + st.LegendPadding.x;
        }
    }

    // X axes: stacked away from the plot area, below (or above when opposite).
    float bottom = 0, top = 0;
    for (int i = ImAxis_X1; i < ImAxis_Y1; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        if (!a.Enabled)
            continue;
        a.BandSize = AxisBandSize(a, st, txt_h);
        // BandOffset is the distance from the plot edge to the near side of the band. Two bottom
        // axes of 30 and 20 pixels get offsets 0 and 30, and bottom ends at 50.
        float& side = a.IsOpposite() ? top : bottom;
        a.BandOffset = side;
        side += a.BandSize;
    }
    ImRect pr(plot.CanvasRect.Min.x, plot.CanvasRect.Min.y + top, plot.CanvasRect.Max.x,
              plot.CanvasRect.Max.y - bottom);
    // Y axes need their tick labels' width, which needs the plot height: compute their ticks now.
    float left = 0, right = 0;
    for (int i = ImAxis_Y1; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        if (!a.Enabled)
            continue;
        // The rect still has its full width here, but its height is settled, which is what a
        // vertical axis needs.
        SetAxisPixels(a, pr);
        ComputeTicks(a);
        a.BandSize = AxisBandSize(a, st, txt_h);
        float& side = a.IsOpposite() ? right : left;
        a.BandOffset = side;
        side += a.BandSize;
    }
    pr.Min.x += left;
    pr.Max.x -= right;
    // Keeps at least one pixel each way when the bands use up the whole canvas.
    if (pr.GetWidth() < 1)
        pr.Max.x = pr.Min.x + 1;
    if (pr.GetHeight() < 1)
        pr.Max.y = pr.Min.y + 1;
    plot.PlotRect = pr;
    plot.AxesRect = plot.CanvasRect;

    for (int i = 0; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        if (!a.Enabled) {
            a.HoverRect = ImRect();
            continue;
        }
        // X axes get their pixel ends here, once the Y bands have fixed the width. Y axes are set
        // again from the same height, so their ticks still fit.
        SetAxisPixels(a, pr);
        // The outermost axis of a side also takes the space up to the canvas edge for hovering.
        const float o = a.BandOffset, s = a.BandSize;
        // An axis without marks or labels has a band of 0, so it gets 4 pixels to stay hoverable.
        const float s_hover = ImMax(s, 4.0f);
        if (!a.Vertical) {
            if (a.IsOpposite())
                a.HoverRect = ImRect(pr.Min.x, pr.Min.y - o - s_hover, pr.Max.x, pr.Min.y - o);
            else
                a.HoverRect = ImRect(pr.Min.x, pr.Max.y + o, pr.Max.x, pr.Max.y + o + s_hover);
        } else {
            if (a.IsOpposite())
                a.HoverRect = ImRect(pr.Max.x + o, pr.Min.y, pr.Max.x + o + s_hover, pr.Max.y);
            else
                a.HoverRect = ImRect(pr.Min.x - o - s_hover, pr.Min.y, pr.Min.x - o, pr.Max.y);
        }
    }
    // RenderLegend aligns the legend within this region, using the same arithmetic for the
    // reserved band and for the padded plot interior.
    plot.LegendRegion = outside ? legend_band : ImRect(pr.Min + st.LegendPadding, pr.Max - st.LegendPadding);
}

} // namespace ImPlot::Frame
