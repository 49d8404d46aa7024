// Plotting layer on top of Dear ImGui: one immediate-mode API, state kept in one context.
//
// The names, signatures and numeric values of flags and enums follow the plotting API the widgets were
// written against, because workspaces store some of these numbers (axis flags, legend locations, axes).
// Everything a widget does is: BeginPlot, Setup* calls, items (PlotLine/PlotScatter/PlotBars, drag lines,
// annotations), queries, EndPlot. Items are read through getters, so any data layout plots without a copy.
#pragma once

#include <imgui.h>

#define IMPLOT_AUTO -1
#define IMPLOT_AUTO_COL ImVec4(0, 0, 0, -1)

struct ImPlotContext;

typedef int ImAxis;
typedef int ImPlotFlags;
typedef int ImPlotAxisFlags;
typedef int ImPlotSubplotFlags;
typedef int ImPlotLegendFlags;
typedef int ImPlotDragToolFlags;
typedef int ImPlotItemFlags;
typedef int ImPlotLineFlags;
typedef int ImPlotScatterFlags;
typedef int ImPlotBarsFlags;
typedef int ImPlotCond;
typedef int ImPlotCol;
typedef int ImPlotStyleVar;
typedef int ImPlotMarker;
typedef int ImPlotLocation;

enum ImAxis_ { ImAxis_X1 = 0, ImAxis_X2, ImAxis_X3, ImAxis_Y1, ImAxis_Y2, ImAxis_Y3, ImAxis_COUNT };

enum ImPlotFlags_ {
    ImPlotFlags_None = 0,
    ImPlotFlags_NoTitle = 1 << 0,
    ImPlotFlags_NoLegend = 1 << 1,
    ImPlotFlags_NoMouseText = 1 << 2,
    ImPlotFlags_NoInputs = 1 << 3,
    ImPlotFlags_NoMenus = 1 << 4,
    ImPlotFlags_NoBoxSelect = 1 << 5,
    ImPlotFlags_NoFrame = 1 << 6,
    ImPlotFlags_Equal = 1 << 7,
    ImPlotFlags_Crosshairs = 1 << 8,
    ImPlotFlags_CanvasOnly = ImPlotFlags_NoTitle | ImPlotFlags_NoLegend | ImPlotFlags_NoMenus |
                             ImPlotFlags_NoBoxSelect | ImPlotFlags_NoMouseText
};

// Stored in workspaces: the values must not change.
enum ImPlotAxisFlags_ {
    ImPlotAxisFlags_None = 0,
    ImPlotAxisFlags_NoLabel = 1 << 0,
    ImPlotAxisFlags_NoGridLines = 1 << 1,
    ImPlotAxisFlags_NoTickMarks = 1 << 2,
    ImPlotAxisFlags_NoTickLabels = 1 << 3,
    ImPlotAxisFlags_NoInitialFit = 1 << 4,
    ImPlotAxisFlags_NoMenus = 1 << 5,
    ImPlotAxisFlags_NoSideSwitch = 1 << 6,
    ImPlotAxisFlags_NoHighlight = 1 << 7,
    ImPlotAxisFlags_Opposite = 1 << 8,
    ImPlotAxisFlags_Foreground = 1 << 9,
    ImPlotAxisFlags_Invert = 1 << 10,
    ImPlotAxisFlags_AutoFit = 1 << 11,
    ImPlotAxisFlags_RangeFit = 1 << 12,
    ImPlotAxisFlags_PanStretch = 1 << 13,
    ImPlotAxisFlags_LockMin = 1 << 14,
    ImPlotAxisFlags_LockMax = 1 << 15,
    ImPlotAxisFlags_Lock = ImPlotAxisFlags_LockMin | ImPlotAxisFlags_LockMax,
    ImPlotAxisFlags_NoDecorations = ImPlotAxisFlags_NoLabel | ImPlotAxisFlags_NoGridLines |
                                    ImPlotAxisFlags_NoTickMarks | ImPlotAxisFlags_NoTickLabels,
    ImPlotAxisFlags_AuxDefault = ImPlotAxisFlags_NoGridLines | ImPlotAxisFlags_Opposite
};

enum ImPlotSubplotFlags_ {
    ImPlotSubplotFlags_None = 0,
    ImPlotSubplotFlags_NoTitle = 1 << 0,
    ImPlotSubplotFlags_NoLegend = 1 << 1,
    ImPlotSubplotFlags_NoMenus = 1 << 2
};

// Stored in workspaces: the values must not change.
enum ImPlotLegendFlags_ {
    ImPlotLegendFlags_None = 0,
    ImPlotLegendFlags_NoButtons = 1 << 0,
    ImPlotLegendFlags_NoHighlightItem = 1 << 1,
    ImPlotLegendFlags_NoHighlightAxis = 1 << 2,
    ImPlotLegendFlags_NoMenus = 1 << 3,
    ImPlotLegendFlags_Outside = 1 << 4,
    ImPlotLegendFlags_Horizontal = 1 << 5,
    ImPlotLegendFlags_Sort = 1 << 6
};

enum ImPlotDragToolFlags_ {
    ImPlotDragToolFlags_None = 0,
    ImPlotDragToolFlags_NoCursors = 1 << 0,
    ImPlotDragToolFlags_NoFit = 1 << 1,
    ImPlotDragToolFlags_NoInputs = 1 << 2,
    ImPlotDragToolFlags_Delayed = 1 << 3
};

enum ImPlotItemFlags_ { ImPlotItemFlags_None = 0, ImPlotItemFlags_NoLegend = 1 << 0, ImPlotItemFlags_NoFit = 1 << 1 };

enum ImPlotLineFlags_ {
    ImPlotLineFlags_None = 0,
    ImPlotLineFlags_SkipNaN = 1 << 12 // join over NaN samples instead of breaking the line there
};

enum ImPlotScatterFlags_ { ImPlotScatterFlags_None = 0 };

enum ImPlotBarsFlags_ { ImPlotBarsFlags_None = 0 };

enum ImPlotCond_ {
    ImPlotCond_None = ImGuiCond_None,
    ImPlotCond_Always = ImGuiCond_Always,
    ImPlotCond_Once = ImGuiCond_Once
};

enum ImPlotCol_ {
    ImPlotCol_Line = 0,
    ImPlotCol_Fill,
    ImPlotCol_MarkerOutline,
    ImPlotCol_MarkerFill,
    ImPlotCol_ErrorBar,
    ImPlotCol_FrameBg,
    ImPlotCol_PlotBg,
    ImPlotCol_PlotBorder,
    ImPlotCol_LegendBg,
    ImPlotCol_LegendBorder,
    ImPlotCol_LegendText,
    ImPlotCol_TitleText,
    ImPlotCol_InlayText,
    ImPlotCol_AxisText,
    ImPlotCol_AxisGrid,
    ImPlotCol_AxisTick,
    ImPlotCol_AxisBg,
    ImPlotCol_AxisBgHovered,
    ImPlotCol_AxisBgActive,
    ImPlotCol_Selection,
    ImPlotCol_Crosshairs,
    ImPlotCol_COUNT
};

enum ImPlotStyleVar_ {
    ImPlotStyleVar_LineWeight = 0,     // float
    ImPlotStyleVar_Marker,             // int
    ImPlotStyleVar_MarkerSize,         // float
    ImPlotStyleVar_MarkerWeight,       // float
    ImPlotStyleVar_FillAlpha,          // float
    ImPlotStyleVar_PlotBorderSize,     // float
    ImPlotStyleVar_MajorTickLen,       // ImVec2
    ImPlotStyleVar_MajorGridSize,      // ImVec2
    ImPlotStyleVar_PlotPadding,        // ImVec2
    ImPlotStyleVar_LabelPadding,       // ImVec2
    ImPlotStyleVar_LegendPadding,      // ImVec2
    ImPlotStyleVar_LegendInnerPadding, // ImVec2
    ImPlotStyleVar_LegendSpacing,      // ImVec2
    ImPlotStyleVar_MousePosPadding,    // ImVec2
    ImPlotStyleVar_AnnotationPadding,  // ImVec2
    ImPlotStyleVar_FitPadding,         // ImVec2
    ImPlotStyleVar_PlotDefaultSize,    // ImVec2
    ImPlotStyleVar_PlotMinSize,        // ImVec2
    ImPlotStyleVar_COUNT
};

enum ImPlotMarker_ {
    ImPlotMarker_None = -1,
    ImPlotMarker_Circle = 0,
    ImPlotMarker_Square,
    ImPlotMarker_Diamond,
    ImPlotMarker_Up,
    ImPlotMarker_Down,
    ImPlotMarker_Left,
    ImPlotMarker_Right,
    ImPlotMarker_Cross,
    ImPlotMarker_Plus,
    ImPlotMarker_Asterisk,
    ImPlotMarker_COUNT
};

// Stored in workspaces: the values must not change.
enum ImPlotLocation_ {
    ImPlotLocation_Center = 0,
    ImPlotLocation_North = 1 << 0,
    ImPlotLocation_South = 1 << 1,
    ImPlotLocation_West = 1 << 2,
    ImPlotLocation_East = 1 << 3,
    ImPlotLocation_NorthWest = ImPlotLocation_North | ImPlotLocation_West,
    ImPlotLocation_NorthEast = ImPlotLocation_North | ImPlotLocation_East,
    ImPlotLocation_SouthWest = ImPlotLocation_South | ImPlotLocation_West,
    ImPlotLocation_SouthEast = ImPlotLocation_South | ImPlotLocation_East
};

struct ImPlotPoint {
    double x, y;
    constexpr ImPlotPoint() : x(0.0), y(0.0) {}
    constexpr ImPlotPoint(double _x, double _y) : x(_x), y(_y) {}
    constexpr ImPlotPoint(const ImVec2& p) : x((double)p.x), y((double)p.y) {}
    double& operator[](size_t idx) { return idx == 0 ? x : y; }
    double operator[](size_t idx) const { return idx == 0 ? x : y; }
};

struct ImPlotRange {
    double Min, Max;
    constexpr ImPlotRange() : Min(0.0), Max(0.0) {}
    constexpr ImPlotRange(double _min, double _max) : Min(_min), Max(_max) {}
    bool Contains(double value) const { return value >= Min && value <= Max; }
    double Size() const { return Max - Min; }
    double Clamp(double value) const { return value < Min ? Min : value > Max ? Max : value; }
};

struct ImPlotRect {
    ImPlotRange X, Y;
    constexpr ImPlotRect() {}
    constexpr ImPlotRect(double x_min, double x_max, double y_min, double y_max) : X(x_min, x_max), Y(y_min, y_max) {}
    bool Contains(const ImPlotPoint& p) const { return X.Contains(p.x) && Y.Contains(p.y); }
    bool Contains(double x, double y) const { return X.Contains(x) && Y.Contains(y); }
    ImPlotPoint Size() const { return ImPlotPoint(X.Size(), Y.Size()); }
    ImPlotPoint Min() const { return ImPlotPoint(X.Min, Y.Min); }
    ImPlotPoint Max() const { return ImPlotPoint(X.Max, Y.Max); }
};

struct ImPlotStyle {
    float LineWeight;   // item line thickness in pixels
    int Marker;         // default marker of lines (ImPlotMarker_None: no markers)
    float MarkerSize;   // marker radius in pixels
    float MarkerWeight; // marker outline thickness in pixels
    float FillAlpha;    // alpha multiplier of fills (bars, marker faces)
    float PlotBorderSize;
    ImVec2 MajorTickLen;       // tick length of X and Y axes
    ImVec2 MajorGridSize;      // grid line thickness of X and Y axes
    ImVec2 PlotPadding;        // frame edge to canvas
    ImVec2 LabelPadding;       // between axis labels, tick labels and plot edge
    ImVec2 LegendPadding;      // legend box to plot edge
    ImVec2 LegendInnerPadding; // legend box to its entries
    ImVec2 LegendSpacing;      // between legend entries
    ImVec2 MousePosPadding;    // mouse position text to plot edge
    ImVec2 AnnotationPadding;  // annotation text to its box
    ImVec2 FitPadding;         // share of the data span left free on each side after a fit
    ImVec2 PlotDefaultSize;    // size for a 0 component of BeginPlot's size
    ImVec2 PlotMinSize;
    ImVec4 Colors[ImPlotCol_COUNT]; // IMPLOT_AUTO_COL: derived from Dear ImGui's style or the item colour
    ImPlotStyle();
};

// Reads sample idx of a data set; user_data is what the caller passed to the plot call.
typedef ImPlotPoint (*ImPlotGetter)(int idx, void* user_data);

namespace ImPlot {

// Context ---------------------------------------------------------------------------------------------
ImPlotContext* CreateContext();
void DestroyContext(ImPlotContext* ctx = nullptr);
ImPlotContext* GetCurrentContext();
void SetCurrentContext(ImPlotContext* ctx);

// Plot ------------------------------------------------------------------------------------------------
// title_id: the text before "##" is shown as title; size: 0 takes the style's default, negative fills the
// available space less |size|. Returns false when the plot is not visible; then EndPlot must not be called.
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), ImPlotFlags flags = 0);
void EndPlot();

// Set-up, between BeginPlot and the first item or query of the frame.
void SetupAxis(ImAxis axis, const char* label = nullptr, ImPlotAxisFlags flags = 0);
void SetupAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond = ImPlotCond_Once);
// The axis reads *link_min and *link_max now and writes its range back at EndPlot.
void SetupAxisLinks(ImAxis axis, double* link_min, double* link_max);
void SetupAxisLimitsConstraints(ImAxis axis, double v_min, double v_max);
void SetupAxisZoomConstraints(ImAxis axis, double z_min, double z_max);
void SetupAxes(const char* x_label, const char* y_label, ImPlotAxisFlags x_flags = 0, ImPlotAxisFlags y_flags = 0);
void SetupAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond = ImPlotCond_Once);
void SetupLegend(ImPlotLocation location, ImPlotLegendFlags flags = 0);
void SetupFinish();

// Before BeginPlot: applied to the next plot.
void SetNextAxisLimits(ImAxis axis, double v_min, double v_max, ImPlotCond cond = ImPlotCond_Once);
void SetNextAxisLinks(ImAxis axis, double* link_min, double* link_max);
void SetNextAxisToFit(ImAxis axis);
void SetNextAxesLimits(double x_min, double x_max, double y_min, double y_max, ImPlotCond cond = ImPlotCond_Once);
void SetNextAxesToFit();

// Smallest and largest width (max - min) that a mouse-wheel zoom may leave on the axis of the current plot.
// Lasts for the current frame of the plot; set it before the first item or query so input sees it.
void SetAxisLimitsConstraints(int axis, double minWidth, double maxWidth);

// Items -----------------------------------------------------------------------------------------------
// Array forms read element (offset + i) % count, stride bytes apart. T: ImS8..ImU64, float, double.
template <typename T>
void PlotLine(const char* label_id, const T* values, int count, double xscale = 1, double xstart = 0,
              ImPlotLineFlags flags = 0, int offset = 0, int stride = sizeof(T));
template <typename T>
void PlotLine(const char* label_id, const T* xs, const T* ys, int count, ImPlotLineFlags flags = 0, int offset = 0,
              int stride = sizeof(T));
void PlotLineG(const char* label_id, ImPlotGetter getter, void* data, int count, ImPlotLineFlags flags = 0);

template <typename T>
void PlotScatter(const char* label_id, const T* values, int count, double xscale = 1, double xstart = 0,
                 ImPlotScatterFlags flags = 0, int offset = 0, int stride = sizeof(T));
template <typename T>
void PlotScatter(const char* label_id, const T* xs, const T* ys, int count, ImPlotScatterFlags flags = 0,
                 int offset = 0, int stride = sizeof(T));
void PlotScatterG(const char* label_id, ImPlotGetter getter, void* data, int count, ImPlotScatterFlags flags = 0);

// Bar i stands at x = shift + i (values form) or xs[i], bar_size wide, from 0 to its value.
template <typename T>
void PlotBars(const char* label_id, const T* values, int count, double bar_size = 0.67, double shift = 0,
              ImPlotBarsFlags flags = 0, int offset = 0, int stride = sizeof(T));
template <typename T>
void PlotBars(const char* label_id, const T* xs, const T* ys, int count, double bar_size, ImPlotBarsFlags flags = 0,
              int offset = 0, int stride = sizeof(T));

// Tools -----------------------------------------------------------------------------------------------
bool DragLineX(int id, double* x, const ImVec4& col, float thickness = 1, ImPlotDragToolFlags flags = 0,
               bool* out_clicked = nullptr, bool* out_hovered = nullptr, bool* held = nullptr);
bool DragLineY(int id, double* y, const ImVec4& col, float thickness = 1, ImPlotDragToolFlags flags = 0,
               bool* out_clicked = nullptr, bool* out_hovered = nullptr, bool* held = nullptr);
// A text box at (x, y) moved by pix_offset pixels; clamp keeps it inside the plot area.
void Annotation(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, bool round = false);
void Annotation(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, const char* fmt, ...)
    IM_FMTARGS(6);
void AnnotationV(double x, double y, const ImVec4& col, const ImVec2& pix_offset, bool clamp, const char* fmt,
                 va_list args) IM_FMTLIST(6);

// Queries and conversions (inside a plot) --------------------------------------------------------------
void SetAxis(ImAxis axis);
void SetAxes(ImAxis x_axis, ImAxis y_axis);
ImPlotPoint PixelsToPlot(const ImVec2& pix, ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
ImPlotPoint PixelsToPlot(float x, float y, ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
ImVec2 PlotToPixels(const ImPlotPoint& plt, ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
ImVec2 PlotToPixels(double x, double y, ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
ImVec2 GetPlotPos();
ImVec2 GetPlotSize();
ImPlotPoint GetPlotMousePos(ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
ImPlotRect GetPlotLimits(ImAxis x_axis = IMPLOT_AUTO, ImAxis y_axis = IMPLOT_AUTO);
bool IsPlotHovered();
bool IsAxisHovered(ImAxis axis);
bool IsLegendEntryHovered(const char* label_id);

// Drag and drop ----------------------------------------------------------------------------------------
bool BeginDragDropTargetPlot();
bool BeginDragDropTargetAxis(ImAxis axis);
bool BeginDragDropTargetLegend();
void EndDragDropTarget();
// The legend entry of the item is the source. Also makes the entry Dear ImGui's last item, so that
// ImGui::BeginPopupContextItem and ImGui::IsItemHovered right after apply to the legend entry.
bool BeginDragDropSourceItem(const char* label_id, ImGuiDragDropFlags flags = 0);
void EndDragDropSource();

// Style -----------------------------------------------------------------------------------------------
ImPlotStyle& GetStyle();
ImVec4 GetStyleColorVec4(ImPlotCol idx);
ImU32 GetStyleColorU32(ImPlotCol idx);
void PushStyleColor(ImPlotCol idx, ImU32 col);
void PushStyleColor(ImPlotCol idx, const ImVec4& col);
void PopStyleColor(int count = 1);
void PushStyleVar(ImPlotStyleVar idx, float val);
void PushStyleVar(ImPlotStyleVar idx, int val);
void PushStyleVar(ImPlotStyleVar idx, const ImVec2& val);
void PopStyleVar(int count = 1);
void SetNextLineStyle(const ImVec4& col = IMPLOT_AUTO_COL, float weight = IMPLOT_AUTO);
void SetNextFillStyle(const ImVec4& col = IMPLOT_AUTO_COL, float alpha_mod = IMPLOT_AUTO);
void SetNextMarkerStyle(ImPlotMarker marker = IMPLOT_AUTO, float size = IMPLOT_AUTO,
                        const ImVec4& fill = IMPLOT_AUTO_COL, float weight = IMPLOT_AUTO,
                        const ImVec4& outline = IMPLOT_AUTO_COL);
ImVec4 GetLastItemColor();
// The coloured square that legends show, as a Dear ImGui item at the cursor.
void ItemIcon(const ImVec4& col);
void ItemIcon(ImU32 col);

} // namespace ImPlot
