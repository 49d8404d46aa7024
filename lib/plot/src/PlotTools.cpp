// Drag lines, annotations, queries and conversions, drag and drop, and the plot, axis and legend menus.
#include "implot_internal.h"

#include <cstdarg>
#include <cstdio>

namespace ImPlot {

namespace {

// Entry check for the functions here that need an open plot. SetupLock() runs before the plot is
// handed out, so callers read axes and rectangles only after that call.
ImPlotPlot& Current()
{
    IM_ASSERT_USER_ERROR(GImPlot && GImPlot->CurrentPlot, "plot call outside BeginPlot/EndPlot");
    SetupLock();
    return *GImPlot->CurrentPlot;
}

// IMPLOT_AUTO selects `current`. Any other value indexes plot.Axes as it is, so it must be a valid
// axis.
ImPlotAxis& AxisOr(ImPlotPlot& plot, ImAxis axis, ImAxis current)
{
    return plot.Axes[axis == IMPLOT_AUTO ? current : axis];
}

// Shared body of DragLineX and DragLineY: a vertical line edits a value on the current X axis, a
// horizontal one on the current Y axis. The result is true only in a frame where mouse movement
// changed *value; a press without movement shows up in out_clicked and out_held instead.
bool DragLine(int n_id, double* value, const ImVec4& col, float thickness, ImPlotDragToolFlags flags, bool* out_clicked,
              bool* out_hovered, bool* out_held, bool vertical_line)
{
    ImPlotPlot& plot = Current();
    ImPlotAxis& a = vertical_line ? plot.Axes[plot.CurrentX] : plot.Axes[plot.CurrentY];
    // Runs before input is handled, so a fit in this frame sees the value as the caller passed it,
    // not as dragged below.
    if (!(flags & ImPlotDragToolFlags_NoFit) && a.FitThisFrame)
        a.ExtendFit(*value);
    // The seed differs for the two directions, so DragLineX(0, ...) and DragLineY(0, ...) in one
    // plot get separate IDs and are not grabbed together.
    const ImGuiID id = ImHashData(&n_id, sizeof(n_id), plot.ID + (vertical_line ? 0x4c58u : 0x4c59u));
    const ImRect& pr = plot.PlotRect;
    // Taken before any drag is applied; the grab area and the Delayed drawing both depend on this
    // older position.
    const float pos = a.PlotToPixels(*value);
    // Half-width of the grab area. A thickness of 1 gives max(4, 2.5) = 4 pixels on each side, a
    // thickness of 8 gives max(4, 6) = 6, so thin lines can still be caught.
    const float grab = ImMax(4.0f, thickness * 0.5f + 2.0f);
    const ImRect rect = vertical_line ? ImRect(pos - grab, pr.Min.y, pos + grab, pr.Max.y)
                                      : ImRect(pr.Min.x, pos - grab, pr.Max.x, pos + grab);
    bool hovered = false, held = false, clicked = false, modified = false;
    // With NoInputs, or when ItemAdd reports the item as clipped, the block is skipped: the line
    // is still drawn and all three states stay false.
    if (!(flags & ImPlotDragToolFlags_NoInputs) && ImGui::ItemAdd(rect, id)) {
        // PressedOnClick makes `clicked` true on the mouse press rather than on its release.
        clicked = ImGui::ButtonBehavior(rect, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
        // `held` counts as well, because a fast drag can carry the mouse off the grab area while
        // the line is still being moved.
        if (hovered || held) {
            plot.ToolHovered = true;
            if (!(flags & ImPlotDragToolFlags_NoCursors))
                ImGui::SetMouseCursor(vertical_line ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        }
        if (held) {
            const ImVec2 d = ImGui::GetIO().MouseDelta;
            const float dp = vertical_line ? d.x : d.y;
            // The movement is added to the value instead of placing the line under the mouse, so
            // grabbing it off-centre causes no jump. With a ScaleToPixel of 50, 10 pixels add 0.2;
            // with -50 they subtract 0.2.
            if (dp != 0) {
                *value += (double)dp / a.ScaleToPixel;
                modified = true;
            }
        }
    }
    // Delayed: this frame still draws where the line was before the drag moved it.
    const float draw = (flags & ImPlotDragToolFlags_Delayed) ? pos : a.PlotToPixels(*value);
    const ImU32 c = ImGui::ColorConvertFloat4ToU32(IsColorAuto(col) ? ImGui::GetStyleColorVec4(ImGuiCol_Text) : col);
    // Only the drawn width doubles; the grab area was computed from the plain thickness and does
    // not grow with it.
    const float w = (hovered || held) ? thickness * 2 : thickness;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (vertical_line)
        dl->AddLine(ImVec2(draw, pr.Min.y), ImVec2(draw, pr.Max.y), c, w);
    else
        dl->AddLine(ImVec2(pr.Min.x, draw), ImVec2(pr.Max.x, draw), c, w);
    // Each output pointer may be null. Those given are written on every call, so the caller needs
    // no reset between frames.
    if (out_clicked)
        *out_clicked = clicked;
    if (out_hovered)
        *out_hovered = hovered;
    if (out_held)
        *out_held = held;
    return modified;
}

// Queues the annotation in the plot instead of drawing it. The position is turned into pixels here
// with the axes current at this moment, so a later SetAxis does not move it.
void AddAnnotation(ImPlotPlot& plot, double x, double y, const ImVec4& col, const ImVec2& off, bool clamp,
                   std::string text)
{
    ImPlotAnnotation an;
    an.Pos = ImVec2(plot.Axes[plot.CurrentX].PlotToPixels(x), plot.Axes[plot.CurrentY].PlotToPixels(y));
    an.Offset = off;
    // The automatic colour is resolved first because the text colour is derived from the
    // background actually used.
    const ImVec4 bg = IsColorAuto(col) ? GetStyleColorVec4(ImPlotCol_InlayText) : col;
    an.ColorBg = ImGui::ColorConvertFloat4ToU32(bg);
    an.ColorFg = CalcTextColor(bg);
    an.Text = std::move(text);
    an.Clamp = clamp;
    plot.Annotations.push_back(std::move(an));
}

// Items are clipped to the plot area, but axes and an outside legend lie beyond it: test the mouse
// against the whole frame.
bool TargetOutsidePlotArea(const ImPlotPlot& plot, const ImRect& r, ImGuiID id)
{
    // `false` replaces the current clip rectangle instead of intersecting with it; an intersection
    // would keep the area cut down to the plot. The pop comes before the return, so the caller
    // never draws with the wider clip.
    ImGui::PushClipRect(plot.FrameRect.Min, plot.FrameRect.Max, false);
    const bool ok = ImGui::BeginDragDropTargetCustom(r, id);
    ImGui::PopClipRect();
    return ok;
}

// Shows a "No..." flag as a positive option: the box is ticked while the flag is clear. Checkbox
// returns true only when clicked, so a single XOR keeps flag and box in step.
bool CheckboxInverse(const char* label, ImPlotAxisFlags* flags, ImPlotAxisFlags flag)
{
    bool on = !(*flags & flag);
    if (!ImGui::Checkbox(label, &on))
        return false;
    *flags ^= flag;
    return true;
}

} // namespace

bool DragLineX(int id, double* x, const ImVec4& col, float thickness, ImPlotDragToolFlags flags, bool* out_clicked,
               bool* out_hovered, bool* held)
{
    return DragLine(id, x, col, thickness, flags, out_clicked, out_hovered, held, true);
}

bool DragLineY(int id, double* y, const ImVec4& col, float thickness, ImPlotDragToolFlags flags, bool* out_clicked,
               bool* out_hovered, bool* held)
{
    return DragLine(id, y, col, thickness, flags, out_clicked, out_hovered, held, false);
}

// The label shows y alone. For y = 2.75 it reads "3" with round set and "2.75" without.
void Annotation(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, bool round)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), round ? "%.0f" : "%g", y);
    AddAnnotation(Current(), x, y, col, pix_offset, clamp, buf);
}

void Annotation(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    AnnotationV(x, y, col, pix_offset, clamp, fmt, args);
    va_end(args);
}

// Formats in two passes: the first only measures, the second writes into a string of exactly that
// size. "v=%d" with 42 measures n = 4, and the second pass gets room for 5 so that the terminator
// fits.
void AnnotationV(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, const char* fmt,
                 va_list args)
{
    va_list copy;
    // Measuring uses up the argument list it is given, so it works on a copy and leaves `args` for
    // the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A failed format returns a negative n; the text is then empty, but the annotation is still
    // queued.
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), (size_t)n + 1, fmt, args);
    AddAnnotation(Current(), x, y, col, pix_offset, clamp, std::move(text));
}

// Changes the axis that later drag lines, annotations and IMPLOT_AUTO conversions use. Values
// below ImAxis_Y1 are X axes, the rest Y axes, and the other direction keeps its current axis.
void SetAxis(ImAxis axis)
{
    ImPlotPlot& plot = Current();
    IM_ASSERT_USER_ERROR(axis >= 0 && axis < ImAxis_COUNT, "SetAxis: axis out of range");
    if (axis < ImAxis_Y1)
        plot.CurrentX = axis;
    else
        plot.CurrentY = axis;
}

// SetAxis sorts each argument by its value, not by its position here; two axes of the same
// direction would leave the second one current and the other direction unchanged.
void SetAxes(ImAxis x_axis, ImAxis y_axis)
{
    SetAxis(x_axis);
    SetAxis(y_axis);
}

ImPlotPoint PixelsToPlot(const ImVec2& pix, ImAxis x_axis, ImAxis y_axis)
{
    return PixelsToPlot(pix.x, pix.y, x_axis, y_axis);
}

// Each coordinate is converted by its own axis, so an explicit axis for one can be combined with
// IMPLOT_AUTO for the other.
ImPlotPoint PixelsToPlot(float x, float y, ImAxis x_axis, ImAxis y_axis)
{
    ImPlotPlot& plot = Current();
    return ImPlotPoint(AxisOr(plot, x_axis, plot.CurrentX).PixelsToPlot(x),
                       AxisOr(plot, y_axis, plot.CurrentY).PixelsToPlot(y));
}

ImVec2 PlotToPixels(const ImPlotPoint& plt, ImAxis x_axis, ImAxis y_axis)
{
    return PlotToPixels(plt.x, plt.y, x_axis, y_axis);
}

ImVec2 PlotToPixels(double x, double y, ImAxis x_axis, ImAxis y_axis)
{
    ImPlotPlot& plot = Current();
    return ImVec2(AxisOr(plot, x_axis, plot.CurrentX).PlotToPixels(x),
                  AxisOr(plot, y_axis, plot.CurrentY).PlotToPixels(y));
}

ImVec2 GetPlotPos() { return Current().PlotRect.Min; }
ImVec2 GetPlotSize() { return Current().PlotRect.GetSize(); }

// Converts the mouse position wherever it is, without a hover test; use IsPlotHovered to learn
// whether the point lies in the plot.
ImPlotPoint GetPlotMousePos(ImAxis x_axis, ImAxis y_axis)
{
    return PixelsToPlot(ImGui::GetIO().MousePos, x_axis, y_axis);
}

ImPlotRect GetPlotLimits(ImAxis x_axis, ImAxis y_axis)
{
    ImPlotPlot& plot = Current();
    const ImPlotRange x = AxisOr(plot, x_axis, plot.CurrentX).Range;
    const ImPlotRange y = AxisOr(plot, y_axis, plot.CurrentY).Range;
    return ImPlotRect(x.Min, x.Max, y.Min, y.Max);
}

bool IsPlotHovered() { return Current().Hovered; }

// The axis must be given explicitly: it indexes the array directly, and IMPLOT_AUTO is not
// resolved here.
bool IsAxisHovered(ImAxis axis) { return Current().Axes[axis].Hovered; }

bool IsLegendEntryHovered(const char* label_id)
{
    // Called only for its check and SetupLock(); the plot it returns is not needed. An unknown
    // label then gives false.
    Current();
    const ImPlotItem* item = GetItem(label_id);
    return item && item->LegendHovered;
}

// The target is the plot area itself, so no wider clip is needed as it is for axes and legend.
// Call EndDragDropTarget only when this returns true.
bool BeginDragDropTargetPlot()
{
    ImPlotPlot& plot = Current();
    return ImGui::BeginDragDropTargetCustom(plot.PlotRect, plot.ID);
}

bool BeginDragDropTargetAxis(ImAxis axis)
{
    ImPlotPlot& plot = Current();
    const ImPlotAxis& a = plot.Axes[axis];
    // A disabled axis, or one without a hover area, has nothing to drop on.
    if (!a.Enabled || a.HoverRect.GetArea() <= 0)
        return false;
    return TargetOutsidePlotArea(plot, a.HoverRect, a.ID);
}

bool BeginDragDropTargetLegend()
{
    ImPlotPlot& plot = Current();
    const ImRect& r = plot.Items.Legend.Rect;
    if ((plot.Flags & ImPlotFlags_NoLegend) || r.GetArea() <= 0)
        return false;
    // Seeding with the plot's ID keeps this target apart from the legends of other plots and from
    // the plot area's own target, which uses plot.ID directly.
    return TargetOutsidePlotArea(plot, r, ImHashStr("##legend", 0, plot.ID));
}

void EndDragDropTarget() { ImGui::EndDragDropTarget(); }

// Makes a legend entry draggable; an unknown label gives false. Call EndDragDropSource only after
// a true result.
bool BeginDragDropSourceItem(const char* label_id, ImGuiDragDropFlags flags)
{
    Current();
    ImPlotItem* item = GetItem(label_id);
    if (!item)
        return false;
    const ImRect& r = item->LegendHoverRect;
    // An empty rectangle never counts as hovered. AllowWhenBlockedByActiveItem is needed because
    // the pressed mouse button may already have made an item active, which would otherwise make
    // the window report no hover just as a drag begins.
    const bool hovered = r.GetArea() > 0 && ImGui::IsMouseHoveringRect(r.Min, r.Max, false) &&
                         ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // The legend entry becomes Dear ImGui's last item: the drag source and a following context popup use it.
    ImGui::SetLastItemData(item->ID, ImGuiItemFlags_None,
                           hovered ? ImGuiItemStatusFlags_HoveredRect : ImGuiItemStatusFlags_None, r);
    return ImGui::BeginDragDropSource(flags);
}

void EndDragDropSource() { ImGui::EndDragDropSource(); }

// Edits the axis in place. equal_axis is the axis to keep at the same aspect, or null when the two
// scales are independent.
void ShowAxisContextMenu(ImPlotAxis& axis, ImPlotAxis* equal_axis, bool time_allowed)
{
    IM_UNUSED(time_allowed); // this layer has no calendar time scale: X values are plain seconds
    ImGui::PushItemWidth(75);
    const bool always_locked = axis.IsRangeLocked() || axis.IsAutoFitting();
    // One percent of the range per pixel dragged: a range of 50 moves by 0.5. The fallback of 0.01
    // keeps the fields usable when the range has no size.
    const double speed = axis.Range.Size() > 0 ? axis.Range.Size() * 0.01 : 0.01;

    ImGui::BeginDisabled(always_locked);
    ImGui::CheckboxFlags("##LockMin", &axis.Flags, ImPlotAxisFlags_LockMin);
    ImGui::EndDisabled();
    ImGui::SameLine();
    // The lock box above may have changed the flag in this same frame, so the lock is asked for
    // again here.
    ImGui::BeginDisabled(axis.IsLockedMin() || always_locked);
    // The drag works on a copy, with the current maximum as its upper bound, and the axis changes
    // only through SetMin.
    double lo = axis.Range.Min;
    if (ImGui::DragScalar("Min", ImGuiDataType_Double, &lo, (float)speed, nullptr, &axis.Range.Max)) {
        axis.SetMin(lo, true);
        // Changing one end changes this axis's aspect, so the paired axis has to follow at once to
        // keep the scales equal.
        if (equal_axis)
            equal_axis->SetAspect(axis.GetAspect());
    }
    ImGui::EndDisabled();

    ImGui::BeginDisabled(always_locked);
    ImGui::CheckboxFlags("##LockMax", &axis.Flags, ImPlotAxisFlags_LockMax);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(axis.IsLockedMax() || always_locked);
    // Read after the Min field, so an edit made there in this frame already counts for the lower
    // bound.
    double hi = axis.Range.Max;
    if (ImGui::DragScalar("Max", ImGuiDataType_Double, &hi, (float)speed, &axis.Range.Min, nullptr)) {
        axis.SetMax(hi, true);
        if (equal_axis)
            equal_axis->SetAspect(axis.GetAspect());
    }
    ImGui::EndDisabled();
    ImGui::PopItemWidth();

    ImGui::Separator();
    ImGui::CheckboxFlags("Invert", &axis.Flags, ImPlotAxisFlags_Invert);
    ImGui::CheckboxFlags("Auto-Fit", &axis.Flags, ImPlotAxisFlags_AutoFit);
    ImGui::CheckboxFlags("Range Fit", &axis.Flags, ImPlotAxisFlags_RangeFit);
    ImGui::CheckboxFlags("Pan Stretch", &axis.Flags, ImPlotAxisFlags_PanStretch);
    ImGui::CheckboxFlags("Opposite", &axis.Flags, ImPlotAxisFlags_Opposite);
    ImGui::Separator();
    ImGui::BeginDisabled(axis.Label.empty());
    CheckboxInverse("Label", &axis.Flags, ImPlotAxisFlags_NoLabel);
    ImGui::EndDisabled();
    CheckboxInverse("Grid Lines", &axis.Flags, ImPlotAxisFlags_NoGridLines);
    CheckboxInverse("Tick Marks", &axis.Flags, ImPlotAxisFlags_NoTickMarks);
    CheckboxInverse("Tick Labels", &axis.Flags, ImPlotAxisFlags_NoTickLabels);
}

// Returns whether "Show" was clicked. `visible` is only a copy, so the caller has to flip its own
// flag; the other options are written straight into the legend.
bool ShowLegendContextMenu(ImPlotLegend& legend, bool visible)
{
    bool toggled = ImGui::Checkbox("Show", &visible);
    ImGui::CheckboxFlags("Outside", &legend.Flags, ImPlotLegendFlags_Outside);
    ImGui::CheckboxFlags("Horizontal", &legend.Flags, ImPlotLegendFlags_Horizontal);
    ImGui::CheckboxFlags("Sort", &legend.Flags, ImPlotLegendFlags_Sort);
    // Location as a 3 x 3 compass of buttons.
    static const ImPlotLocation grid[9] = {ImPlotLocation_NorthWest, ImPlotLocation_North,  ImPlotLocation_NorthEast,
                                           ImPlotLocation_West,      ImPlotLocation_Center, ImPlotLocation_East,
                                           ImPlotLocation_SouthWest, ImPlotLocation_South,  ImPlotLocation_SouthEast};
    const float s = ImGui::GetFrameHeight();
    for (int i = 0; i < 9; ++i) {
        // Cells 0, 3 and 6 start a new row, the others continue it: i = 5 lands in the second row,
        // third column, which is East.
        if (i % 3)
            ImGui::SameLine(0, 2);
        // All nine buttons share the label "##loc"; the pushed index gives each its own ID.
        ImGui::PushID(i);
        // Remembered before the button runs, because a click changes legend.Location. Testing
        // again afterwards would pop a colour that was never pushed.
        const bool current = legend.Location == grid[i];
        if (current)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::Button("##loc", ImVec2(s * 1.5f, s)))
            legend.Location = grid[i];
        if (current)
            ImGui::PopStyleColor();
        ImGui::PopID();
    }
    return toggled;
}

void ShowPlotContextMenu(ImPlotPlot& plot)
{
    const bool equal = (plot.Flags & ImPlotFlags_Equal) != 0;
    char buf[16];
    for (int i = 0; i < ImAxis_COUNT; ++i) {
        ImPlotAxis& a = plot.Axes[i];
        // Skipped axes leave no gap in meaning: names are numbered by axis slot, not by menu
        // position.
        if (!a.Enabled || !a.HasMenus())
            continue;
        const bool y = a.Vertical;
        // Number within its own direction: the axis after ImAxis_Y1 gives k = 1 and is called
        // "Y-Axis 2".
        const int k = y ? i - ImAxis_Y1 : i;
        std::snprintf(buf, sizeof(buf), y ? "Y-Axis %d" : "X-Axis %d", k + 1);
        // An axis's own label wins; without one, the first of its direction goes unnumbered and
        // the others take the numbered name from buf.
        const char* name = a.HasLabel() ? a.Label.c_str() : k == 0 ? (y ? "Y-Axis" : "X-Axis") : buf;
        // Two axes may carry the same label, so the index keeps their menus apart.
        ImGui::PushID(i);
        if (ImGui::BeginMenu(name)) {
            // The paired axis is passed only while Equal is on; otherwise editing one range must
            // leave the other alone.
            ShowAxisContextMenu(a, equal ? a.OrthoAxis : nullptr, false);
            ImGui::EndMenu();
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    // Without current items the menu is offered. BeginMenu stands last so that it opens only when
    // allowed, and each true result reaches the EndMenu below.
    if (!(GImPlot->CurrentItems && (GImPlot->CurrentItems->Legend.Flags & ImPlotLegendFlags_NoMenus)) &&
        ImGui::BeginMenu("Legend")) {
        if (ShowLegendContextMenu(plot.Items.Legend, !(plot.Flags & ImPlotFlags_NoLegend)))
            plot.Flags ^= ImPlotFlags_NoLegend;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Settings")) {
        // MenuItem gets the state by value and only reports the click, so each entry flips its
        // flag itself. Options stored as "No..." flags pass the inverted state for the tick.
        if (ImGui::MenuItem("Equal", nullptr, equal))
            plot.Flags ^= ImPlotFlags_Equal;
        if (ImGui::MenuItem("Box Select", nullptr, !(plot.Flags & ImPlotFlags_NoBoxSelect)))
            plot.Flags ^= ImPlotFlags_NoBoxSelect;
        // Kept in a variable so that the pushes and the pops below follow the same decision; a
        // plot without title text shows the entry dimmed to a quarter of the alpha and inactive.
        const bool no_title = plot.Title.empty();
        if (no_title) {
            ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
            ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.25f);
        }
        if (ImGui::MenuItem("Title", nullptr, plot.HasTitle()))
            plot.Flags ^= ImPlotFlags_NoTitle;
        if (no_title) {
            ImGui::PopStyleVar();
            ImGui::PopItemFlag();
        }
        if (ImGui::MenuItem("Mouse Position", nullptr, !(plot.Flags & ImPlotFlags_NoMouseText)))
            plot.Flags ^= ImPlotFlags_NoMouseText;
        if (ImGui::MenuItem("Crosshairs", nullptr, (plot.Flags & ImPlotFlags_Crosshairs) != 0))
            plot.Flags ^= ImPlotFlags_Crosshairs;
        ImGui::EndMenu();
    }
}

// Both flags are negative, so an entry is ticked while its flag is clear, and a click flips it.
void ShowSubplotsContextMenu(ImPlotSubplot& subplot)
{
    if (ImGui::MenuItem("Legend", nullptr, !(subplot.Flags & ImPlotSubplotFlags_NoLegend)))
        subplot.Flags ^= ImPlotSubplotFlags_NoLegend;
    if (ImGui::MenuItem("Title", nullptr, !(subplot.Flags & ImPlotSubplotFlags_NoTitle)))
        subplot.Flags ^= ImPlotSubplotFlags_NoTitle;
}

} // namespace ImPlot
