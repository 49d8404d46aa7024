// BeginPlot, the set-up calls, layout, mouse input and EndPlot.
#include "implot_internal.h"

#include <algorithm>
#include <cstdio>

namespace ImPlot {

namespace {

ImPlotContext& Ctx()
{
    IM_ASSERT_USER_ERROR(GImPlot != nullptr, "no plot context: call ImPlot::CreateContext() first");
    return *GImPlot;
}

ImPlotPlot& SetupPlot()
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot != nullptr, "Setup call outside BeginPlot/EndPlot");
    IM_ASSERT_USER_ERROR(!gp.CurrentPlot->SetupLocked,
                         "Setup call after the first item or query of the plot: move it before them");
    return *gp.CurrentPlot;
}

// Text turned 90 degrees counter-clockwise, read from bottom to top, starting at pos (its bottom-left).
void AddTextVertical(ImDrawList* dl, ImVec2 pos, ImU32 col, const char* text, const char* text_end = nullptr)
{
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    if (!text_end)
        text_end = text + strlen(text);
    pos.x = IM_ROUND(pos.x);
    pos.y = IM_ROUND(pos.y);
    while (text < text_end) {
        unsigned int c = (unsigned char)*text;
        if (c < 0x80)
            ++text;
        else
            text += ImTextCharFromUtf8(&c, text, text_end);
        const ImFontGlyph* g = font->FindGlyph((ImWchar)c);
        if (!g)
            continue;
        if (g->Visible) {
            // glyph point (gx, gy) in normal text space lands at (pos.x + gy, pos.y - gx)
            const ImVec2 a(pos.x + g->Y0 * scale, pos.y - g->X0 * scale);
            const ImVec2 b(pos.x + g->Y0 * scale, pos.y - g->X1 * scale);
            const ImVec2 c2(pos.x + g->Y1 * scale, pos.y - g->X1 * scale);
            const ImVec2 d(pos.x + g->Y1 * scale, pos.y - g->X0 * scale);
            dl->PrimReserve(6, 4);
            dl->PrimQuadUV(a, b, c2, d, ImVec2(g->U0, g->V0), ImVec2(g->U1, g->V0), ImVec2(g->U1, g->V1),
                           ImVec2(g->U0, g->V1), col);
        }
        pos.y -= g->AdvanceX * scale;
    }
}

void ComputeTicks(ImPlotAxis& a)
{
    a.Ticks.clear();
    a.TickText.clear();
    a.TickLabelExtent = 0;
    const float pixels = a.PixelSize();
    const double span = a.Range.Size();
    if (!(pixels > 1) || !(span > 0))
        return;
    const float txt_h = ImGui::GetTextLineHeight();
    float spacing = a.Vertical ? txt_h * 3.0f : 100.0f;
    char buf[32];
    for (int pass = 0; pass < 2; ++pass) {
        const int max_ticks = ImMax(1, (int)(pixels / spacing));
        const double step = NiceTickStep(span, max_ticks);
        a.TickStep = step;
        const double k0 = std::ceil(a.Range.Min / step), k1 = std::floor(a.Range.Max / step);
        a.Ticks.clear();
        a.TickText.clear();
        a.TickLabelExtent = 0;
        float widest = 0;
        for (double k = k0; k <= k1 && a.Ticks.size() < 1000; k += 1) {
            ImPlotTick t;
            t.Value = k * step;
            t.PixelPos = a.PlotToPixels(t.Value);
            FormatTickLabel(t.Value, step, buf, sizeof(buf));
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
        spacing = widest + 20;
    }
}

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
    if (a.Vertical) {
        a.PixelMin = a.IsInverted() ? r.Min.y : r.Max.y;
        a.PixelMax = a.IsInverted() ? r.Max.y : r.Min.y;
    } else {
        a.PixelMin = a.IsInverted() ? r.Max.x : r.Min.x;
        a.PixelMax = a.IsInverted() ? r.Min.x : r.Max.x;
    }
    a.UpdateTransformCache();
}

bool LegendOutside(const ImPlotPlot& plot)
{
    const ImPlotLegend& L = plot.Items.Legend;
    return !(plot.Flags & ImPlotFlags_NoLegend) && (L.Flags & ImPlotLegendFlags_Outside) &&
           L.Location != ImPlotLocation_Center;
}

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
    if (LegendOutside(plot) && L.PreviousSize.x > 0) {
        const ImVec2 sz = L.PreviousSize;
        const bool ns = (L.Location & (ImPlotLocation_North | ImPlotLocation_South)) != 0;
        const bool we = (L.Location & (ImPlotLocation_West | ImPlotLocation_East)) != 0;
        ImRect& c = plot.CanvasRect;
        outside = true;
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
        SetAxisPixels(a, pr);
        ComputeTicks(a);
        a.BandSize = AxisBandSize(a, st, txt_h);
        float& side = a.IsOpposite() ? right : left;
        a.BandOffset = side;
        side += a.BandSize;
    }
    pr.Min.x += left;
    pr.Max.x -= right;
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
        SetAxisPixels(a, pr);
        // The outermost axis of a side also takes the space up to the canvas edge for hovering.
        const float o = a.BandOffset, s = a.BandSize;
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
    plot.LegendRegion = outside ? legend_band : ImRect(pr.Min + st.LegendPadding, pr.Max - st.LegendPadding);
}

bool OwnsId(const ImPlotPlot& plot, ImGuiID id)
{
    if (id == 0)
        return false;
    if (id == plot.ID)
        return true;
    for (const ImPlotAxis& a : plot.Axes)
        if (id == a.ID)
            return true;
    return false;
}

void SetMinMax(ImPlotAxis& a, double lo, double hi)
{
    if (lo >= a.Range.Max) {
        a.SetMax(hi);
        a.SetMin(lo);
    } else {
        a.SetMin(lo);
        a.SetMax(hi);
    }
}

void Pan(ImPlotAxis& a, double shift)
{
    const bool lmin = a.IsLockedMin(), lmax = a.IsLockedMax();
    const bool stretch = (a.Flags & ImPlotAxisFlags_PanStretch) != 0;
    if (lmin && lmax)
        return;
    if (lmin || lmax) {
        if (stretch) {
            if (lmin)
                a.SetMax(a.Range.Max + shift);
            else
                a.SetMin(a.Range.Min + shift);
        }
        return;
    }
    double lo = a.Range.Min + shift, hi = a.Range.Max + shift;
    // At a range constraint the span is kept, unless the axis may stretch: then the far end moves on.
    if (lo < a.ConstraintRange.Min) {
        if (!stretch)
            hi += a.ConstraintRange.Min - lo;
        lo = a.ConstraintRange.Min;
    }
    if (hi > a.ConstraintRange.Max) {
        if (!stretch)
            lo -= hi - a.ConstraintRange.Max;
        hi = a.ConstraintRange.Max;
    }
    a.Range = ImPlotRange(lo, hi);
    a.Constrain();
    a.UpdateTransformCache();
}

void Zoom(ImPlotAxis& a, float mouse_pix, float wheel)
{
    if (a.IsLocked())
        return;
    const double f = std::pow(0.9, (double)wheel); // one notch up: 90 % of the span
    const double m = a.PixelsToPlot(mouse_pix);
    double lo = m - (m - a.Range.Min) * f;
    double hi = m + (a.Range.Max - m) * f;
    // Zoom width limit: the upper end stays where the zoom put it, the lower end moves.
    const double w_min = a.ConstraintWidth.Min, w_max = a.ConstraintWidth.Max;
    if (hi - lo > w_max) {
        lo = hi - w_max;
        if (hi - lo < w_min)
            lo = hi - w_min;
    } else if (hi - lo < w_min) {
        lo = hi - w_min;
    }
    a.SetMin(lo);
    a.SetMax(hi);
}

void FitAxis(ImPlotPlot& plot, ImPlotAxis& a)
{
    a.FitThisFrame = true;
    a.FitExtents = ImPlotRange(INFINITY, -INFINITY);
    plot.FitThisFrame = true;
}

void HandleInput(ImPlotPlot& plot)
{
    ImGuiContext& g = *GImGui;
    ImGuiIO& io = g.IO;
    ImGuiWindow* window = g.CurrentWindow;
    const ImVec2 mouse = io.MousePos;
    const bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    plot.Hovered = window_hovered && plot.PlotRect.Contains(mouse);
    for (ImPlotAxis& a : plot.Axes)
        a.Hovered = a.Enabled && window_hovered && a.HoverRect.Contains(mouse);
    if (plot.Flags & ImPlotFlags_NoInputs) {
        plot.Held = false;
        plot.Selecting = false;
        return;
    }

    // Over the legend or a drag tool (as of last frame) the plot leaves the mouse to them.
    const bool blocked = (plot.Items.Legend.Hovered && plot.Hovered) || plot.ToolHoveredPrev;
    const bool free_or_ours = g.ActiveId == 0 || OwnsId(plot, g.ActiveId);
    auto hovered_mask = [&](ImGuiID* id) -> unsigned {
        if (plot.Hovered && !blocked) {
            *id = plot.ID;
            unsigned m = 0;
            for (int i = 0; i < ImAxis_COUNT; ++i)
                if (plot.Axes[i].Enabled)
                    m |= 1u << i;
            return m;
        }
        for (int i = 0; i < ImAxis_COUNT; ++i)
            if (plot.Axes[i].Hovered) {
                *id = plot.Axes[i].ID;
                return 1u << i;
            }
        return 0;
    };

    // Left button: pan, double-click: fit.
    if (plot.Held && (!io.MouseDown[0] || !OwnsId(plot, g.ActiveId))) {
        if (OwnsId(plot, g.ActiveId))
            ImGui::ClearActiveID();
        plot.Held = false;
        plot.HeldAxes = 0;
    }
    if (io.MouseClicked[0] && g.ActiveId == 0) {
        ImGuiID id = 0;
        const unsigned mask = hovered_mask(&id);
        if (mask) {
            if (io.MouseDoubleClicked[0]) {
                for (int i = 0; i < ImAxis_COUNT; ++i)
                    if (mask & (1u << i))
                        FitAxis(plot, plot.Axes[i]);
            } else {
                plot.Held = true;
                plot.HeldAxes = mask;
                ImGui::SetActiveID(id, window);
                ImGui::FocusWindow(window);
            }
        }
    }
    for (int i = 0; i < ImAxis_COUNT; ++i)
        plot.Axes[i].Held = plot.Held && (plot.HeldAxes & (1u << i));
    if (plot.Held) {
        ImGui::KeepAliveID(g.ActiveId);
        for (int i = 0; i < ImAxis_COUNT; ++i) {
            ImPlotAxis& a = plot.Axes[i];
            if (!(plot.HeldAxes & (1u << i)) || !a.Enabled)
                continue;
            const float d = a.Vertical ? io.MouseDelta.y : io.MouseDelta.x;
            if (d != 0)
                Pan(a, -(double)d / a.ScaleToPixel);
        }
    }

    // Wheel: zoom about the mouse, every axis over the plot area, one axis over that axis.
    if (free_or_ours) {
        ImGuiID id = 0;
        const unsigned mask = hovered_mask(&id);
        if (mask) {
            ImGui::SetKeyOwner(ImGuiKey_MouseWheelY, plot.ID); // no window scrolling under the plot
            if (io.MouseWheel != 0)
                for (int i = 0; i < ImAxis_COUNT; ++i)
                    if (mask & (1u << i)) {
                        ImPlotAxis& a = plot.Axes[i];
                        Zoom(a, a.Vertical ? mouse.y : mouse.x, io.MouseWheel);
                    }
        }
    }

    // Right button: box zoom.
    if (plot.Flags & ImPlotFlags_NoBoxSelect) {
        plot.Selecting = false;
    } else {
        if (io.MouseClicked[1] && plot.Hovered && !blocked && free_or_ours) {
            plot.Selecting = true;
            plot.SelectStart = mouse;
        }
        if (plot.Selecting) {
            const ImVec2 p1 = ImClamp(mouse, plot.PlotRect.Min, plot.PlotRect.Max);
            const ImVec2 p0 = ImClamp(plot.SelectStart, plot.PlotRect.Min, plot.PlotRect.Max);
            plot.SelectRect = ImRect(ImMin(p0, p1), ImMax(p0, p1));
            if (io.MouseClicked[0] || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
                plot.Selecting = false;
            } else if (!io.MouseDown[1]) {
                plot.Selecting = false;
                // A box thinner than 4 px in one direction zooms only the other; Alt or Shift force it.
                const bool do_x = plot.SelectRect.GetWidth() >= 4 && !io.KeyShift;
                const bool do_y = plot.SelectRect.GetHeight() >= 4 && !io.KeyAlt;
                for (ImPlotAxis& a : plot.Axes) {
                    if (!a.Enabled || !(a.Vertical ? do_y : do_x))
                        continue;
                    const double v0 = a.PixelsToPlot(a.Vertical ? plot.SelectRect.Min.y : plot.SelectRect.Min.x);
                    const double v1 = a.PixelsToPlot(a.Vertical ? plot.SelectRect.Max.y : plot.SelectRect.Max.x);
                    SetMinMax(a, ImMin(v0, v1), ImMax(v0, v1));
                }
            }
        }
    }
}

void ApplyEqual(ImPlotPlot& plot)
{
    if (!(plot.Flags & ImPlotFlags_Equal))
        return;
    ImPlotAxis& x = plot.Axes[ImAxis_X1];
    ImPlotAxis& y = plot.Axes[ImAxis_Y1];
    const double xa = x.GetAspect(), ya = y.GetAspect();
    if (!(xa > 0) || !(ya > 0) || std::fabs(xa - ya) <= 1e-9 * ImMax(xa, ya))
        return;
    // Zoom out the axis that shows less per pixel, so all that was visible stays visible.
    if (xa < ya && !x.IsLocked())
        x.SetAspect(ya);
    else if (!y.IsLocked())
        y.SetAspect(xa);
    else
        x.SetAspect(ya);
}

void RenderAxes(ImPlotPlot& plot, bool foreground_grid)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImPlotStyle& st = GImPlot->Style;
    const ImRect& pr = plot.PlotRect;
    const ImU32 col_grid = GetStyleColorU32(ImPlotCol_AxisGrid);
    for (ImPlotAxis& a : plot.Axes) {
        if (!a.Enabled || !a.HasGridLines() || ((a.Flags & ImPlotAxisFlags_Foreground) != 0) != foreground_grid)
            continue;
        const float w = a.Vertical ? st.MajorGridSize.y : st.MajorGridSize.x;
        for (const ImPlotTick& t : a.Ticks) {
            if (a.Vertical)
                dl->AddLine(ImVec2(pr.Min.x, t.PixelPos), ImVec2(pr.Max.x, t.PixelPos), col_grid, w);
            else
                dl->AddLine(ImVec2(t.PixelPos, pr.Min.y), ImVec2(t.PixelPos, pr.Max.y), col_grid, w);
        }
    }
    if (foreground_grid)
        return;

    const float txt_h = ImGui::GetTextLineHeight();
    const ImU32 col_txt = GetStyleColorU32(ImPlotCol_AxisText);
    const ImU32 col_tick = GetStyleColorU32(ImPlotCol_AxisTick);
    for (ImPlotAxis& a : plot.Axes) {
        if (!a.Enabled)
            continue;
        if (!(a.Flags & ImPlotAxisFlags_NoHighlight) && (a.Held || (a.Hovered && !plot.Hovered)))
            dl->AddRectFilled(a.HoverRect.Min, a.HoverRect.Max,
                              GetStyleColorU32(a.Held ? ImPlotCol_AxisBgActive : ImPlotCol_AxisBgHovered));
        else if (GetStyleColorVec4(ImPlotCol_AxisBg).w > 0)
            dl->AddRectFilled(a.HoverRect.Min, a.HoverRect.Max, GetStyleColorU32(ImPlotCol_AxisBg));
        const bool opp = a.IsOpposite();
        const float tick_len = a.HasTickMarks() ? (a.Vertical ? st.MajorTickLen.y : st.MajorTickLen.x) : 0;
        // Distance from the plot edge, growing outwards.
        float d = a.BandOffset;
        if (!a.Vertical) {
            const float edge = opp ? pr.Min.y - d : pr.Max.y + d;
            const float dir = opp ? -1.0f : 1.0f;
            if (tick_len > 0)
                for (const ImPlotTick& t : a.Ticks)
                    dl->AddLine(ImVec2(t.PixelPos, edge), ImVec2(t.PixelPos, edge + dir * tick_len), col_tick);
            d += tick_len;
            if (a.HasTickLabels()) {
                for (const ImPlotTick& t : a.Ticks) {
                    const float y = opp ? pr.Min.y - d - st.LabelPadding.y - t.LabelSize.y
                                        : pr.Max.y + d + st.LabelPadding.y;
                    dl->AddText(ImVec2(IM_ROUND(t.PixelPos - t.LabelSize.x * 0.5f), IM_ROUND(y)), col_txt,
                                a.TickText.c_str() + t.TextOffset);
                }
                d += txt_h + st.LabelPadding.y;
            }
            if (a.HasLabel()) {
                const ImVec2 ls = ImGui::CalcTextSize(a.Label.c_str());
                const float y = opp ? pr.Min.y - d - st.LabelPadding.y - txt_h : pr.Max.y + d + st.LabelPadding.y;
                dl->AddText(ImVec2(IM_ROUND(pr.GetCenter().x - ls.x * 0.5f), IM_ROUND(y)), col_txt, a.Label.c_str());
            }
        } else {
            const float edge = opp ? pr.Max.x + d : pr.Min.x - d;
            const float dir = opp ? 1.0f : -1.0f;
            if (tick_len > 0)
                for (const ImPlotTick& t : a.Ticks)
                    dl->AddLine(ImVec2(edge, t.PixelPos), ImVec2(edge + dir * tick_len, t.PixelPos), col_tick);
            d += tick_len;
            if (a.HasTickLabels()) {
                for (const ImPlotTick& t : a.Ticks) {
                    const float x = opp ? pr.Max.x + d + st.LabelPadding.x
                                        : pr.Min.x - d - st.LabelPadding.x - t.LabelSize.x;
                    dl->AddText(ImVec2(IM_ROUND(x), IM_ROUND(t.PixelPos - t.LabelSize.y * 0.5f)), col_txt,
                                a.TickText.c_str() + t.TextOffset);
                }
                d += a.TickLabelExtent + st.LabelPadding.x;
            }
            if (a.HasLabel()) {
                const ImVec2 ls = ImGui::CalcTextSize(a.Label.c_str());
                const float x = opp ? pr.Max.x + d + st.LabelPadding.x : pr.Min.x - d - st.LabelPadding.x - txt_h;
                AddTextVertical(dl, ImVec2(x, pr.GetCenter().y + ls.x * 0.5f), col_txt, a.Label.c_str());
            }
        }
    }
}

void RenderLegend(ImPlotPlot& plot)
{
    ImPlotLegend& L = plot.Items.Legend;
    ImPlotItemGroup& items = plot.Items;
    for (ImPlotItem& it : items.ItemPool) {
        if (!it.SeenThisFrame) {
            it.LegendHoverRect = ImRect();
            it.LegendHovered = false;
        }
    }
    L.Hovered = false;
    if ((plot.Flags & ImPlotFlags_NoLegend) || L.Indices.empty()) {
        for (ImPlotItem& it : items.ItemPool) {
            it.LegendHoverRect = ImRect();
            it.LegendHovered = false;
        }
        L.PreviousSize = ImVec2(0, 0);
        L.Rect = ImRect();
        return;
    }
    if (L.Flags & ImPlotLegendFlags_Sort)
        std::stable_sort(L.Indices.begin(), L.Indices.end(),
                         [&](int a, int b) { return items.ItemPool[a].Label < items.ItemPool[b].Label; });

    const ImPlotStyle& st = GImPlot->Style;
    const float txt_h = ImGui::GetTextLineHeight();
    const float icon = txt_h - 4;
    const float gap = 5;
    const bool horz = (L.Flags & ImPlotLegendFlags_Horizontal) != 0;
    const float spacing_h = ImMax(st.LegendSpacing.x, txt_h * 0.5f);
    ImVec2 content(0, 0);
    const int n = (int)L.Indices.size();
    std::vector<float> widths((size_t)n);
    for (int i = 0; i < n; ++i) {
        widths[(size_t)i] = icon + gap + ImGui::CalcTextSize(items.GetLegendLabel(i)).x;
        if (horz) {
            content.x += widths[(size_t)i] + (i ? spacing_h : 0);
            content.y = txt_h;
        } else {
            content.x = ImMax(content.x, widths[(size_t)i]);
            content.y += txt_h + (i ? st.LegendSpacing.y : 0);
        }
    }
    const ImVec2 size = content + st.LegendInnerPadding * 2.0f;
    const ImRect& region = plot.LegendRegion;
    ImVec2 pos;
    pos.x = (L.Location & ImPlotLocation_West)   ? region.Min.x
            : (L.Location & ImPlotLocation_East) ? region.Max.x - size.x
                                                 : region.GetCenter().x - size.x * 0.5f;
    pos.y = (L.Location & ImPlotLocation_North)   ? region.Min.y
            : (L.Location & ImPlotLocation_South) ? region.Max.y - size.y
                                                  : region.GetCenter().y - size.y * 0.5f;
    pos = ImFloor(pos);
    L.Rect = ImRect(pos, pos + size);
    L.PreviousSize = size;
    const bool window_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    L.Hovered = window_hovered && L.Rect.Contains(ImGui::GetIO().MousePos);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(L.Rect.Min, L.Rect.Max, GetStyleColorU32(ImPlotCol_LegendBg));
    dl->AddRect(L.Rect.Min, L.Rect.Max, GetStyleColorU32(ImPlotCol_LegendBorder));
    const ImU32 col_txt = GetStyleColorU32(ImPlotCol_LegendText);
    const ImU32 col_off = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    ImVec2 p = pos + st.LegendInnerPadding;
    for (int i = 0; i < n; ++i) {
        ImPlotItem& item = *items.GetLegendItem(i);
        const ImRect r(p, ImVec2(p.x + (horz ? widths[(size_t)i] : content.x), p.y + txt_h));
        item.LegendHoverRect = r;
        bool hov = false, held = false;
        if (!(L.Flags & ImPlotLegendFlags_NoButtons)) {
            if (ImGui::ItemAdd(r, item.ID) && ImGui::ButtonBehavior(r, item.ID, &hov, &held))
                item.Show = !item.Show;
        } else {
            hov = L.Hovered && r.Contains(ImGui::GetIO().MousePos);
        }
        item.LegendHovered = hov;
        if (hov || held)
            dl->AddRectFilled(r.Min, r.Max, ImGui::GetColorU32(held ? ImGuiCol_HeaderActive : ImGuiCol_HeaderHovered));
        ImU32 icon_col = item.Color | IM_COL32_A_MASK;
        if (!item.Show)
            icon_col = col_off;
        dl->AddRectFilled(ImVec2(p.x, p.y + 2), ImVec2(p.x + icon, p.y + txt_h - 2), icon_col);
        dl->AddText(ImVec2(p.x + icon + gap, p.y), item.Show ? col_txt : col_off, item.Label.c_str());
        if (horz)
            p.x += widths[(size_t)i] + spacing_h;
        else
            p.y += txt_h + st.LegendSpacing.y;
    }
}

void RenderAnnotations(ImPlotPlot& plot)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pad = GImPlot->Style.AnnotationPadding;
    dl->PushClipRect(plot.PlotRect.Min, plot.PlotRect.Max, true);
    for (const ImPlotAnnotation& an : plot.Annotations) {
        const ImVec2 ts = ImGui::CalcTextSize(an.Text.c_str());
        const ImVec2 size = ts + pad * 2.0f;
        const ImVec2 at = an.Pos + an.Offset;
        ImVec2 mn;
        // The box sits on the side the offset points to, centred where the offset is zero.
        mn.x = an.Offset.x == 0 ? at.x - size.x * 0.5f : an.Offset.x > 0 ? at.x : at.x - size.x;
        mn.y = an.Offset.y == 0 ? at.y - size.y * 0.5f : an.Offset.y > 0 ? at.y : at.y - size.y;
        if (an.Clamp) {
            mn.x = ImClamp(mn.x, plot.PlotRect.Min.x, ImMax(plot.PlotRect.Min.x, plot.PlotRect.Max.x - size.x));
            mn.y = ImClamp(mn.y, plot.PlotRect.Min.y, ImMax(plot.PlotRect.Min.y, plot.PlotRect.Max.y - size.y));
        }
        mn = ImFloor(mn);
        dl->AddRectFilled(mn, mn + size, an.ColorBg);
        dl->AddText(mn + pad, an.ColorFg, an.Text.c_str());
    }
    dl->PopClipRect();
}

void RenderOverlays(ImPlotPlot& plot)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImRect& pr = plot.PlotRect;
    if (plot.Selecting) {
        ImVec4 c = GetStyleColorVec4(ImPlotCol_Selection);
        const ImU32 border = ImGui::ColorConvertFloat4ToU32(c);
        c.w *= 0.25f;
        dl->AddRectFilled(plot.SelectRect.Min, plot.SelectRect.Max, ImGui::ColorConvertFloat4ToU32(c));
        dl->AddRect(plot.SelectRect.Min, plot.SelectRect.Max, border);
    }
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (plot.Hovered && !(plot.Flags & ImPlotFlags_NoMouseText)) {
        const ImPlotAxis& x = plot.Axes[plot.CurrentX];
        const ImPlotAxis& y = plot.Axes[plot.CurrentY];
        char bx[32], by[32], buf[80];
        FormatTickLabel(x.PixelsToPlot(mouse.x), x.TickStep / 100, bx, sizeof(bx));
        FormatTickLabel(y.PixelsToPlot(mouse.y), y.TickStep / 100, by, sizeof(by));
        snprintf(buf, sizeof(buf), "%s, %s", bx, by);
        const ImVec2 ts = ImGui::CalcTextSize(buf);
        const ImVec2 pad = GImPlot->Style.MousePosPadding;
        dl->AddText(ImFloor(ImVec2(pr.Max.x - pad.x - ts.x, pr.Max.y - pad.y - ts.y)),
                    GetStyleColorU32(ImPlotCol_InlayText), buf);
    }
    if (plot.Hovered && (plot.Flags & ImPlotFlags_Crosshairs) && !plot.Held && !plot.Selecting) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
        const ImU32 col = GetStyleColorU32(ImPlotCol_Crosshairs);
        const float gap = 5;
        dl->AddLine(ImVec2(pr.Min.x, mouse.y), ImVec2(mouse.x - gap, mouse.y), col);
        dl->AddLine(ImVec2(mouse.x + gap, mouse.y), ImVec2(pr.Max.x, mouse.y), col);
        dl->AddLine(ImVec2(mouse.x, pr.Min.y), ImVec2(mouse.x, mouse.y - gap), col);
        dl->AddLine(ImVec2(mouse.x, mouse.y + gap), ImVec2(mouse.x, pr.Max.y), col);
    }
}

void BuiltInMenus(ImPlotPlot& plot)
{
    if (plot.Flags & ImPlotFlags_NoMenus)
        return;
    const bool clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
                         !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Right);
    ImGui::PushOverrideID(plot.ID);
    ImPlotLegend& L = plot.Items.Legend;
    if (clicked) {
        if (L.Hovered && !(L.Flags & ImPlotLegendFlags_NoMenus))
            ImGui::OpenPopup("##LegendContext");
        else if (plot.Hovered)
            ImGui::OpenPopup("##PlotContext");
        else
            for (int i = 0; i < ImAxis_COUNT; ++i)
                if (plot.Axes[i].Hovered && plot.Axes[i].HasMenus()) {
                    plot.OpenAxisMenu = i;
                    ImGui::OpenPopup("##AxisContext");
                }
    }
    if (ImGui::BeginPopup("##PlotContext")) {
        ShowPlotContextMenu(plot);
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("##LegendContext")) {
        if (ShowLegendContextMenu(L, !(plot.Flags & ImPlotFlags_NoLegend)))
            plot.Flags ^= ImPlotFlags_NoLegend;
        ImGui::EndPopup();
    }
    if (plot.OpenAxisMenu >= 0 && ImGui::BeginPopup("##AxisContext")) {
        ImPlotAxis& a = plot.Axes[plot.OpenAxisMenu];
        ShowAxisContextMenu(a, (plot.Flags & ImPlotFlags_Equal) ? a.OrthoAxis : nullptr, false);
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

} // namespace

bool BeginPlot(const char* title_id, const ImVec2& size, ImPlotFlags flags)
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot == nullptr, "BeginPlot inside a plot: the previous EndPlot is missing");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        gp.NextPlotData.Reset();
        return false;
    }
    const ImGuiID id = window->GetID(title_id);
    std::unique_ptr<ImPlotPlot>& slot = gp.Plots[id];
    const bool just_created = !slot;
    if (just_created)
        slot = std::make_unique<ImPlotPlot>();
    ImPlotPlot& plot = *slot;
    plot.ID = id;
    plot.Items.ID = id;
    // Flags given here win only when they change, so that flags a menu or a widget set persist.
    if (just_created || flags != plot.PreviousFlags)
        plot.Flags = flags;
    plot.PreviousFlags = flags;
    plot.Title.assign(title_id, ImGui::FindRenderedTextEnd(title_id));

    for (int i = 0; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        a.ID = id + (ImGuiID)i + 1;
        a.Vertical = i >= ImAxis_Y1;
        a.Enabled = i == ImAxis_X1 || i == ImAxis_Y1;
        a.HasRange = false;
        a.RangeCond = ImPlotCond_None;
        a.FitThisFrame = false;
        a.LinkedMin = a.LinkedMax = nullptr;
        a.ConstraintRange = ImPlotRange(-INFINITY, INFINITY);
        a.ConstraintZoom = ImPlotRange(DBL_MIN, INFINITY);
        a.ConstraintWidth = ImPlotRange(-INFINITY, INFINITY);
        a.Label.clear();
        a.OrthoAxis = &plot.Axes[i < ImAxis_Y1 ? ImAxis_Y1 : ImAxis_X1];
    }
    ImPlotNextPlotData& next = gp.NextPlotData;
    for (int i = 0; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        if (next.HasRange[i]) {
            a.HasRange = true;
            a.RangeCond = next.RangeCond[i];
            if (!plot.Initialized || a.RangeCond == ImPlotCond_Always)
                a.SetRange(next.Range[i]);
        }
        if (next.LinkedMin[i] || next.LinkedMax[i]) {
            a.LinkedMin = next.LinkedMin[i];
            a.LinkedMax = next.LinkedMax[i];
            if (a.LinkedMin && a.LinkedMax)
                a.SetRange(*a.LinkedMin, *a.LinkedMax);
        }
        if (next.Fit[i])
            a.FitThisFrame = true;
    }
    next.Reset();

    plot.CurrentX = ImAxis_X1;
    plot.CurrentY = ImAxis_Y1;
    plot.SetupLocked = false;
    plot.FitThisFrame = false;
    plot.Annotations.clear();
    plot.ToolHoveredPrev = plot.ToolHovered;
    plot.ToolHovered = false;
    plot.Items.Legend.Indices.clear();
    for (ImPlotItem& it : plot.Items.ItemPool)
        it.SeenThisFrame = false;

    const ImPlotStyle& st = gp.Style;
    ImVec2 frame_size = ImGui::CalcItemSize(size, st.PlotDefaultSize.x, st.PlotDefaultSize.y);
    frame_size = ImMax(frame_size, st.PlotMinSize);
    plot.FrameRect = ImRect(window->DC.CursorPos, window->DC.CursorPos + frame_size);
    ImGui::ItemSize(plot.FrameRect);
    if (!ImGui::ItemAdd(plot.FrameRect, plot.ID)) {
        plot.Hovered = false;
        return false;
    }
    gp.CurrentPlot = &plot;
    gp.CurrentItems = &plot.Items;
    gp.CurrentItem = nullptr;
    return true;
}

void SetupAxis(ImAxis idx, const char* label, ImPlotAxisFlags flags)
{
    ImPlotPlot& plot = SetupPlot();
    IM_ASSERT_USER_ERROR(idx >= 0 && idx < ImAxis_COUNT, "SetupAxis: axis out of range");
    ImPlotAxis& a = plot.Axes[idx];
    a.Enabled = true;
    if (flags != a.PreviousFlags)
        a.Flags = flags;
    a.PreviousFlags = flags;
    if (label)
        a.Label.assign(label, ImGui::FindRenderedTextEnd(label));
    else
        a.Label.clear();
}

void SetupAxisLimits(ImAxis idx, double v_min, double v_max, ImPlotCond cond)
{
    ImPlotPlot& plot = SetupPlot();
    IM_ASSERT_USER_ERROR(cond == ImPlotCond_Once || cond == ImPlotCond_Always,
                         "SetupAxisLimits: cond must be Once or Always");
    ImPlotAxis& a = plot.Axes[idx];
    a.HasRange = true;
    a.RangeCond = cond;
    if (!plot.Initialized || cond == ImPlotCond_Always)
        a.SetRange(v_min, v_max);
}

void SetupAxisLinks(ImAxis idx, double* link_min, double* link_max)
{
    ImPlotPlot& plot = SetupPlot();
    ImPlotAxis& a = plot.Axes[idx];
    a.LinkedMin = link_min;
    a.LinkedMax = link_max;
    if (link_min && link_max)
        a.SetRange(*link_min, *link_max);
    else if (link_min)
        a.SetMin(*link_min, true);
    else if (link_max)
        a.SetMax(*link_max, true);
}

void SetupAxisLimitsConstraints(ImAxis idx, double v_min, double v_max)
{
    ImPlotAxis& a = SetupPlot().Axes[idx];
    a.ConstraintRange = ImPlotRange(v_min, v_max);
}

void SetupAxisZoomConstraints(ImAxis idx, double z_min, double z_max)
{
    ImPlotAxis& a = SetupPlot().Axes[idx];
    a.ConstraintZoom = ImPlotRange(z_min, z_max);
}

void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags, ImPlotAxisFlags y_flags)
{
    SetupAxis(ImAxis_X1, x_label, x_flags);
    SetupAxis(ImAxis_Y1, y_label, y_flags);
}

void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond)
{
    SetupAxisLimits(ImAxis_X1, x_min, x_max, cond);
    SetupAxisLimits(ImAxis_Y1, y_min, y_max, cond);
}

void SetupLegend(ImPlotLocation location, ImPlotLegendFlags flags)
{
    ImPlotLegend& L = SetupPlot().Items.Legend;
    if (location != L.PreviousLocation)
        L.Location = location;
    L.PreviousLocation = location;
    if (flags != L.PreviousFlags)
        L.Flags = flags;
    L.PreviousFlags = flags;
}

void SetupFinish() { SetupLock(); }

void SetNextAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond)
{
    ImPlotNextPlotData& n = Ctx().NextPlotData;
    n.HasRange[axis] = true;
    n.Range[axis] = ImPlotRange(v_min, v_max);
    n.RangeCond[axis] = cond;
}

void SetNextAxisLinks(ImAxis axis, double* link_min, double* link_max)
{
    ImPlotNextPlotData& n = Ctx().NextPlotData;
    n.LinkedMin[axis] = link_min;
    n.LinkedMax[axis] = link_max;
}

void SetNextAxisToFit(ImAxis axis) { Ctx().NextPlotData.Fit[axis] = true; }

void SetNextAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond)
{
    SetNextAxisLimits(ImAxis_X1, x_min, x_max, cond);
    SetNextAxisLimits(ImAxis_Y1, y_min, y_max, cond);
}

void SetNextAxesToFit()
{
    for (int i = 0; i < ImAxis_COUNT; ++i)
        SetNextAxisToFit(i);
}

void SetAxisLimitsConstraints(int axis, double minWidth, double maxWidth)
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot != nullptr, "SetAxisLimitsConstraints outside BeginPlot/EndPlot");
    IM_ASSERT_USER_ERROR(axis >= 0 && axis < ImAxis_COUNT, "SetAxisLimitsConstraints: axis out of range");
    gp.CurrentPlot->Axes[axis].ConstraintWidth = ImPlotRange(minWidth, maxWidth);
}

void SetupLock()
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot != nullptr, "plot call outside BeginPlot/EndPlot");
    ImPlotPlot& plot = *gp.CurrentPlot;
    if (plot.SetupLocked)
        return;
    plot.SetupLocked = true;

    for (ImPlotAxis& a : plot.Axes) {
        if (!a.Enabled) {
            a.Held = false;
            continue;
        }
        a.Constrain();
        if (!plot.Initialized && a.CanInitFit())
            a.FitThisFrame = true;
        if (a.IsAutoFitting())
            a.FitThisFrame = true;
        if (a.FitThisFrame) {
            a.FitExtents = ImPlotRange(INFINITY, -INFINITY);
            plot.FitThisFrame = true;
        }
    }
    Layout(plot);
    HandleInput(plot);
    ApplyEqual(plot);
    for (ImPlotAxis& a : plot.Axes) {
        if (!a.Enabled)
            continue;
        a.UpdateTransformCache();
        ComputeTicks(a);
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (!(plot.Flags & ImPlotFlags_NoFrame))
        dl->AddRectFilled(plot.FrameRect.Min, plot.FrameRect.Max, GetStyleColorU32(ImPlotCol_FrameBg),
                          ImGui::GetStyle().FrameRounding);
    dl->AddRectFilled(plot.PlotRect.Min, plot.PlotRect.Max, GetStyleColorU32(ImPlotCol_PlotBg));
    if (plot.HasTitle()) {
        const ImVec2 ts = ImGui::CalcTextSize(plot.Title.c_str());
        dl->AddText(
            ImFloor(ImVec2(plot.PlotRect.GetCenter().x - ts.x * 0.5f, plot.FrameRect.Min.y + gp.Style.PlotPadding.y)),
            GetStyleColorU32(ImPlotCol_TitleText), plot.Title.c_str());
    }
    RenderAxes(plot, false);
    ImGui::PushClipRect(plot.PlotRect.Min, plot.PlotRect.Max, true);
}

void EndPlot()
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot != nullptr, "EndPlot without a BeginPlot that returned true");
    ImPlotPlot& plot = *gp.CurrentPlot;
    SetupLock();
    RenderAxes(plot, true);
    ImGui::PopClipRect();

    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (gp.Style.PlotBorderSize > 0)
        dl->AddRect(plot.PlotRect.Min, plot.PlotRect.Max, GetStyleColorU32(ImPlotCol_PlotBorder), 0, 0,
                    gp.Style.PlotBorderSize);
    RenderAnnotations(plot);
    RenderLegend(plot);
    RenderOverlays(plot);

    if (plot.FitThisFrame) {
        for (ImPlotAxis& a : plot.Axes)
            if (a.Enabled && a.FitThisFrame)
                a.ApplyFit(a.Vertical ? gp.Style.FitPadding.y : gp.Style.FitPadding.x);
        ApplyEqual(plot);
    }
    for (ImPlotAxis& a : plot.Axes) {
        if (a.LinkedMin)
            *a.LinkedMin = a.Range.Min;
        if (a.LinkedMax)
            *a.LinkedMax = a.Range.Max;
    }
    BuiltInMenus(plot);

    plot.Initialized = true;
    plot.SetupLocked = false;
    gp.CurrentPlot = nullptr;
    gp.CurrentItems = nullptr;
    gp.CurrentItem = nullptr;
    gp.NextItemData.Reset();
}

} // namespace ImPlot
