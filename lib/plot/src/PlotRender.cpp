// Drawing a plot's axes, legend, annotations and overlays, and its built-in menus.
#include "PlotFrameParts.h"

#include <algorithm>
#include <cstdio>

namespace ImPlot::Frame {

namespace {

// Text turned 90 degrees counter-clockwise, read from bottom to top, starting at pos (its bottom-left).
void AddTextVertical(ImDrawList* dl, ImVec2 pos, ImU32 col, const char* text, const char* text_end = nullptr)
{
    // Glyph metrics are stored for the font's own size, so they are scaled to the size in use.
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    if (!text_end)
        text_end = text + strlen(text);
    pos.x = IM_ROUND(pos.x);
    pos.y = IM_ROUND(pos.y);
    while (text < text_end) {
        // An ASCII byte is its own code point. For longer sequences the decoder overwrites c and
        // returns the number of bytes to skip.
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
            // The corners follow the upright glyph's order of top left, top right, bottom right
            // and bottom left, so the texture coordinates below need no turning. With pos (100,
            // 200), scale 1, X0 = 1 and Y0 = 3, the first corner is (103, 199).
            const ImVec2 b(pos.x + g->Y0 * scale, pos.y - g->X1 * scale);
            const ImVec2 c2(pos.x + g->Y1 * scale, pos.y - g->X1 * scale);
            const ImVec2 d(pos.x + g->Y1 * scale, pos.y - g->X0 * scale);
            // One quad takes 6 indices and 4 vertices, which must be reserved before they are
            // written. Reserving only for visible glyphs keeps unused entries out of the draw
            // list.
            dl->PrimReserve(6, 4);
            dl->PrimQuadUV(a, b, c2, d, ImVec2(g->U0, g->V0), ImVec2(g->U1, g->V0), ImVec2(g->U1, g->V1),
                           ImVec2(g->U0, g->V1), col);
        }
        // Moving the pen up means lowering y. Invisible glyphs advance it too, so spaces keep
        // their width.
        pos.y -= g->AdvanceX * scale;
    }
}

} // namespace

// Draws in two modes. With foreground_grid false it draws the grid lines of axes lacking the
// Foreground flag, then the bands, tick marks and labels; with true it draws just the grid lines
// of the flagged axes. Layout and ComputeTicks must have run before, since the band offsets, hover
// rects and tick positions are read as they stand.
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
    // Without this return the second mode would draw the bands and labels again, on top of the
    // first.
    if (foreground_grid)
        return;

    const float txt_h = ImGui::GetTextLineHeight();
    const ImU32 col_txt = GetStyleColorU32(ImPlotCol_AxisText);
    const ImU32 col_tick = GetStyleColorU32(ImPlotCol_AxisTick);
    for (ImPlotAxis& a : plot.Axes) {
        if (!a.Enabled)
            continue;
        // A hovered axis is not highlighted while the plot area is hovered too, but a held one is.
        // With NoHighlight, or when idle, the axis falls back to its normal background, which is
        // skipped if fully transparent.
        if (!(a.Flags & ImPlotAxisFlags_NoHighlight) && (a.Held || (a.Hovered && !plot.Hovered)))
            dl->AddRectFilled(a.HoverRect.Min, a.HoverRect.Max,
                              GetStyleColorU32(a.Held ? ImPlotCol_AxisBgActive : ImPlotCol_AxisBgHovered));
        else if (GetStyleColorVec4(ImPlotCol_AxisBg).w > 0)
            dl->AddRectFilled(a.HoverRect.Min, a.HoverRect.Max, GetStyleColorU32(ImPlotCol_AxisBg));
        const bool opp = a.IsOpposite();
        // From here d follows the sum in AxisBandSize. With an offset of 0, tick marks of 10, text
        // of 13 and padding of 5, tick labels start at 15, d moves on to 28, and the axis label
        // covers 33 to 46. The band size is likewise 10 + 18 + 18 = 46.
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
                    // Text is placed by its top left corner, so above the plot the label's height
                    // has to be subtracted as well.
                    const float y = opp ? pr.Min.y - d - st.LabelPadding.y - t.LabelSize.y
                                        : pr.Max.y + d + st.LabelPadding.y;
                    // Half the measured width is taken off to centre the label on its tick.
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
                    // On the left side each label is moved by its own width, so that labels of
                    // different lengths all end at the same distance from the ticks.
                    const float x = opp ? pr.Max.x + d + st.LabelPadding.x
                                        : pr.Min.x - d - st.LabelPadding.x - t.LabelSize.x;
                    dl->AddText(ImVec2(IM_ROUND(x), IM_ROUND(t.PixelPos - t.LabelSize.y * 0.5f)), col_txt,
                                a.TickText.c_str() + t.TextOffset);
                }
                // Advances by the widest tick label, so the axis label clears every one of them.
                d += a.TickLabelExtent + st.LabelPadding.x;
            }
            if (a.HasLabel()) {
                const ImVec2 ls = ImGui::CalcTextSize(a.Label.c_str());
                // Turned text is one text height wide, hence txt_h rather than the label's length
                // on the left side.
                const float x = opp ? pr.Max.x + d + st.LabelPadding.x : pr.Min.x - d - st.LabelPadding.x - txt_h;
                // The text runs upwards from its start, so it begins half its length below the
                // centre to end up centred.
                AddTextVertical(dl, ImVec2(x, pr.GetCenter().y + ls.x * 0.5f), col_txt, a.Label.c_str());
            }
        }
    }
}

// Lays out and draws the legend and handles clicks on its entries. It needs LegendRegion from
// Layout, and leaves behind the size that Layout reserves for an outside legend next time, along
// with the hover state that BuiltInMenus reads.
void RenderLegend(ImPlotPlot& plot)
{
    ImPlotLegend& L = plot.Items.Legend;
    ImPlotItemGroup& items = plot.Items;
    for (ImPlotItem& it : items.ItemPool) {
        // Items not submitted this frame would otherwise keep the hover rect and state of an
        // earlier one.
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
        // A zero size stops Layout from reserving a band for a legend that is not drawn.
        L.PreviousSize = ImVec2(0, 0);
        L.Rect = ImRect();
        return;
    }
    // Only the indices are reordered; the items keep their places in the pool, and equal labels
    // keep their relative order. This has to come before the widths are measured, since they are
    // stored by legend position.
    if (L.Flags & ImPlotLegendFlags_Sort)
        std::stable_sort(L.Indices.begin(), L.Indices.end(),
                         [&](int a, int b) { return items.ItemPool[a].Label < items.ItemPool[b].Label; });

    const ImPlotStyle& st = GImPlot->Style;
    const float txt_h = ImGui::GetTextLineHeight();
    // The icon is a square inset by 2 pixels at top and bottom: a text height of 13 gives 9 by 9.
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
            // Spacing is added only between entries. Widths of 40, 50 and 60 with a spacing of 10
            // make 170.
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
    // A location with neither West nor East is centred horizontally, and one with neither North
    // nor South vertically.
    pos.x = (L.Location & ImPlotLocation_West)   ? region.Min.x
            : (L.Location & ImPlotLocation_East) ? region.Max.x - size.x
                                                 : region.GetCenter().x - size.x * 0.5f;
    pos.y = (L.Location & ImPlotLocation_North)   ? region.Min.y
            : (L.Location & ImPlotLocation_South) ? region.Max.y - size.y
                                                  : region.GetCenter().y - size.y * 0.5f;
    pos = ImFloor(pos);
    L.Rect = ImRect(pos, pos + size);
    L.PreviousSize = size;
    // The flag keeps the legend hovered while some item is active, for example while the mouse
    // button is held on an entry.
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
        // In a vertical legend each row spans the full content width, so the space after a short
        // label reacts as well. Horizontal entries use their own width.
        const ImRect r(p, ImVec2(p.x + (horz ? widths[(size_t)i] : content.x), p.y + txt_h));
        item.LegendHoverRect = r;
        bool hov = false, held = false;
        if (!(L.Flags & ImPlotLegendFlags_NoButtons)) {
            // ItemAdd fails for a clipped entry, and then the button is not run and hov stays
            // false. A press flips Show before the colours are chosen, so the new state is drawn
            // in the same frame.
            if (ImGui::ItemAdd(r, item.ID) && ImGui::ButtonBehavior(r, item.ID, &hov, &held))
                item.Show = !item.Show;
        } else {
            // Without buttons an entry still reports hovering, but a click does not toggle it.
            hov = L.Hovered && r.Contains(ImGui::GetIO().MousePos);
        }
        item.LegendHovered = hov;
        if (hov || held)
            dl->AddRectFilled(r.Min, r.Max, ImGui::GetColorU32(held ? ImGuiCol_HeaderActive : ImGuiCol_HeaderHovered));
        // Forces full alpha, so the icon of a translucent item stays readable.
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
    // Boxes that reach past the plot area are cut off at its edge. The true argument intersects
    // with the clip rect already in force, and the pop at the end must match this push.
    dl->PushClipRect(plot.PlotRect.Min, plot.PlotRect.Max, true);
    for (const ImPlotAnnotation& an : plot.Annotations) {
        const ImVec2 ts = ImGui::CalcTextSize(an.Text.c_str());
        const ImVec2 size = ts + pad * 2.0f;
        const ImVec2 at = an.Pos + an.Offset;
        ImVec2 mn;
        // The box sits on the side the offset points to, centred where the offset is zero.
        mn.x = an.Offset.x == 0 ? at.x - size.x * 0.5f : an.Offset.x > 0 ? at.x : at.x - size.x;
        // With Pos.y = 100, Offset.y = -10 and a height of 20, the anchor is at 90 and the box
        // covers 70 to 90, above the point.
        mn.y = an.Offset.y == 0 ? at.y - size.y * 0.5f : an.Offset.y > 0 ? at.y : at.y - size.y;
        if (an.Clamp) {
            // The inner ImMax keeps the upper bound from falling below the lower one. For a plot
            // from 0 to 50 and a box 80 wide, the bound -30 becomes 0, so the box is pinned to the
            // left edge and clipped on the right.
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
        // The border colour is taken before the alpha is cut to a quarter for the fill, so the
        // outline stays stronger than the inside.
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
        // Passes a hundredth of the tick step, so the readout is formatted for a finer step than
        // the tick labels: 0.01 where the ticks are 1 apart.
        FormatTickLabel(x.PixelsToPlot(mouse.x), x.TickStep / 100, bx, sizeof(bx));
        FormatTickLabel(y.PixelsToPlot(mouse.y), y.TickStep / 100, by, sizeof(by));
        // Each part holds at most 31 characters, so with the separator and terminator the text
        // needs up to 65 of the 80 bytes.
        snprintf(buf, sizeof(buf), "%s, %s", bx, by);
        const ImVec2 ts = ImGui::CalcTextSize(buf);
        const ImVec2 pad = GImPlot->Style.MousePosPadding;
        // The text's own size is subtracted to align it with the bottom right corner of the plot.
        dl->AddText(ImFloor(ImVec2(pr.Max.x - pad.x - ts.x, pr.Max.y - pad.y - ts.y)),
                    GetStyleColorU32(ImPlotCol_InlayText), buf);
    }
    // Crosshairs replace the mouse cursor, and give way to it while the plot is held or a
    // selection is being drawn.
    if (plot.Hovered && (plot.Flags & ImPlotFlags_Crosshairs) && !plot.Held && !plot.Selecting) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_None);
        const ImU32 col = GetStyleColorU32(ImPlotCol_Crosshairs);
        const float gap = 5;
        // Each line stops 5 pixels short of the mouse, leaving the point underneath visible.
        dl->AddLine(ImVec2(pr.Min.x, mouse.y), ImVec2(mouse.x - gap, mouse.y), col);
        dl->AddLine(ImVec2(mouse.x + gap, mouse.y), ImVec2(pr.Max.x, mouse.y), col);
        dl->AddLine(ImVec2(mouse.x, pr.Min.y), ImVec2(mouse.x, mouse.y - gap), col);
        dl->AddLine(ImVec2(mouse.x, mouse.y + gap), ImVec2(mouse.x, pr.Max.y), col);
    }
}

// Opens at most one kind of menu per click, then draws whichever popup is open. It relies on the
// hover state of the legend, plot and axes being up to date.
void BuiltInMenus(ImPlotPlot& plot)
{
    if (plot.Flags & ImPlotFlags_NoMenus)
        return;
    // A right drag past the threshold does not count as a click, so releasing it opens no menu.
    const bool clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
                         !ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Right);
    // Popup names are hashed with the ID on the stack, so opening and beginning must both happen
    // under this one. It also keeps the menus of different plots apart. The early return above
    // comes before the push, so the pop at the end stays balanced.
    ImGui::PushOverrideID(plot.ID);
    ImPlotLegend& L = plot.Items.Legend;
    if (clicked) {
        // The legend is tested first because it can lie over the plot. If its menus are turned
        // off, the click falls through to the plot's menu when that is hovered.
        if (L.Hovered && !(L.Flags & ImPlotLegendFlags_NoMenus))
            ImGui::OpenPopup("##LegendContext");
        else if (plot.Hovered)
            ImGui::OpenPopup("##PlotContext");
        else
            for (int i = 0; i < ImAxis_COUNT; ++i)
                if (plot.Axes[i].Hovered && plot.Axes[i].HasMenus()) {
                    // The index is kept in the plot because the popup stays open over later
                    // frames, when the mouse may have left the axis.
                    plot.OpenAxisMenu = i;
                    ImGui::OpenPopup("##AxisContext");
                }
    }
    if (ImGui::BeginPopup("##PlotContext")) {
        ShowPlotContextMenu(plot);
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("##LegendContext")) {
        // A true result asks for the legend's visibility to change, and the XOR flips the flag
        // either way. The second argument tells the menu whether the legend is currently shown.
        if (ShowLegendContextMenu(L, !(plot.Flags & ImPlotFlags_NoLegend)))
            plot.Flags ^= ImPlotFlags_NoLegend;
        ImGui::EndPopup();
    }
    // A negative index means no axis has been chosen, and testing it first guards the array access
    // below.
    if (plot.OpenAxisMenu >= 0 && ImGui::BeginPopup("##AxisContext")) {
        ImPlotAxis& a = plot.Axes[plot.OpenAxisMenu];
        // The paired axis is handed over only for a plot with equal scaling; otherwise the menu
        // gets null.
        ShowAxisContextMenu(a, (plot.Flags & ImPlotFlags_Equal) ? a.OrthoAxis : nullptr, false);
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

} // namespace ImPlot::Frame
