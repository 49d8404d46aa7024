// BeginPlot, the set-up calls and EndPlot; the stages they run are in PlotLayout, PlotInput and PlotRender.
#include "PlotFrameParts.h"

#include <algorithm>
#include <cstdio>

namespace ImPlot {

namespace {

// Opens a plot, gathers its set-up and closes it again. BeginPlot looks up or creates the lasting
// plot for an ID, clears what was set up last frame, takes over NextPlotData and reserves the
// frame rectangle. The Setup calls then edit its axes and legend until SetupLock, which
// SetupFinish, an item or at the latest EndPlot runs; later calls in the same frame return at
// once. SetupLock fixes ranges, layout and ticks and draws the background, and EndPlot draws the
// parts above the items, applies fits and clears the context's current pointers. EndPlot needs a
// BeginPlot that returned true.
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

} // namespace

using namespace Frame;

bool BeginPlot(const char* title_id, const ImVec2& size, ImPlotFlags flags)
{
    ImPlotContext& gp = Ctx();
    IM_ASSERT_USER_ERROR(gp.CurrentPlot == nullptr, "BeginPlot inside a plot: the previous EndPlot is missing");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        // The pending data was meant for this plot, so it is dropped here and does not reach the
        // next one.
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
    // The ID hashes the whole string while the title stops at "##": "Load##1" and "Load##2" are
    // two plots, both titled Load.
    plot.Title.assign(title_id, ImGui::FindRenderedTextEnd(title_id));

    // Set-up data lasts one frame and has to be given again. Range and Flags are left alone, which
    // is how a pan or a zoom survives to the next frame.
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
            // Once holds until the first EndPlot sets Initialized. With 0 to 10 given every frame,
            // Once sets the range in the first frame and then leaves it to the mouse, while Always
            // sets it back each time.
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
    // A clipped plot has already moved the layout cursor by its full size, but it gets no
    // CurrentPlot, so neither items nor EndPlot may follow. HandleInput will not run either, hence
    // the hover flag is cleared here.
    if (!ImGui::ItemAdd(plot.FrameRect, plot.ID)) {
        plot.Hovered = false;
        return false;
    }
    gp.CurrentPlot = &plot;
    gp.CurrentItems = &plot.Items;
    gp.CurrentItem = nullptr;
    return true;
}

// Flags are taken over when the argument differs from the last one passed. A caller that passes 0
// in every frame thus keeps a flag that something else switched on in a.Flags. A null label clears
// the label, and calling this for an axis other than X1 or Y1 is what enables it.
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

// Reads the caller's values now, and EndPlot writes the resulting range back through the same
// pointers, so they must stay valid until then. With one link, that end alone is set.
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

// Zoom reads this width limit while SetupLock runs and BeginPlot resets it, so it takes effect
// when set between BeginPlot and the first item.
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
    // Items call this each time; the work and the clip rectangle pushed at the end must happen
    // once per frame.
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
            // An inverted infinite range is the neutral start for a running minimum and maximum:
            // the first finite value becomes both ends.
            a.FitExtents = ImPlotRange(INFINITY, -INFINITY);
            plot.FitThisFrame = true;
        }
    }
    // The order matters: HandleInput tests the mouse against the rectangles from Layout and may
    // change ranges, ApplyEqual then matches the scales, and the ticks below need the final range.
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
    // A plot without items is locked here, so that the clip rectangle popped below has been
    // pushed.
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

    // The items have reported their extents by now. They were drawn with the old range, so the
    // fitted one shows from the next frame.
    if (plot.FitThisFrame) {
        for (ImPlotAxis& a : plot.Axes)
            if (a.Enabled && a.FitThisFrame)
                a.ApplyFit(a.Vertical ? gp.Style.FitPadding.y : gp.Style.FitPadding.x);
        // The fit set each axis by itself, so equal scales have to be restored.
        ApplyEqual(plot);
    }
    // After the fit, so that linked variables receive the fitted range.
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
