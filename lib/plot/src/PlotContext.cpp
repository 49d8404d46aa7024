// The plotting context: style, colour and variable stacks, next-item style, item lookup.
#include "implot_internal.h"

// Keeps the current-context pointer and the state reached through it. Pushing a style colour or
// variable saves the old value on a stack in the context and writes the new one into the live
// style, and popping restores them in reverse order. Colours left on automatic are resolved
// against the Dear ImGui theme when they are read. Items are found by hashed id within their
// plot's group. Functions that touch the style, plots or items dereference the pointer unchecked,
// so a context must be current first.
ImPlotContext* GImPlot = nullptr;

namespace {

// Automatic item colours, handed out in order of item creation per plot.
const ImU32 kColormap[] = {
    IM_COL32(31, 119, 180, 255),  IM_COL32(255, 127, 14, 255),  IM_COL32(44, 160, 44, 255),
    IM_COL32(214, 39, 40, 255),   IM_COL32(148, 103, 189, 255), IM_COL32(140, 86, 75, 255),
    IM_COL32(227, 119, 194, 255), IM_COL32(127, 127, 127, 255), IM_COL32(188, 189, 34, 255),
    IM_COL32(23, 190, 207, 255),
};

// Says where a style variable sits inside ImPlotStyle and how to access it, so that push and pop
// need no case per variable.
struct StyleVarInfo {
    int Count; // 1: float or int, 2: ImVec2
    // An int member must be accessed through an int pointer; going through float would misread its
    // bits.
    bool IsInt;
    size_t Offset;
};

// Indexed directly by ImPlotStyleVar, so the rows must follow the order of that enum. The
// assertion below checks the number of rows, not their order.
const StyleVarInfo kStyleVars[] = {
    {1, false, offsetof(ImPlotStyle, LineWeight)},        {1, true, offsetof(ImPlotStyle, Marker)},
    {1, false, offsetof(ImPlotStyle, MarkerSize)},        {1, false, offsetof(ImPlotStyle, MarkerWeight)},
    {1, false, offsetof(ImPlotStyle, FillAlpha)},         {1, false, offsetof(ImPlotStyle, PlotBorderSize)},
    {2, false, offsetof(ImPlotStyle, MajorTickLen)},      {2, false, offsetof(ImPlotStyle, MajorGridSize)},
    {2, false, offsetof(ImPlotStyle, PlotPadding)},       {2, false, offsetof(ImPlotStyle, LabelPadding)},
    {2, false, offsetof(ImPlotStyle, LegendPadding)},     {2, false, offsetof(ImPlotStyle, LegendInnerPadding)},
    {2, false, offsetof(ImPlotStyle, LegendSpacing)},     {2, false, offsetof(ImPlotStyle, MousePosPadding)},
    {2, false, offsetof(ImPlotStyle, AnnotationPadding)}, {2, false, offsetof(ImPlotStyle, FitPadding)},
    {2, false, offsetof(ImPlotStyle, PlotDefaultSize)},   {2, false, offsetof(ImPlotStyle, PlotMinSize)},
};
static_assert(sizeof(kStyleVars) / sizeof(kStyleVars[0]) == ImPlotStyleVar_COUNT, "one entry per style variable");

// The cast to a byte pointer makes the offset count in bytes. The index is not checked here;
// PushStyleVarImpl asserts its range before calling.
void* StyleVarPtr(ImPlotStyleVar idx) { return (unsigned char*)&GImPlot->Style + kStyleVars[idx].Offset; }

} // namespace

ImPlotStyle::ImPlotStyle()
{
    LineWeight = 1;
    Marker = ImPlotMarker_None;
    MarkerSize = 4;
    MarkerWeight = 1;
    FillAlpha = 1;
    PlotBorderSize = 1;
    MajorTickLen = ImVec2(10, 10);
    MajorGridSize = ImVec2(1, 1);
    PlotPadding = ImVec2(10, 10);
    LabelPadding = ImVec2(5, 5);
    LegendPadding = ImVec2(10, 10);
    LegendInnerPadding = ImVec2(5, 5);
    LegendSpacing = ImVec2(5, 0);
    MousePosPadding = ImVec2(10, 10);
    AnnotationPadding = ImVec2(2, 2);
    FitPadding = ImVec2(0, 0);
    PlotDefaultSize = ImVec2(400, 300);
    PlotMinSize = ImVec2(200, 150);
    // Automatic colours are stored as a marker and not resolved here, so a later change of the
    // ImGui theme shows through.
    for (ImVec4& c : Colors)
        c = IMPLOT_AUTO_COL;
}

ImPlotPlot::ImPlotPlot()
{
    // Relies on the enum listing all X axes before ImAxis_Y1.
    for (int i = 0; i < ImAxis_COUNT; ++i)
        Axes[i].Vertical = i >= ImAxis_Y1;
    Axes[ImAxis_X1].Enabled = Axes[ImAxis_Y1].Enabled = true;
}

int ImPlotPlot::EnabledAxesX() const
{
    int n = 0;
    for (int i = ImAxis_X1; i < ImAxis_Y1; ++i)
        n += Axes[i].Enabled;
    return n;
}

int ImPlotPlot::EnabledAxesY() const
{
    int n = 0;
    for (int i = ImAxis_Y1; i < ImAxis_COUNT; ++i)
        n += Axes[i].Enabled;
    return n;
}

// True only when every enabled axis has both ends locked; one free end on one axis is enough for
// false. Disabled axes are skipped.
bool ImPlotPlot::IsInputLocked() const
{
    for (const ImPlotAxis& a : Axes)
        if (a.Enabled && !a.IsLocked())
            return false;
    return true;
}

ImPlotItem* ImPlotItemGroup::GetItem(ImGuiID id)
{
    auto it = ItemIndex.find(id);
    return it == ItemIndex.end() ? nullptr : &ItemPool[it->second];
}

// Finds the item or appends a new one with just its ID set, leaving label and colour to the
// caller. The pool is a deque, so appending keeps pointers to earlier items valid, which a vector
// would not.
ImPlotItem* ImPlotItemGroup::GetOrAddItem(ImGuiID id, bool* just_created)
{
    auto it = ItemIndex.find(id);
    if (just_created)
        *just_created = it == ItemIndex.end();
    if (it != ItemIndex.end())
        return &ItemPool[it->second];
    // The index is taken before the pool grows: with three items present the new id maps to 3, the
    // slot that emplace_back then fills.
    ItemIndex.emplace(id, (int)ItemPool.size());
    ItemPool.emplace_back();
    ItemPool.back().ID = id;
    return &ItemPool.back();
}

// Searches by the item's ID, not its address, and gives -1 when the group has no such ID. The item
// must not be null.
int ImPlotItemGroup::GetItemIndex(const ImPlotItem* item) const
{
    auto it = ItemIndex.find(item->ID);
    return it == ItemIndex.end() ? -1 : it->second;
}

void ImPlotNextPlotData::Reset()
{
    for (int i = 0; i < ImAxis_COUNT; ++i) {
        RangeCond[i] = ImPlotCond_None;
        Range[i] = ImPlotRange();
        HasRange[i] = Fit[i] = false;
        LinkedMin[i] = LinkedMax[i] = nullptr;
    }
}

// Puts every setting back to automatic. The constructor relies on this, as the fields have no
// initialisers of their own.
void ImPlotNextItemData::Reset()
{
    for (ImVec4& c : Colors)
        c = IMPLOT_AUTO_COL;
    LineWeight = MarkerSize = MarkerWeight = FillAlpha = IMPLOT_AUTO;
    Marker = IMPLOT_AUTO;
    RenderLine = RenderFill = RenderMarkerLine = RenderMarkerFill = false;
}

namespace ImPlot {

// The new context becomes current only if there is none yet; a second one has to be selected with
// SetCurrentContext.
ImPlotContext* CreateContext()
{
    ImPlotContext* ctx = new ImPlotContext();
    ctx->Colormap.assign(std::begin(kColormap), std::end(kColormap));
    if (!GImPlot)
        GImPlot = ctx;
    return ctx;
}

// Null means the current context. The global pointer is cleared before the delete so that it never
// dangles; destroying another context leaves the current one in place.
void DestroyContext(ImPlotContext* ctx)
{
    if (!ctx)
        ctx = GImPlot;
    if (GImPlot == ctx)
        GImPlot = nullptr;
    delete ctx;
}

ImPlotContext* GetCurrentContext() { return GImPlot; }
void SetCurrentContext(ImPlotContext* ctx) { GImPlot = ctx; }

ImPlotPlot* GetCurrentPlot() { return GImPlot->CurrentPlot; }

// The title is hashed with the current window's ID stack, so a plot is found only from the window
// and ID scope that give the same hash. Null when there is none.
ImPlotPlot* GetPlot(const char* title)
{
    auto it = GImPlot->Plots.find(ImGui::GetCurrentWindow()->GetID(title));
    return it == GImPlot->Plots.end() ? nullptr : it->second.get();
}

ImPlotItemGroup* GetCurrentItems() { return GImPlot->CurrentItems; }

// Null both outside an item group and for an unknown label.
ImPlotItem* GetItem(const char* label_id)
{
    return GImPlot->CurrentItems ? GImPlot->CurrentItems->GetItem(label_id) : nullptr;
}

ImPlotItem* GetCurrentItem() { return GImPlot->CurrentItem; }

// Drops the items of every plot and restarts their colour sequence. Item pointers obtained earlier
// are invalid afterwards.
void BustItemCache()
{
    for (auto& p : GImPlot->Plots)
        p.second->Items.Reset();
}

ImU32 NextColormapColorU32()
{
    ImPlotItemGroup& items = *GImPlot->CurrentItems;
    const std::vector<ImU32>& map = GImPlot->Colormap;
    // Wraps around: with the ten default colours, the eleventh call takes index 10 % 10 = 0, the
    // first colour again. Needs a current item group.
    return map[(size_t)(items.ColormapIdx++) % map.size()];
}

// Only the alpha of -1 marks an automatic colour; red, green and blue are ignored.
bool IsColorAuto(const ImVec4& col) { return col.w == -1; }
bool IsColorAuto(ImPlotCol idx) { return IsColorAuto(GImPlot->Style.Colors[idx]); }

ImVec4 GetAutoColor(ImPlotCol idx)
{
    const ImGuiStyle& s = ImGui::GetStyle();
    ImVec4 c;
    switch (idx) {
    case ImPlotCol_Line:
    case ImPlotCol_Fill:
    case ImPlotCol_MarkerOutline:
    case ImPlotCol_MarkerFill: return IMPLOT_AUTO_COL; // the item's colour
    case ImPlotCol_ErrorBar: return s.Colors[ImGuiCol_Text];
    case ImPlotCol_FrameBg: return s.Colors[ImGuiCol_FrameBg];
    case ImPlotCol_PlotBg:
        c = s.Colors[ImGuiCol_WindowBg];
        // Scales the theme's own opacity, so a window background with alpha 0.9 gives 0.45.
        c.w *= 0.5f;
        return c;
    case ImPlotCol_PlotBorder: return s.Colors[ImGuiCol_Border];
    case ImPlotCol_LegendBg: return s.Colors[ImGuiCol_PopupBg];
    case ImPlotCol_LegendBorder: return s.Colors[ImGuiCol_Border];
    case ImPlotCol_LegendText:
    case ImPlotCol_TitleText:
    case ImPlotCol_InlayText:
    case ImPlotCol_AxisText: return s.Colors[ImGuiCol_Text];
    case ImPlotCol_AxisGrid:
        c = s.Colors[ImGuiCol_Text];
        c.w *= 0.25f;
        return c;
    case ImPlotCol_AxisTick:
        c = s.Colors[ImGuiCol_Text];
        c.w *= 0.25f;
        return c;
    case ImPlotCol_AxisBg: return ImVec4(0, 0, 0, 0);
    case ImPlotCol_AxisBgHovered: return s.Colors[ImGuiCol_ButtonHovered];
    case ImPlotCol_AxisBgActive: return s.Colors[ImGuiCol_ButtonActive];
    case ImPlotCol_Selection: return ImVec4(1, 1, 0, 1);
    case ImPlotCol_Crosshairs: return s.Colors[ImGuiCol_Border];
    default: return ImVec4(1, 1, 1, 1);
    }
}

// The four item colours can still come back as the automatic marker, because GetAutoColor has no
// theme colour for them. Callers must test for that and use the item's colour.
ImVec4 GetStyleColorVec4(ImPlotCol idx)
{
    const ImVec4& c = GImPlot->Style.Colors[idx];
    return IsColorAuto(c) ? GetAutoColor(idx) : c;
}

ImU32 GetStyleColorU32(ImPlotCol idx) { return ImGui::ColorConvertFloat4ToU32(GetStyleColorVec4(idx)); }

ImU32 CalcTextColor(const ImVec4& bg)
{
    // Weighted brightness, with green counting most: pure green gives 0.587 and black text, pure
    // red 0.299 and white text. Alpha plays no part.
    const float luma = 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z;
    return luma > 0.5f ? IM_COL32_BLACK : IM_COL32_WHITE;
}

ImPlotStyle& GetStyle() { return GImPlot->Style; }

void PushStyleColor(ImPlotCol idx, ImU32 col) { PushStyleColor(idx, ImGui::ColorConvertU32ToFloat4(col)); }

void PushStyleColor(ImPlotCol idx, const ImVec4& col)
{
    ImGuiColorMod mod;
    mod.Col = idx;
    // Saved before the overwrite. The backup may itself be the automatic marker, which a pop then
    // restores as such.
    mod.BackupValue = GImPlot->Style.Colors[idx];
    GImPlot->ColorModifiers.push_back(mod);
    GImPlot->Style.Colors[idx] = col;
}

void PopStyleColor(int count)
{
    IM_ASSERT_USER_ERROR(count <= (int)GImPlot->ColorModifiers.size(), "PopStyleColor: more pops than pushes");
    // Stops at an empty stack, so a count of 3 after two pushes restores two colours.
    for (; count > 0 && !GImPlot->ColorModifiers.empty(); --count) {
        // A reference into the vector, so the value must be restored before pop_back ends its
        // life.
        const ImGuiColorMod& mod = GImPlot->ColorModifiers.back();
        GImPlot->Style.Colors[mod.Col] = mod.BackupValue;
        GImPlot->ColorModifiers.pop_back();
    }
}

// Common path of the three overloads, which pass their value as floats. The count catches a
// mismatch: a single float for PlotPadding arrives as 1 where the table says 2.
static void PushStyleVarImpl(ImPlotStyleVar idx, const float* v, int count)
{
    IM_ASSERT(idx >= 0 && idx < ImPlotStyleVar_COUNT);
    const StyleVarInfo& info = kStyleVars[idx];
    IM_ASSERT_USER_ERROR(info.Count == count, "PushStyleVar: wrong value type for this variable");
    ImPlotStyleMod mod;
    mod.VarIdx = idx;
    void* p = StyleVarPtr(idx);
    if (info.IsInt) {
        // The backup is a float, which holds integers exactly up to 16777216, far above any marker
        // index.
        mod.Backup[0] = (float)*(int*)p;
        *(int*)p = (int)v[0];
    } else {
        for (int i = 0; i < info.Count; ++i) {
            mod.Backup[i] = ((float*)p)[i];
            ((float*)p)[i] = v[i];
        }
    }
    GImPlot->StyleModifiers.push_back(mod);
}

void PushStyleVar(ImPlotStyleVar idx, float val) { PushStyleVarImpl(idx, &val, 1); }

// Also accepts an int for a float variable: 2 pushed onto LineWeight is stored as 2.0.
void PushStyleVar(ImPlotStyleVar idx, int val)
{
    const float f = (float)val;
    PushStyleVarImpl(idx, &f, 1);
}

void PushStyleVar(ImPlotStyleVar idx, const ImVec2& val)
{
    const float f[2] = {val.x, val.y};
    PushStyleVarImpl(idx, f, 2);
}

void PopStyleVar(int count)
{
    IM_ASSERT_USER_ERROR(count <= (int)GImPlot->StyleModifiers.size(), "PopStyleVar: more pops than pushes");
    for (; count > 0 && !GImPlot->StyleModifiers.empty(); --count) {
        // The last push is undone first, so nested pushes of one variable unwind to the value
        // before the outermost.
        const ImPlotStyleMod& mod = GImPlot->StyleModifiers.back();
        const StyleVarInfo& info = kStyleVars[mod.VarIdx];
        void* p = StyleVarPtr(mod.VarIdx);
        if (info.IsInt)
            *(int*)p = (int)mod.Backup[0];
        else
            for (int i = 0; i < info.Count; ++i)
                ((float*)p)[i] = mod.Backup[i];
        GImPlot->StyleModifiers.pop_back();
    }
}

void SetNextLineStyle(const ImVec4& col, float weight)
{
    // The five next-item colours are indexed by ImPlotCol, so the line, fill, marker and error bar
    // entries must stay the first five of that enum.
    GImPlot->NextItemData.Colors[ImPlotCol_Line] = col;
    GImPlot->NextItemData.LineWeight = weight;
}

void SetNextFillStyle(const ImVec4& col, float alpha_mod)
{
    GImPlot->NextItemData.Colors[ImPlotCol_Fill] = col;
    GImPlot->NextItemData.FillAlpha = alpha_mod;
}

// Overwrites all five marker settings, so an argument left on automatic also cancels an earlier
// choice.
void SetNextMarkerStyle(ImPlotMarker marker, float size, const ImVec4& fill, float weight, const ImVec4& outline)
{
    ImPlotNextItemData& n = GImPlot->NextItemData;
    n.Marker = marker;
    n.MarkerSize = size;
    n.Colors[ImPlotCol_MarkerFill] = fill;
    n.MarkerWeight = weight;
    n.Colors[ImPlotCol_MarkerOutline] = outline;
}

ImVec4 GetLastItemColor()
{
    const ImPlotItem* item = GImPlot->PreviousItem;
    // Without a previous item the result is all zeros, which is transparent black.
    return item ? ImGui::ColorConvertU32ToFloat4(item->Color) : ImVec4();
}

void ItemIcon(const ImVec4& col) { ItemIcon(ImGui::ColorConvertFloat4ToU32(col)); }

void ItemIcon(ImU32 col)
{
    const float h = ImGui::GetTextLineHeight();
    // Four pixels narrower than the line, matching the two pixels trimmed at top and bottom, so
    // the swatch is square: a line height of 13 gives 9 by 9.
    const ImVec2 size(h - 4, h);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(pos.x, pos.y + 2), ImVec2(pos.x + size.x, pos.y + size.y - 2),
                                              col);
    // Drawing into the draw list does not move the cursor; this reserves the space so that
    // following widgets do not overlap the icon.
    ImGui::Dummy(size);
}

} // namespace ImPlot
