// What the operator does with the mouse: splitters, tab bars (select, reorder, close, drag out), drop targets
// for a window dragged by its title bar, and keeping docked windows stacked just above their dock space.
#include "dock/DockInternal.h"

#include <algorithm>
#include <cstdio>

namespace Dock::detail {

static constexpr float kHoverPadding = 4.0f; // splitter grab distance on each side, as Dear ImGui's window edges

// Climbs from the window through the hosts it is docked in until it meets the window hosting root.
// Splitter uses this to ignore the mouse when an unrelated window covers the bar. The depth limit
// ends the walk if hosts form a cycle.
static bool WindowInTree(Context& dc, ImGuiWindow* window, Node* root)
{
    if (!window || !root->hostWindow)
        return false;
    ImGuiWindow* hostRoot = root->hostWindow->RootWindow;
    ImGuiWindow* w = window->RootWindow;
    for (int depth = 0; w && depth < 16; ++depth) {
        if (w == hostRoot)
            return true;
        w = DockHostOf(dc, w);
    }
    return false;
}

// Smallest size a child can take along axis when the splitter on its edgeAtMax side moves, given that nodes
// not touching the splitter keep their size.
static float LockedMin(Context& dc, const Node* n, int axis, bool edgeAtMax)
{
    // Splitter calls this for both children before it clamps a drag, so that the drag cannot
    // squeeze a node below the style's minimum.
    const float minSize = ImGui::GetStyle().WindowMinSize[axis];
    if (n->isLeaf())
        return minSize;
    const Node* c0 = n->child[0];
    const Node* c1 = n->child[1];
    if (!c0->visible || !c1->visible)
        return LockedMin(dc, c0->visible ? c0 : c1, axis, edgeAtMax);
    if (n->splitAxis == axis) {
        const Node* near = edgeAtMax ? c1 : c0;
        const Node* far = edgeAtMax ? c0 : c1;
        // Only the child touching the splitter can shrink. For a left child made of columns 200
        // and 150 wide, a separator of 2 and a minimum of 32, the right column is near and the
        // result is 200 + 2 + 32 = 234.
        return far->size[axis] + SeparatorSize(dc) + LockedMin(dc, near, axis, edgeAtMax);
    }
    // Split across the other axis, both children touch the splitter, so the stricter minimum
    // counts.
    return ImMax(LockedMin(dc, c0, axis, edgeAtMax), LockedMin(dc, c1, axis, edgeAtMax));
}

// Writes the new size into sizeRef down the side of the tree that touches the splitter, following
// the same near and far choice as LockedMin. The caller must run UpdateTree afterwards for the
// change to show in size and pos.
static void ResizeEdge(Context& dc, Node* n, int axis, bool edgeAtMax, float newSize)
{
    n->sizeRef[axis] = newSize;
    if (n->isLeaf())
        return;
    Node* c0 = n->child[0];
    Node* c1 = n->child[1];
    if (!c0->visible || !c1->visible) {
        ResizeEdge(dc, c0->visible ? c0 : c1, axis, edgeAtMax, newSize);
        return;
    }
    if (n->splitAxis == axis) {
        Node* near = edgeAtMax ? c1 : c0;
        Node* far = edgeAtMax ? c0 : c1;
        // Pins the far child to its present size so that the near one takes the whole change: with
        // newSize 300, a far child of 200 and a separator of 2, the near child gets 98.
        far->sizeRef[axis] = far->size[axis];
        ResizeEdge(dc, near, axis, edgeAtMax, newSize - SeparatorSize(dc) - far->size[axis]);
    } else {
        ResizeEdge(dc, c0, axis, edgeAtMax, newSize);
        ResizeEdge(dc, c1, axis, edgeAtMax, newSize);
    }
}

// Handles the bar between the two children of n, then descends into both. A split with a hidden
// child has no bar of its own, but splits further down may.
static void Splitter(Context& dc, Node* root, Node* n)
{
    if (n->isLeaf())
        return;
    Node* c0 = n->child[0];
    Node* c1 = n->child[1];
    if (c0->visible && c1->visible && !((root->sharedFlags | n->localFlags) & ImGuiDockNodeFlags_NoResize)) {
        ImGuiContext& g = *GImGui;
        const int axis = n->splitAxis;
        ImRect bb(n->pos, n->pos + n->size);
        // The bar is the gap between the children. With the first ending at 300 and the second
        // starting at 302 it spans 300 to 302, and the padding below widens the grab area to 296
        // to 306.
        bb.Min[axis] = c0->pos[axis] + c0->size[axis];
        bb.Max[axis] = c1->pos[axis];
        ImRect hit = bb;
        hit.Min[axis] -= kHoverPadding;
        hit.Max[axis] += kHoverPadding;
        // Seeding the hash with the node id gives splits different ids from the same label.
        const ImGuiID id = ImHashStr("##DockSplitter", 0, n->id);
        // Leaves the mouse alone while another item is hovered or held, or while a window is being
        // moved.
        const bool free = (g.ActiveId == 0 || g.ActiveId == id) && (g.HoveredId == 0 || g.HoveredId == id) &&
                          g.MovingWindow == nullptr;
        const bool hovered = free && hit.Contains(g.IO.MousePos) && WindowInTree(dc, g.HoveredWindow, root);
        if (hovered) {
            ImGui::SetHoveredID(id);
            if (g.IO.MouseClicked[0]) {
                ImGui::SetActiveID(id, root->hostWindow);
                dc.splitterActive = id;
                // Remembers where in the bar it was grabbed, so that the bar does not jump on the
                // first move: pressed at 301 on a bar starting at 300 the offset is 1, and moving
                // the mouse to 321 puts the bar at 320. It can be negative when the press lands in
                // the padding.
                dc.splitterGrab = g.IO.MousePos[axis] - bb.Min[axis];
            }
        }
        // Depends on the active id and not on hovering, so the drag goes on when the mouse outruns
        // the bar.
        const bool active = g.ActiveId == id;
        if (active) {
            if (!g.IO.MouseDown[0]) {
                ImGui::ClearActiveID();
                dc.splitterActive = 0;
            } else {
                // ImGui drops an active id that is not kept alive during the frame, which would
                // end the drag.
                ImGui::KeepAliveID(id);
                const float spacing = SeparatorSize(dc);
                const float total = n->size[axis] - spacing;
                const float min0 = LockedMin(dc, c0, axis, true);
                const float min1 = LockedMin(dc, c1, axis, false);
                float s0 = g.IO.MousePos[axis] - dc.splitterGrab - n->pos[axis];
                // When the node is too small for both minimums, the inner ImMax keeps the range
                // from inverting and the first child wins: with a total of 100 and minimums of 60
                // each, s0 is 60 and the other child is left with 40.
                s0 = ImClamp(s0, min0, ImMax(min0, total - min1));
                // Holding the bar still neither repeats the layout nor marks the settings as
                // changed.
                if (s0 != c0->size[axis]) {
                    ResizeEdge(dc, c0, axis, true, s0);
                    ResizeEdge(dc, c1, axis, false, total - s0);
                    // Laid out at once, so windows begun later in this frame already use the new
                    // rectangles.
                    UpdateTree(dc, root);
                    ImGui::MarkIniSettingsDirty();
                }
            }
        }
        // Reads ActiveId again because a release above may just have cleared it.
        if (hovered || g.ActiveId == id) {
            ImGui::SetMouseCursor(axis == ImGuiAxis_X ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
            ImRect r = bb;
            // Widens a very thin bar so the highlight can be seen: 300 to 301 becomes 299.5 to
            // 301.5.
            if (r.Max[axis] - r.Min[axis] < 2.0f) {
                const float c = (r.Min[axis] + r.Max[axis]) * 0.5f;
                r.Min[axis] = c - 1.0f;
                r.Max[axis] = c + 1.0f;
            }
            ImGui::GetForegroundDrawList()->AddRectFilled(
                r.Min, r.Max,
                ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered));
        }
    }
    Splitter(dc, root, c0);
    Splitter(dc, root, c1);
}

void HandleSplitters(Context& dc, Node* root) { Splitter(dc, root, root); }

// Undocks a window whose tab is dragged out of its tab bar and hands it to Dear ImGui's window moving, so the
// same drag goes on as a title-bar drag (and can dock it elsewhere).
static void StartDragOut(Context& dc, WindowRec* w)
{
    ImGuiContext& g = *GImGui;
    ImGuiWindow* win = w->window;
    UndockWindow(dc, w);
    // The grab point was measured on the tab, so it is clamped to the floating window's width and
    // title bar height. Grabbing 90 pixels into a tab whose window is 60 wide gives 59, which
    // keeps the mouse on the title bar.
    const ImVec2 grab(ImClamp(dc.tabGrab.x, 0.0f, ImMax(0.0f, win->SizeFull.x - 1.0f)),
                      ImClamp(dc.tabGrab.y, 0.0f, ImGui::GetFrameHeight()));
    ImGui::SetWindowPos(win, g.IO.MousePos - grab, ImGuiCond_Always);
    // Begin set these flags while the window was docked, and ImGui does not start moving a window
    // that has NoMove. They must go before the call below.
    win->Flags &= ~(ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
    ImGui::StartMouseMovingWindow(win);
    // StartMouseMovingWindow works out the offset from where the button was first pressed. The
    // window has been placed under the current mouse position, so the offset is replaced to stop
    // it from jumping.
    g.ActiveIdClickOffset = grab;
    ImGui::BringWindowToDisplayFront(win);
}

// Submits the tab bar as a small window of its own over the top of the node, at the end of the
// frame. Clicks are stored in the node and the window records, which Begin reads in the next
// frame.
static void DrawTabBar(Context& dc, Node* n)
{
    ImGuiContext& g = *GImGui;
    const float h = ImGui::GetFrameHeight();
    char name[32];
    // The node id makes the window name unique and stable between frames: id 0x1A2B gives
    // ##DockTabs_00001A2B, 19 characters, which fits the buffer.
    std::snprintf(name, sizeof name, "##DockTabs_%08X", n->id);
    WindowRec* selected = nullptr;
    for (WindowRec* w : n->windows)
        if (w->tabId == n->selectedTabId)
            selected = w;
    ImGuiWindow* nav = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
    const bool focused = selected && selected->window == nav;

    ImGui::SetNextWindowPos(n->pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(ImMax(n->size.x, 1.0f), h), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetColorU32(focused ? ImGuiCol_TitleBgActive : ImGuiCol_TitleBg));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoNav;
    ImGui::Begin(name, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
    ImGuiWindow* tabWindow = g.CurrentWindow;
    // The tab-bar window gets a record too. Its tabBarOf leads from the window back to the node,
    // for clicks on the empty part of the bar and for drop targets.
    WindowRec* tr = GetOrAddWindow(dc, tabWindow->ID);
    tr->tabBarOf = n->id;
    tr->window = tabWindow;
    tr->lastFrameBegun = g.FrameCount;

    const ImGuiID barId = tabWindow->GetID("##tabs");
    // BeginTabBarEx takes a ready tab bar and rectangle, so the lookup and the id that BeginTabBar
    // would normally supply are done here.
    ImGuiTabBar* bar = g.TabBars.GetOrAddByKey(barId);
    bar->ID = barId;
    const ImVec2 cursor = tabWindow->DC.CursorPos;
    const ImRect bb(cursor, ImVec2(tabWindow->WorkRect.Max.x, cursor.y + h));
    // Only noted inside the loop, since undocking changes n->windows while it is being iterated.
    WindowRec* dragOut = nullptr;
    const bool closable = !(MergedFlags(n) & ImGuiDockNodeFlags_NoCloseButton);
    if (ImGui::BeginTabBarEx(bar, bb,
                             ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_FittingPolicyResizeDown |
                                 ImGuiTabBarFlags_NoTooltip | (focused ? ImGuiTabBarFlags_IsFocused : 0))) {
        for (WindowRec* w : n->windows) {
            if (!w->window)
                continue;
            bool open = true;
            ImGuiTabItemFlags tf = ImGuiTabItemFlags_NoPushId;
            // The node decides which tab is selected. The request is made only when the bar
            // disagrees or the tab has no item id yet, so a selection made elsewhere reaches the
            // bar.
            if (w->tabId == n->selectedTabId && (w->tabItemId == 0 || bar->SelectedTabId != w->tabItemId))
                tf |= ImGuiTabItemFlags_SetSelected;
            // Marks where this tab's vertices begin, so that ReadableTabLabel can tell them from
            // those of earlier tabs.
            const int firstVertex = tabWindow->DrawList->VtxBuffer.Size;
            ImGui::TabItemEx(bar, w->window->Name, (w->hasCloseButton && closable) ? &open : nullptr, tf, nullptr);
            ReadableTabLabel(tabWindow->DrawList, firstVertex);
            if (bar->LastTabItemIdx >= 0)
                w->tabItemId = bar->Tabs[bar->LastTabItemIdx].ID;
            if (g.ActiveId == w->tabItemId && w->tabItemId != 0) {
                // The tab is selected on the press, not on the release, so that a drag begins with
                // the window already chosen. The offset from the tab's corner is kept for
                // StartDragOut.
                if (g.ActiveIdIsJustActivated) {
                    n->selectedTabId = w->tabId;
                    dc.tabGrab = g.IO.MouseClickedPos[0] - g.LastItemData.Rect.Min;
                    g.ActiveIdNoClearOnFocusLoss = true; // focusing the docked window keeps the tab held
                    ImGui::FocusWindow(w->window);
                }
                // Out of the bar by more than about a tab's height or two characters' width: undock.
                const ImVec2 m = g.IO.MousePos;
                // The distance outside the bar on each axis, zero while the mouse is within its
                // span. With a font size of 20 the tab comes loose beyond 30 pixels vertically or
                // 44 horizontally.
                const float dy = m.y < bar->BarRect.Min.y   ? bar->BarRect.Min.y - m.y
                                 : m.y > bar->BarRect.Max.y ? m.y - bar->BarRect.Max.y
                                                            : 0.0f;
                const float dx = m.x < bar->BarRect.Min.x   ? bar->BarRect.Min.x - m.x
                                 : m.x > bar->BarRect.Max.x ? m.x - bar->BarRect.Max.x
                                                            : 0.0f;
                if (g.IO.MouseDown[0] && !(MergedFlags(n) & ImGuiDockNodeFlags_NoUndocking) &&
                    (dy > g.FontSize * 1.5f || dx > g.FontSize * 2.2f))
                    dragOut = w;
            }
            // The close is passed on by the next Begin, which clears the caller's open flag.
            if (!open)
                w->wantClose = true;
        }
        ImGui::EndTabBar();
    }
    ImGui::End();

    // The tab bar's drag reordering becomes the node's window order (and so the saved DockId order).
    auto indexOf = [&](const WindowRec* w) {
        for (int i = 0; i < bar->Tabs.Size; ++i)
            if (bar->Tabs[i].ID == w->tabItemId)
                return i;
        // A window without a tab in the bar sorts to the end, and the stable sort keeps such
        // windows in their previous order.
        return INT_MAX;
    };
    std::stable_sort(n->windows.begin(), n->windows.end(),
                     [&](const WindowRec* a, const WindowRec* b) { return indexOf(a) < indexOf(b); });
    for (size_t i = 0; i < n->windows.size(); ++i)
        n->windows[i]->dockOrder = (int)i;
    // Left until the tab window has ended and the order is stored, because this removes the window
    // from the node.
    if (dragOut)
        StartDragOut(dc, dragOut);
}

void DrawTabBars(Context& dc)
{
    const int frame = ImGui::GetFrameCount();
    std::vector<Node*> leaves;
    // Dock spaces that were only kept alive in this frame are skipped, so no tab bars appear for a
    // hidden host.
    for (auto& [id, node] : dc.nodes)
        if (node->isRoot() && node->lastFrameVisible == frame)
            CollectLeaves(node.get(), leaves);
    for (Node* n : leaves) {
        RefreshTabBarFlag(n);
        if (n->visible && TabBarShown(n))
            DrawTabBar(dc, n);
    }
    // Clicking the empty part of a tab bar focuses the node's window, not our tab-bar window.
    ImGuiContext& g = *GImGui;
    // The focused window is recognised as a tab bar by its record's tabBarOf, and the focus passes
    // to the window of the node's selected tab.
    if (g.NavWindow)
        if (WindowRec* tr = FindWindow(dc, g.NavWindow->RootWindow->ID); tr && tr->tabBarOf)
            if (Node* n = FindNode(dc, tr->tabBarOf))
                for (WindowRec* w : n->windows)
                    if (w->tabId == n->selectedTabId && w->window) {
                        const bool keep = g.ActiveIdNoClearOnFocusLoss; // a held tab or close button stays held
                        g.ActiveIdNoClearOnFocusLoss = true;
                        ImGui::FocusWindow(w->window);
                        g.ActiveIdNoClearOnFocusLoss = keep;
                    }
}

// ---- Drop targets ---------------------------------------------------------------------------------------

// Target boxes as the docking branch places them: five around the centre of a node, four at the edges of a
// dock space for splitting it as a whole.
ImRect TargetRect(const ImRect& parent, ImGuiDir dir, bool outer)
{
    ImGuiContext& g = *GImGui;
    const float smaller = ImMin(parent.GetWidth(), parent.GetHeight());
    // An eighth of the shorter side, kept between 0.5 and 1.5 font sizes. With a font size of 13,
    // a 400 by 300 node would give 37.5 and is capped at 19.5, while a 100 by 80 node gives 10.
    const float hsCentral = ImMin(g.FontSize * 1.5f, ImMax(g.FontSize * 0.5f, smaller / 8.0f));
    float hsW, hsH;
    ImVec2 off;
    if (outer) {
        hsW = ImTrunc(hsCentral * 1.50f);
        hsH = ImTrunc(hsCentral * 0.80f);
        // Puts the boxes flush with the edges. For a 400 by 300 parent at the origin and a font
        // size of 13, hsH is 15 and off.x is 185, so the left box runs from x = 200 - 185 - 15 = 0
        // to 30.
        off = ImTrunc(ImVec2(parent.GetWidth() * 0.5f - hsH, parent.GetHeight() * 0.5f - hsH));
    } else {
        hsW = ImTrunc(hsCentral);
        hsH = ImTrunc(hsCentral * 0.90f);
        off = ImTrunc(ImVec2(hsW * 2.40f, hsW * 2.40f));
    }
    const ImVec2 c = ImTrunc(parent.GetCenter());
    switch (dir) {
    case ImGuiDir_Up: return ImRect(c.x - hsW, c.y - off.y - hsH, c.x + hsW, c.y - off.y + hsH);
    case ImGuiDir_Down: return ImRect(c.x - hsW, c.y + off.y - hsH, c.x + hsW, c.y + off.y + hsH);
    // Left and right swap the two half sizes, so the longer side of a box lies along the edge it
    // stands for.
    case ImGuiDir_Left: return ImRect(c.x - off.x - hsH, c.y - hsW, c.x - off.x + hsH, c.y + hsW);
    case ImGuiDir_Right: return ImRect(c.x + off.x - hsH, c.y - hsW, c.x + off.x + hsH, c.y + hsW);
    default: return ImRect(c.x - hsW, c.y - hsW, c.x + hsW, c.y + hsW);
    }
}

// Picks the axis with the larger distance. A tie counts as vertical, so (10, 10) is Down.
static ImGuiDir Quadrant(ImVec2 d)
{
    if (ImFabs(d.x) > ImFabs(d.y))
        return d.x > 0.0f ? ImGuiDir_Right : ImGuiDir_Left;
    return d.y > 0.0f ? ImGuiDir_Down : ImGuiDir_Up;
}

static bool HitTarget(const ImRect& parent, ImGuiDir dir, bool outer, ImVec2 m)
{
    ImRect r = TargetRect(parent, dir, outer);
    if (outer)
        return r.Contains(m);
    // Rings around the centre make moving diagonally between the boxes steady.
    const float hsW = TargetRect(parent, ImGuiDir_None, false).GetWidth() * 0.5f;
    const ImVec2 d = m - ImTrunc(parent.GetCenter());
    const float len2 = ImLengthSqr(d);
    // With hsW at 19 the radii are 26.6 and 49.4. A mouse offset of (30, 10) is about 31.6 from
    // the centre, so it falls in the outer ring and hits Right, even where no box is drawn.
    const float rCenter = hsW * 1.4f, rSides = hsW * (1.4f + 1.2f);
    if (len2 < rCenter * rCenter)
        return dir == ImGuiDir_None;
    if (len2 < rSides * rSides)
        return dir == Quadrant(d);
    // Beyond the rings the box itself decides, slightly enlarged to make it easier to hit.
    r.Expand(ImTrunc(hsW * 0.30f));
    return r.Contains(m);
}

// Where the window would go: the part of the node it takes (its own size when that fits in half the node).
static ImRect SplitRect(const ImRect& node, ImGuiDir dir, ImVec2 windowSize, float* ratioOut)
{
    const int axis = (dir == ImGuiDir_Left || dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
    const float total = node.Max[axis] - node.Min[axis];
    const float avail = total - ImGui::GetStyle().ItemInnerSpacing.x;
    // In a node 800 wide with a spacing of 4, half of the available width is 398. A window 300
    // wide keeps its 300, while one 500 wide gets 398.
    float want = windowSize[axis];
    if (!(want > 0.0f && want <= avail * 0.5f))
        want = ImTrunc(avail * 0.5f);
    ImRect r = node;
    if (dir == ImGuiDir_Left || dir == ImGuiDir_Up)
        r.Max[axis] = r.Min[axis] + want;
    else
        r.Min[axis] = r.Max[axis] - want;
    const float share = total > 0.0f ? ImSaturate(want / total) : 0.5f;
    // The ratio is the share of the left or top part, whichever side the window takes. A 300 wide
    // window in an 800 wide node gives 0.375 on the left and 0.625 on the right.
    if (ratioOut)
        *ratioOut = (dir == ImGuiDir_Left || dir == ImGuiDir_Up) ? share : 1.0f - share;
    return r;
}

// Searches from the front of the display order, leaving out the moving window and its children.
// ImGui's own HoveredWindow is no help here, as it is the moving window during a drag.
static ImGuiWindow* WindowUnderMouse(ImGuiWindow* moving)
{
    ImGuiContext& g = *GImGui;
    for (int i = g.Windows.Size - 1; i >= 0; --i) {
        ImGuiWindow* w = g.Windows[i];
        if (!w->Active || w->Hidden ||
            (w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_Tooltip)))
            continue;
        if (w->RootWindow == moving)
            continue;
        if (ImRect(w->Pos, w->Pos + w->Size).Contains(g.IO.MousePos))
            return w;
    }
    return nullptr;
}

static void DrawTarget(ImDrawList* dl, const ImRect& r, bool hovered, ImGuiDir dir, const ImVec4& preview)
{
    ImVec4 fill = preview;
    // A hovered box is more opaque: a preview alpha of 0.4 gives 0.65 normally and 0.89 when
    // hovered, and the result is capped at 1.
    fill.w = ImSaturate(preview.w * (hovered ? 1.6f : 1.0f) + 0.25f);
    const ImU32 lines = ImGui::GetColorU32(ImGuiCol_NavWindowingHighlight, 0.60f);
    ImRect in = r;
    in.Expand(-2.0f);
    const ImVec2 c = ImFloor(in.GetCenter());
    dl->AddRectFilled(r.Min, r.Max, ImGui::ColorConvertFloat4ToU32(fill), 2.0f);
    dl->AddRect(in.Min, in.Max, lines, 2.0f);
    // The line across the box shows which way the node would be split; the centre box has none.
    if (dir == ImGuiDir_Left || dir == ImGuiDir_Right)
        dl->AddLine(ImVec2(c.x, in.Min.y), ImVec2(c.x, in.Max.y), lines);
    if (dir == ImGuiDir_Up || dir == ImGuiDir_Down)
        dl->AddLine(ImVec2(in.Min.x, c.y), ImVec2(in.Max.x, c.y), lines);
}

// Recomputes the request at the end of the frame from the current mouse position. When the button
// is released, the next NewFrame ends the move and ApplyPendingDrop uses the request left here,
// before this function clears it.
void UpdateDropTarget(Context& dc)
{
    ImGuiContext& g = *GImGui;
    if (!g.MovingWindow) {
        dc.drop = DropRequest();
        return;
    }
    DropRequest req;
    ImGuiWindow* moving = g.MovingWindow->RootWindow;
    WindowRec* w = FindWindow(dc, moving->ID);
    // Only a floating window begun through Dock::Begin in this frame can be dropped. Storing the
    // empty request also discards a target found in an earlier frame.
    if (!w || w->node || w->noDocking || w->tabBarOf || w->lastFrameBegun != g.FrameCount) {
        dc.drop = req;
        return;
    }
    const ImVec2 m = g.IO.MousePos;
    ImGuiWindow* under = WindowUnderMouse(moving);
    Node* target = nullptr;
    if (under) {
        for (auto& [id, node] : dc.nodes) {
            Node* root = node.get();
            if (!root->isRoot() || root->lastFrameVisible != g.FrameCount || !root->hostWindow)
                continue;
            if (root->hostWindow->RootWindow != under)
                continue;
            if (Node* leaf = VisibleLeafAt(root, m)) {
                target = leaf;
                break;
            }
        }
        // The mouse may be over a docked window or a tab bar and not over the host itself; their
        // records lead to the node.
        if (!target)
            if (WindowRec* uw = FindWindow(dc, under->ID))
                target = uw->node ? uw->node : (uw->tabBarOf ? FindNode(dc, uw->tabBarOf) : nullptr);
    }
    // A window never docks into a dock space that it hosts itself, directly or through windows docked in it.
    if (!target || !RootOf(target)->hostWindow || RootOf(target)->lastFrameVisible != g.FrameCount ||
        IsInsideWindow(dc, target, moving)) {
        dc.drop = req;
        return;
    }
    Node* root = RootOf(target);
    const int flags = MergedFlags(target);
    const bool centerOk = !(flags & ImGuiDockNodeFlags_NoDockingOverMe) &&
                          !(target->isCentral() && (root->sharedFlags & ImGuiDockNodeFlags_NoDockingOverCentralNode));
    // A dock space that is a single central node offers only the outer boxes for splitting, since
    // splitting the node and splitting the whole space would be the same thing.
    const bool sidesOk = !(flags & ImGuiDockNodeFlags_NoDockingSplit) && !(target->isRoot() && target->isCentral());
    const bool outerOk = (target->parent || target->isCentral()) &&
                         !((root->sharedFlags | root->localFlags) & ImGuiDockNodeFlags_NoDockingSplit);
    const ImRect nodeRect(target->pos, target->pos + target->size);
    const ImRect rootRect(root->pos, root->pos + root->size);
    static const ImGuiDir sides[4] = {ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Up, ImGuiDir_Down};

    auto set = [&](Node* n, ImGuiDir dir, bool outer) {
        req.valid = true;
        req.nodeId = n->id;
        req.dir = dir;
        req.outer = outer;
    };
    // The first hit wins, in the order outer edges, centre, sides, tab bar. Outer boxes go first
    // because in a small node the rings around the centre can reach over them.
    if (outerOk)
        for (ImGuiDir d : sides)
            if (!req.valid && HitTarget(rootRect, d, true, m))
                set(root, d, true);
    if (!req.valid && centerOk && HitTarget(nodeRect, ImGuiDir_None, false, m))
        set(target, ImGuiDir_None, false);
    if (!req.valid && sidesOk)
        for (ImGuiDir d : sides)
            if (!req.valid && HitTarget(nodeRect, d, false, m))
                set(target, d, false);
    // Over the node's tab bar: add as a tab.
    if (!req.valid && centerOk && TabBarShown(target) &&
        ImRect(target->pos, target->pos + ImVec2(target->size.x, ImGui::GetFrameHeight())).Contains(m))
        set(target, ImGuiDir_None, false);

    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec4& col = dc.style.DockingPreview;
    if (req.valid) {
        const ImRect area = req.outer ? rootRect : nodeRect;
        // Uses the same SplitRect as ApplyPendingDrop, so the preview and the resulting split
        // agree on the size.
        req.preview = req.dir == ImGuiDir_None ? area : SplitRect(area, req.dir, moving->SizeFull, nullptr);
        dl->AddRectFilled(req.preview.Min, req.preview.Max, ImGui::ColorConvertFloat4ToU32(col));
    }
    if (centerOk)
        DrawTarget(dl, TargetRect(nodeRect, ImGuiDir_None, false), req.valid && !req.outer && req.dir == ImGuiDir_None,
                   ImGuiDir_None, col);
    if (sidesOk)
        for (ImGuiDir d : sides)
            DrawTarget(dl, TargetRect(nodeRect, d, false), req.valid && !req.outer && req.dir == d, d, col);
    if (outerOk)
        for (ImGuiDir d : sides)
            DrawTarget(dl, TargetRect(rootRect, d, true), req.valid && req.outer && req.dir == d, d, col);
    // The frame number lets ApplyPendingDrop reject a request that is not from the frame just
    // before.
    req.frame = g.FrameCount;
    req.windowId = moving->ID;
    dc.drop = req;
}

void ApplyPendingDrop(Context& dc)
{
    ImGuiContext& g = *GImGui;
    DropRequest req = dc.drop;
    if (!req.valid)
        return;
    if (g.MovingWindow)
        return; // still dragging
    // Cleared before the checks below, so a request that fails one of them is not tried again.
    dc.drop = DropRequest();
    // A move that ended with the button still down was not a drop.
    if (req.frame != g.FrameCount - 1 || g.IO.MouseDown[0])
        return;
    // The request holds ids and not pointers, so a window or node that has gone since then is
    // simply not found.
    WindowRec* w = FindWindow(dc, req.windowId);
    Node* target = FindNode(dc, req.nodeId);
    if (!w || w->node || !w->window || !target || IsInsideWindow(dc, target, w->window))
        return;
    ImGuiWindow* win = w->window;
    // Taken while the window still has its floating size; once docked, Begin sets its size from
    // the node.
    w->floatSize = win->SizeFull;
    w->dockOrder = -1;
    Node* root = RootOf(target);
    if (req.dir == ImGuiDir_None) {
        if (!target->isLeaf())
            return;
        AddWindowToNode(dc, target, w, true);
    } else {
        float ratio = 0.5f;
        // For an outer drop the target is the root itself, so the ratio is measured against the
        // whole dock space, as in the preview.
        SplitRect(ImRect(target->pos, target->pos + target->size), req.dir, win->SizeFull, &ratio);
        const ImGuiAxis axis = (req.dir == ImGuiDir_Left || req.dir == ImGuiDir_Right) ? ImGuiAxis_X : ImGuiAxis_Y;
        // The existing content goes to the side opposite the drop: dropping on the left or top
        // moves it to child 1 and leaves child 0 for the new window.
        const int inheritor = (req.dir == ImGuiDir_Left || req.dir == ImGuiDir_Up) ? 1 : 0;
        Node* fresh = SplitNode(dc, target, axis, inheritor, ratio);
        AddWindowToNode(dc, fresh, w, true);
    }
    UpdateTree(dc, root);
    ImGui::FocusWindow(win);
    ImGui::MarkIniSettingsDirty();
}

// ---- Display order --------------------------------------------------------------------------------------

// Docked windows are separate ImGui windows: keep each right above the window hosting its dock space (and
// nested dock spaces above theirs), so floating windows stay on top of the whole docked layout.
void FixDisplayOrder(Context& dc)
{
    ImGuiContext& g = *GImGui;
    // A docked window that takes focus raises its floating host, as clicking the host would.
    ImGuiWindow* nav = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
    // Acts only when the focus changes, so a host is not raised again while one of its windows
    // merely stays focused. The loop climbs through nested dock spaces to the outermost host.
    if (nav != dc.lastNavWindow && nav) {
        ImGuiWindow* top = nullptr;
        for (ImGuiWindow* w = DockHostOf(dc, nav); w; w = DockHostOf(dc, w))
            top = w;
        if (top && !(top->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus))
            ImGui::BringWindowToDisplayFront(top);
    }
    dc.lastNavWindow = nav;

    ImVector<ImGuiWindow*>& ws = g.Windows;
    std::unordered_map<ImGuiWindow*, std::vector<ImGuiWindow*>> children;
    // Groups docked windows under their host in the present order, so siblings keep their relative
    // order.
    for (ImGuiWindow* w : ws)
        if (ImGuiWindow* host = DockHostOf(dc, w); host && host != w)
            children[host].push_back(w);
    if (children.empty())
        return;
    std::vector<ImGuiWindow*>& out = dc.orderScratch;
    out.clear();
    // Places a window and then, recursively, the windows docked in it. With A docked in H and a
    // floating F, the order A, F, H becomes F, H, A.
    auto place = [&](auto&& self, ImGuiWindow* w, int depth) -> void {
        out.push_back(w);
        if (depth > 16)
            return;
        auto it = children.find(w);
        if (it == children.end())
            return;
        for (ImGuiWindow* c : it->second)
            self(self, c, depth + 1);
    };
    for (ImGuiWindow* w : ws) {
        ImGuiWindow* host = DockHostOf(dc, w);
        // Starts only from windows without a host in the list; docked windows are reached through
        // their host.
        if (!host || host == w || std::find(ws.begin(), ws.end(), host) == ws.end())
            place(place, w, 0);
    }
    if ((int)out.size() != ws.Size)
        return; // a cycle would lose windows: leave the order as it is
    // The list has the same length and holds the same pointers, so only the order changes.
    for (int i = 0; i < ws.Size; ++i)
        ws[i] = out[(size_t)i];
}

} // namespace Dock::detail
