// A plot's mouse input: panning, zooming, fitting, selection and equal axes.
#include "PlotFrameParts.h"

#include <algorithm>
#include <cstdio>

namespace ImPlot::Frame {

namespace {

// Turns this frame's mouse state into new axis ranges. HandleInput finds the axes under the mouse
// as a bit mask, one bit per axis, for dragging and wheel zoom; the right-button box picks its
// axes by its own shape. Pan, Zoom and SetMinMax then change the ranges, while a double click only
// starts a fit, which EndPlot applies after the items have reported their extents. Dear ImGui's
// active ID, set to the ID of the plot or of one axis, marks who holds the mouse across frames.
// ApplyEqual runs after the input and again after a fit.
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
        // Range 0..10, limit -2, shift -5: lo is -5 and hi 5, hi gains 3, and the result -2..8
        // keeps the span of 10. With stretch it is -2..5.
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
    // The wheel may zoom in the same frame, and PixelsToPlot has to work from the moved range.
    a.UpdateTransformCache();
}

void Zoom(ImPlotAxis& a, float mouse_pix, float wheel)
{
    if (a.IsLocked())
        return;
    // Both ends move toward the value under the mouse by the same factor, so that value keeps its
    // pixel. Range 0..100, mouse at 25, one notch up: 2.5..92.5, where 25 still lies a quarter of
    // the way along.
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

// Prepares a fit as SetupLock does, whose loop over the axes is already done when the input is
// handled.
void FitAxis(ImPlotPlot& plot, ImPlotAxis& a)
{
    a.FitThisFrame = true;
    a.FitExtents = ImPlotRange(INFINITY, -INFINITY);
    plot.FitThisFrame = true;
}

} // namespace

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
    // Over the plot area the mask has all enabled axes and the plot's ID; over an axis strip, the
    // first hovered axis and its ID. Zero leaves the mouse to others.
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
            // The range moves against the mouse so that the data follows it: at 5 pixels per unit,
            // 10 pixels to the right shift the range by -2.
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
                    // Screen pixels count downwards, so the upper edge of the box can hold the
                    // larger y value; hence the minimum and maximum below.
                    const double v0 = a.PixelsToPlot(a.Vertical ? plot.SelectRect.Min.y : plot.SelectRect.Min.x);
                    const double v1 = a.PixelsToPlot(a.Vertical ? plot.SelectRect.Max.y : plot.SelectRect.Max.x);
                    SetMinMax(a, ImMin(v0, v1), ImMax(v0, v1));
                }
            }
        }
    }
}


// Aspect is units per pixel. x showing 100 units on 200 px has 0.5, y showing 100 on 100 px has 1:
// x is widened to 1 and then shows 200 units. If just the axis to widen is locked, the other takes
// its scale. The negated comparisons also stop on NaN.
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

} // namespace ImPlot::Frame
