// Internal state of the plotting layer: the context, plots, axes, items and legends. Widgets use it to read
// and write a plot's state directly (flags, ranges, legend) and to show the plot's menus themselves.
// Include it before any Dear ImGui header: it turns on ImGui's vector operators, which must be set first.
#pragma once

#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS
#endif
#include "implot.h"

#include <imgui_internal.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct ImPlotContext;
extern ImPlotContext* GImPlot; // the current context

struct ImPlotTick {
    double Value;
    float PixelPos;
    ImVec2 LabelSize;
    int TextOffset; // into ImPlotAxis::TickText
};

struct ImPlotAxis {
    ImGuiID ID = 0;
    ImPlotAxisFlags Flags = ImPlotAxisFlags_None;
    ImPlotAxisFlags PreviousFlags = ImPlotAxisFlags_None;
    ImPlotRange Range = ImPlotRange(0, 1);
    ImPlotCond RangeCond = ImPlotCond_None;
    ImPlotRange FitExtents = ImPlotRange(INFINITY, -INFINITY);
    ImPlotAxis* OrthoAxis = nullptr;
    ImPlotRange ConstraintRange = ImPlotRange(-INFINITY, INFINITY);
    ImPlotRange ConstraintZoom = ImPlotRange(DBL_MIN, INFINITY);
    // Smallest and largest width a wheel zoom may leave; reset to unbounded at every BeginPlot.
    ImPlotRange ConstraintWidth = ImPlotRange(-INFINITY, INFINITY);
    double* LinkedMin = nullptr;
    double* LinkedMax = nullptr;
    float PixelMin = 0, PixelMax = 1; // screen position of Range.Min and Range.Max
    double ScaleToPixel = 1;
    ImRect HoverRect; // the axis band beside the plot area
    std::string Label;
    std::vector<ImPlotTick> Ticks;
    std::string TickText;
    float TickLabelExtent = 0; // widest (vertical) or tallest (horizontal) tick label
    double TickStep = 1;
    float BandOffset = 0; // distance of the axis band from the plot area's edge
    float BandSize = 0;
    bool Enabled = false;
    bool Vertical = false;
    bool FitThisFrame = false;
    bool HasRange = false;
    bool Hovered = false;
    bool Held = false;

    bool SetMin(double v, bool force = false);
    bool SetMax(double v, bool force = false);
    void SetRange(double v1, double v2);
    void SetRange(const ImPlotRange& r) { SetRange(r.Min, r.Max); }
    void SetAspect(double units_per_pixel);
    double GetAspect() const { return Range.Size() / PixelSize(); }
    float PixelSize() const { return ImAbs(PixelMax - PixelMin); }
    void Constrain();
    void UpdateTransformCache();
    float PlotToPixels(double v) const { return (float)(PixelMin + (v - Range.Min) * ScaleToPixel); }
    double PixelsToPlot(float pix) const { return Range.Min + ((double)pix - PixelMin) / ScaleToPixel; }
    void ExtendFit(double v)
    {
        if (!std::isfinite(v))
            return;
        if (v < FitExtents.Min)
            FitExtents.Min = v;
        if (v > FitExtents.Max)
            FitExtents.Max = v;
    }
    void ApplyFit(float padding);

    bool HasLabel() const { return !Label.empty() && !(Flags & ImPlotAxisFlags_NoLabel); }
    bool HasGridLines() const { return !(Flags & ImPlotAxisFlags_NoGridLines); }
    bool HasTickLabels() const { return !(Flags & ImPlotAxisFlags_NoTickLabels); }
    bool HasTickMarks() const { return !(Flags & ImPlotAxisFlags_NoTickMarks); }
    bool HasMenus() const { return !(Flags & ImPlotAxisFlags_NoMenus); }
    bool IsOpposite() const { return (Flags & ImPlotAxisFlags_Opposite) != 0; }
    bool IsInverted() const { return (Flags & ImPlotAxisFlags_Invert) != 0; }
    bool IsAutoFitting() const { return (Flags & ImPlotAxisFlags_AutoFit) != 0; }
    bool IsRangeLocked() const { return HasRange && RangeCond == ImPlotCond_Always; }
    bool IsLockedMin() const { return !Enabled || IsRangeLocked() || (Flags & ImPlotAxisFlags_LockMin); }
    bool IsLockedMax() const { return !Enabled || IsRangeLocked() || (Flags & ImPlotAxisFlags_LockMax); }
    bool IsLocked() const { return IsLockedMin() && IsLockedMax(); }
    bool CanInitFit() const { return !(Flags & ImPlotAxisFlags_NoInitialFit) && !HasRange && !LinkedMin && !LinkedMax; }
};

struct ImPlotItem {
    ImGuiID ID = 0;
    ImU32 Color = IM_COL32_WHITE;
    ImRect LegendHoverRect; // where the legend drew the entry last frame (empty when not drawn)
    std::string Label;      // shown text (before "##")
    bool Show = true;
    bool LegendHovered = false;
    bool SeenThisFrame = false;
};

struct ImPlotLegend {
    ImPlotLegendFlags Flags = ImPlotLegendFlags_None;
    ImPlotLegendFlags PreviousFlags = ImPlotLegendFlags_None;
    ImPlotLocation Location = ImPlotLocation_NorthWest;
    ImPlotLocation PreviousLocation = ImPlotLocation_NorthWest;
    std::vector<int> Indices; // items listed this frame, in submission order
    ImRect Rect;
    ImVec2 PreviousSize; // size drawn last frame, reserved when the legend is outside
    bool Hovered = false;
    bool Held = false;
    bool CanGoInside = true;
};

struct ImPlotItemGroup {
    ImGuiID ID = 0;
    ImPlotLegend Legend;
    std::deque<ImPlotItem> ItemPool;
    std::unordered_map<ImGuiID, int> ItemIndex;
    int ColormapIdx = 0;

    int GetItemCount() const { return (int)ItemPool.size(); }
    ImGuiID GetItemID(const char* label_id) const { return ImHashStr(label_id, 0, ID); }
    ImPlotItem* GetItem(ImGuiID id);
    ImPlotItem* GetItem(const char* label_id) { return GetItem(GetItemID(label_id)); }
    ImPlotItem* GetOrAddItem(ImGuiID id, bool* just_created = nullptr);
    ImPlotItem* GetItemByIndex(int i) { return &ItemPool[i]; }
    int GetItemIndex(const ImPlotItem* item) const;
    int GetLegendCount() const { return (int)Legend.Indices.size(); }
    ImPlotItem* GetLegendItem(int i) { return &ItemPool[Legend.Indices[i]]; }
    const char* GetLegendLabel(int i) { return GetLegendItem(i)->Label.c_str(); }
    void Reset()
    {
        ItemPool.clear();
        ItemIndex.clear();
        Legend.Indices.clear();
        ColormapIdx = 0;
    }
};

struct ImPlotAnnotation {
    ImVec2 Pos;
    ImVec2 Offset;
    ImU32 ColorBg;
    ImU32 ColorFg;
    std::string Text;
    bool Clamp;
};

struct ImPlotPlot {
    ImGuiID ID = 0;
    ImPlotFlags Flags = ImPlotFlags_None;
    ImPlotFlags PreviousFlags = ImPlotFlags_None;
    ImPlotAxis Axes[ImAxis_COUNT];
    ImPlotItemGroup Items;
    ImAxis CurrentX = ImAxis_X1;
    ImAxis CurrentY = ImAxis_Y1;
    ImRect FrameRect, CanvasRect, PlotRect, AxesRect, SelectRect;
    ImRect LegendRegion; // where the legend is placed (inside the plot area or the band outside)
    std::string Title;
    std::vector<ImPlotAnnotation> Annotations;
    ImVec2 SelectStart;
    bool Initialized = false;
    bool SetupLocked = false;
    bool FitThisFrame = false;
    bool Hovered = false;
    bool Held = false;
    bool Selecting = false;
    bool ContextLocked = false;
    bool ToolHovered = false;     // a drag tool was hovered this frame
    bool ToolHoveredPrev = false; // ... in the previous frame: the plot leaves the press to it
    ImGuiID HeldAxes = 0;         // bit i: axis i pans with the held mouse button
    bool OpenContextMenu = false; // built-in menus (plot without ImPlotFlags_NoMenus)
    int OpenAxisMenu = -1;
    ImVec2 MouseDownPos[2];

    ImPlotPlot();
    ImPlotAxis& XAxis(int i) { return Axes[ImAxis_X1 + i]; }
    ImPlotAxis& YAxis(int i) { return Axes[ImAxis_Y1 + i]; }
    int EnabledAxesX() const;
    int EnabledAxesY() const;
    bool HasTitle() const { return !Title.empty() && !(Flags & ImPlotFlags_NoTitle); }
    const char* GetTitle() const { return Title.c_str(); }
    const char* GetAxisLabel(const ImPlotAxis& axis) const { return axis.Label.c_str(); }
    bool IsInputLocked() const;
};

// Kept for the menus' interface; this layer has no subplots, so ImPlotContext::CurrentSubplot stays null.
struct ImPlotSubplot {
    ImGuiID ID = 0;
    ImPlotSubplotFlags Flags = ImPlotSubplotFlags_None;
    ImPlotItemGroup Items;
};

struct ImPlotNextPlotData {
    ImPlotCond RangeCond[ImAxis_COUNT];
    ImPlotRange Range[ImAxis_COUNT];
    bool HasRange[ImAxis_COUNT];
    bool Fit[ImAxis_COUNT];
    double* LinkedMin[ImAxis_COUNT];
    double* LinkedMax[ImAxis_COUNT];
    ImPlotNextPlotData() { Reset(); }
    void Reset();
};

struct ImPlotNextItemData {
    ImVec4 Colors[5]; // Line, Fill, MarkerOutline, MarkerFill, ErrorBar
    float LineWeight;
    ImPlotMarker Marker;
    float MarkerSize;
    float MarkerWeight;
    float FillAlpha;
    bool RenderLine, RenderFill, RenderMarkerLine, RenderMarkerFill;
    ImPlotNextItemData() { Reset(); }
    void Reset();
};

struct ImPlotStyleMod {
    ImPlotStyleVar VarIdx;
    float Backup[2];
};

struct ImPlotContext {
    std::unordered_map<ImGuiID, std::unique_ptr<ImPlotPlot>> Plots;
    ImPlotPlot* CurrentPlot = nullptr;
    ImPlotItemGroup* CurrentItems = nullptr;
    ImPlotItem* CurrentItem = nullptr;
    ImPlotItem* PreviousItem = nullptr;
    ImPlotSubplot* CurrentSubplot = nullptr;
    ImPlotStyle Style;
    std::vector<ImGuiColorMod> ColorModifiers;
    std::vector<ImPlotStyleMod> StyleModifiers;
    ImPlotNextPlotData NextPlotData;
    ImPlotNextItemData NextItemData;
    std::vector<ImU32> Colormap;
    // Scratch buffers reused by every line so that a frame allocates nothing once warm.
    std::vector<ImVec2> LineVerts;
    std::vector<int> LineBreaks;
};

// One pixel column of a decimated line as the decimator holds it until it is drawn, or a break of the
// line (a NaN sample) when Break is set.
struct ImPlotDecimatedColumn {
    bool Break = false;
    bool Pseudo = false;
    int Col = 0;
    double EdgeLo = 0, EdgeHi = -1;
    double FirstX = 0, FirstY = 0, LastX = 0, LastY = 0, MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    long long MinKey = 0, MaxKey = 0, FirstKey = 0, LastKey = 0;
};

// Per-pixel-column reduction of a polyline: the samples that fall into one pixel column are replaced by
// the first and the last of them and by their minimum and maximum, in sample order. A curve of any
// length draws with at most four vertices per column and keeps every peak. NaN samples break the line.
struct ImPlotLineDecimator {
    // Pixel transform: px = PixX0 + (x - X0) * SX, py = PixY0 + (y - Y0) * SY.
    double X0 = 0, SX = 1, PixX0 = 0;
    double Y0 = 0, SY = 1, PixY0 = 0;
    int ColFirst = 0, ColLast = 0; // visible columns; everything beyond goes to one column on each side
    bool SkipNaN = false;
    // Y extents of the samples (only of the visible columns when FitYInRangeOnly).
    bool FitY = false, FitYInRangeOnly = false;
    double FitYMin = INFINITY, FitYMax = -INFINITY;
    std::vector<ImVec2>* Verts = nullptr;
    std::vector<int>* Breaks = nullptr; // start index of each polyline in Verts
    // When set, finished columns and line breaks are appended here instead of being drawn: a stretch of
    // a long line reduced on its own thread, drawn later in order (see ImPlotLineDecimator::Replay).
    std::vector<ImPlotDecimatedColumn>* Record = nullptr;

    void Begin(std::vector<ImVec2>* verts, std::vector<int>* breaks);
    // Feeds samples [0, n) of src (src.Get(i, x, y)); call repeatedly for data in several runs.
    template <typename Src>
    void Feed(const Src& src, int n);
    void End() { Flush(); }

    // Column state (exposed for the hot loop)
    bool Open = false;
    bool Pseudo = false;
    int Col = 0;
    double EdgeLo = 0, EdgeHi = -1;
    double FirstX = 0, FirstY = 0, LastX = 0, LastY = 0, MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
    long long MinKey = 0, MaxKey = 0, FirstKey = 0, LastKey = 0, Base = 0;
    bool PenDown = false; // the next vertex continues the line from (PrevPx, PrevPy)
    bool Drawing = false; // the last vertex in Verts is (PrevPx, PrevPy)
    double PrevPx = 0, PrevPy = 0;

    void StartColumn(double x, double y, long long key);
    void Flush();
    void Emit(double x, double y);
    ImPlotDecimatedColumn Column() const;
    void SetColumn(const ImPlotDecimatedColumn& c);

    // What a recording decimator leaves of a stretch of samples: its finished columns and breaks, and
    // the column still open at its end (if Open).
    struct Stretch {
        std::vector<ImPlotDecimatedColumn> Events;
        bool Open = false;
        ImPlotDecimatedColumn Last;
    };
    // Draws the stretches of consecutive parts of one line, in order, as if their samples had been fed
    // here one after the other. False when that cannot be told for certain from the stretches (a column
    // that one stretch ends and the next begins with different edges); nothing is drawn then and the
    // caller feeds the samples instead.
    bool Replay(const std::vector<Stretch>& stretches);
};

template <typename Src>
void ImPlotLineDecimator::Feed(const Src& src, int n)
{
    int i = 0;
    double x, y;
    while (i < n) {
        if (Open) {
            // Hot loop: samples that stay in the current column only update its minimum and maximum.
            const double lo = EdgeLo, hi = EdgeHi;
            double mn = MinY, mx = MaxY;
            const int start = i;
            for (; i < n; ++i) {
                src.Get(i, x, y);
                if (!(x >= lo && x < hi) || y != y)
                    break;
                if (y < mn) {
                    mn = y;
                    MinX = x;
                    MinKey = Base + i;
                }
                if (y > mx) {
                    mx = y;
                    MaxX = x;
                    MaxKey = Base + i;
                }
            }
            MinY = mn;
            MaxY = mx;
            if (i > start) {
                src.Get(i - 1, LastX, LastY);
                LastKey = Base + i - 1;
            }
            if (i >= n)
                break;
        } else {
            src.Get(i, x, y);
        }
        if (x != x || y != y) {
            if (!SkipNaN) {
                Flush();
                PenDown = false;
                if (Record) {
                    ImPlotDecimatedColumn b;
                    b.Break = true;
                    Record->push_back(b);
                }
            }
        } else {
            Flush();
            StartColumn(x, y, Base + i);
        }
        ++i;
    }
    Base += n;
}

namespace ImPlot {

ImPlotPlot* GetCurrentPlot();
ImPlotPlot* GetPlot(const char* title);
ImPlotItem* GetItem(const char* label_id);
ImPlotItem* GetCurrentItem();
ImPlotItemGroup* GetCurrentItems();
void BustItemCache();
// Ends the set-up phase: lays out the plot, handles input and draws the background. The first item or
// query of a frame calls it.
void SetupLock();

// Menus that widgets show in their own popups.
void ShowAxisContextMenu(ImPlotAxis& axis, ImPlotAxis* equal_axis, bool time_allowed = false);
bool ShowLegendContextMenu(ImPlotLegend& legend, bool visible);
void ShowPlotContextMenu(ImPlotPlot& plot);
void ShowSubplotsContextMenu(ImPlotSubplot& subplot);

// Tick placement in 1-2-5 steps; labels with just the decimals the step needs.
double NiceTickStep(double span, int max_ticks);
void FormatTickLabel(double value, double step, char* buf, int size);

ImU32 NextColormapColorU32();
ImVec4 GetAutoColor(ImPlotCol idx);
bool IsColorAuto(const ImVec4& col);
bool IsColorAuto(ImPlotCol idx);
ImU32 CalcTextColor(const ImVec4& bg);

} // namespace ImPlot
