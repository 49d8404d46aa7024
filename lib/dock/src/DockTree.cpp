// The node tree: adding and removing windows, splitting and merging nodes, visibility and layout.
// Sizes follow the docking branch's policy, so layouts written by it look the same here: a child holding the
// central node takes what its sibling leaves; otherwise children share the space by their reference sizes.
#include "dock/DockInternal.h"

#include <algorithm>

namespace Dock::detail {

Node* FindNode(Context& dc, ImGuiID id)
{
    auto it = dc.nodes.find(id);
    return it == dc.nodes.end() ? nullptr : it->second.get();
}

// An id of 0 asks for the lowest free id from 1 up: with 1, 2 and 4 taken it gives 3. A known id
// returns the existing node unchanged. The map owns the nodes through unique_ptr, so a returned
// pointer stays valid while other nodes are added.
Node* AddNode(Context& dc, ImGuiID id)
{
    if (id == 0) {
        id = 1;
        while (dc.nodes.count(id))
            ++id;
    }
    auto& slot = dc.nodes[id];
    if (!slot) {
        slot = std::make_unique<Node>();
        slot->id = id;
    }
    return slot.get();
}

Node* RootOf(Node* node)
{
    while (node && node->parent)
        node = node->parent;
    return node;
}

// Only the root's shared flags, the node's own flags and its windows' overrides count; nodes in
// between add nothing.
int MergedFlags(const Node* node)
{
    const Node* root = node;
    while (root->parent)
        root = root->parent;
    int flags = root->sharedFlags | node->localFlags;
    for (const WindowRec* w : node->windows)
        flags |= w->windowClass.DockNodeFlagsOverrideSet;
    return flags;
}

WindowRec* FindWindow(Context& dc, ImGuiID id)
{
    auto it = dc.windows.find(id);
    return it == dc.windows.end() ? nullptr : it->second.get();
}

WindowRec* GetOrAddWindow(Context& dc, ImGuiID id)
{
    auto& slot = dc.windows[id];
    if (!slot) {
        slot = std::make_unique<WindowRec>();
        slot->id = id;
        // Loaded "Selected=" values are compared with this id, so changing how it is hashed would
        // lose the saved tab selection.
        slot->tabId = ImHashStr("#TAB", 4, id);
        // A window first seen after the ini was read picks up its saved place here;
        // DockingApplyAll only reaches records that exist by then.
        auto it = dc.iniDock.find(id);
        if (it != dc.iniDock.end()) {
            slot->dockId = it->second.first;
            slot->dockOrder = it->second.second;
        }
    }
    return slot.get();
}

// Windows that remember a node (closed panels) follow their node's content when it moves to another node.
static void RenameReferences(Context& dc, ImGuiID from, ImGuiID to)
{
    // Docked windows are left out: the code that moves them sets their dockId together with their
    // node.
    for (auto& [id, w] : dc.windows)
        if (w->dockId == from && w->node == nullptr)
            w->dockId = to;
    for (auto& [id, entry] : dc.iniDock)
        if (entry.first == from)
            entry.first = to;
}

// An empty node keeps its flag as it is, so a hidden bar stays hidden until windows return.
void RefreshTabBarFlag(Node* node)
{
    // The docking branch implements the auto-hidden tab bar by toggling the saved HiddenTabBar flag.
    if (node->windows.size() > 1)
        node->localFlags &= ~ImGuiDockNodeFlags_HiddenTabBar;
    else if (node->windows.size() == 1 && (MergedFlags(node) & ImGuiDockNodeFlags_AutoHideTabBar))
        node->localFlags |= ImGuiDockNodeFlags_HiddenTabBar;
}

bool TabBarShown(const Node* node)
{
    return !node->windows.empty() &&
           !(MergedFlags(node) & (ImGuiDockNodeFlags_NoTabBar | ImGuiDockNodeFlags_HiddenTabBar));
}

ImRect ContentRect(const Node* node)
{
    ImRect r(node->pos, node->pos + node->size);
    // The clamp keeps a node shorter than its tab bar from giving an inverted rectangle; its
    // content is then just empty.
    if (TabBarShown(node))
        r.Min.y = ImMin(r.Max.y, r.Min.y + ImGui::GetFrameHeight());
    return r;
}

void AddWindowToNode(Context& dc, Node* node, WindowRec* w, bool select)
{
    // The window must have left its old node first, or that node would still list it.
    IM_ASSERT(node->isLeaf() && w->node == nullptr);
    auto at = node->windows.end();
    // A remembered order puts the tab before the first one with a higher order: 1 lands between 0
    // and 2. An order of -1 appends.
    if (w->dockOrder >= 0)
        at = std::find_if(node->windows.begin(), node->windows.end(),
                          [&](const WindowRec* o) { return o->dockOrder > w->dockOrder; });
    node->windows.insert(at, w);
    w->node = node;
    w->dockId = node->id;
    if (select || node->selectedTabId == 0)
        node->selectedTabId = w->tabId;
    RefreshTabBarFlag(node);
}

// The parent absorbs the sibling of a removed child: the parent keeps its id (a dock space's root keeps the id
// it was submitted with) and takes the sibling's windows or children.
static void MergeIntoParent(Context& dc, Node* removed)
{
    Node* parent = removed->parent;
    Node* sibling = parent->child[0] == removed ? parent->child[1] : parent->child[0];
    parent->splitAxis = sibling->splitAxis;
    parent->child[0] = sibling->child[0];
    parent->child[1] = sibling->child[1];
    for (Node* c : parent->child)
        if (c)
            c->parent = parent;
    parent->windows = std::move(sibling->windows);
    for (WindowRec* w : parent->windows) {
        w->node = parent;
        w->dockId = parent->id;
    }
    parent->selectedTabId = sibling->selectedTabId;
    parent->localFlags = (parent->localFlags & ~kTransferFlags) | (sibling->localFlags & kTransferFlags) |
                         (removed->localFlags & ImGuiDockNodeFlags_CentralNode);
    // Closed windows that remember either child must now name the parent, since both ids vanish
    // below.
    RenameReferences(dc, sibling->id, parent->id);
    RenameReferences(dc, removed->id, parent->id);
    ImGuiID a = removed->id, b = sibling->id;
    dc.nodes.erase(a);
    dc.nodes.erase(b);
}

void RemoveWindowFromNode(Context& dc, WindowRec* w, bool keepDockId)
{
    Node* node = w->node;
    if (!node)
        return;
    auto it = std::find(node->windows.begin(), node->windows.end(), w);
    // Taken before the erase, because it serves both as the remembered tab order and to choose the
    // next selection.
    const size_t index = (size_t)(it - node->windows.begin());
    if (it != node->windows.end())
        node->windows.erase(it);
    w->node = nullptr;
    w->dockId = keepDockId ? node->id : 0;
    w->dockOrder = keepDockId ? (int)index : -1;
    if (node->selectedTabId == w->tabId) {
        node->selectedTabId = 0;
        // The right-hand neighbour takes over, or the new last tab. Removing B from A, B, C gives
        // index 1, now C; removing C gives min(2, 1) = 1, which is B.
        if (!node->windows.empty())
            node->selectedTabId = node->windows[ImMin(index, node->windows.size() - 1)]->tabId;
    }
    // A node that a window left for good goes away; one that a closed window may come back to stays (hidden).
    if (node->windows.empty() && !node->isCentral() && !node->isRoot() && !keepDockId) {
        // The merge destroys this node, so nothing may touch it afterwards. The root has no parent
        // to merge into, and the central node stays even when empty.
        MergeIntoParent(dc, node);
        return;
    }
    RefreshTabBarFlag(node);
}

void UndockWindow(Context& dc, WindowRec* w)
{
    RemoveWindowFromNode(dc, w, false);
    if (ImGuiWindow* win = w->window) {
        // Back to the size it had before docking; a window docked from a loaded layout has none and keeps its node's
        // size, at most 90 % of the display (as the docking branch does).
        ImVec2 size = w->floatSize.x > 0 && w->floatSize.y > 0 ? w->floatSize : win->SizeFull;
        size = ImMin(size, ImTrunc(ImGui::GetMainViewport()->WorkSize * 0.90f));
        ImGui::SetWindowSize(win, size, ImGuiCond_Always);
        win->Flags &= ~(ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::BringWindowToDisplayFront(win);
    }
    ImGui::MarkIniSettingsDirty();
}

// The node keeps its id and place but becomes the inner node; its content, tabs or a whole
// subtree, moves to the inheriting child. The other child comes back empty for the caller to fill.
// The ratio is always the share of child 0, whichever child inherits.
Node* SplitNode(Context& dc, Node* node, ImGuiAxis axis, int inheritorIdx, float ratio)
{
    Node* a = AddNode(dc, 0);
    a->parent = node;
    Node* b = AddNode(dc, 0);
    b->parent = node;
    Node* inheritor = inheritorIdx == 0 ? a : b;
    Node* other = inheritorIdx == 0 ? b : a;

    inheritor->child[0] = node->child[0];
    inheritor->child[1] = node->child[1];
    inheritor->splitAxis = node->splitAxis;
    for (Node* c : inheritor->child)
        if (c)
            c->parent = inheritor;
    inheritor->windows = std::move(node->windows);
    // A moved-from vector has no guaranteed content, and an inner node must hold no windows.
    node->windows.clear();
    for (WindowRec* w : inheritor->windows) {
        w->node = inheritor;
        w->dockId = inheritor->id;
    }
    inheritor->selectedTabId = node->selectedTabId;
    node->selectedTabId = 0;
    RenameReferences(dc, node->id, inheritor->id);
    inheritor->localFlags = node->localFlags & kTransferFlags;
    node->localFlags &= ~kTransferFlags;

    node->child[0] = a;
    node->child[1] = b;
    node->splitAxis = axis;
    // For 1280 pixels, a separator of 2 and a ratio of 0.25, avail is 1278 and the references
    // become 319 and 959. The lower bound keeps a tiny or not yet sized node from giving negative
    // references.
    const float avail = ImMax(node->size[axis] - SeparatorSize(dc), ImGui::GetStyle().WindowMinSize[axis] * 2.0f);
    a->sizeRef = b->sizeRef = node->size;
    a->sizeRef[axis] = ImTrunc(avail * ratio);
    b->sizeRef[axis] = ImTrunc(avail - a->sizeRef[axis]);
    a->size = a->sizeRef;
    b->size = b->sizeRef;
    return other;
}

// Children go first, and nothing is merged into the parent. This erases from dc.nodes, so a caller
// looping over that map must collect ids beforehand, as DockingApplyAll does.
void DeleteTree(Context& dc, Node* node)
{
    for (Node* c : node->child)
        if (c)
            DeleteTree(dc, c);
    for (WindowRec* w : node->windows) {
        w->node = nullptr;
        w->dockId = 0;
    }
    if (node->parent) {
        Node* p = node->parent;
        if (p->child[0] == node)
            p->child[0] = nullptr;
        if (p->child[1] == node)
            p->child[1] = nullptr;
    }
    dc.nodes.erase(node->id);
}

// Window records outlive the nodes, so their pointers are reset before the nodes are freed.
void ClearAllNodes(Context& dc)
{
    for (auto& [id, w] : dc.windows) {
        w->node = nullptr;
        w->dockId = 0;
        w->dockOrder = -1;
    }
    dc.nodes.clear();
    dc.drop = DropRequest();
}

float SeparatorSize(Context& dc) { return ImMax(0.0f, dc.style.DockingSeparatorSize); }

static bool UpdateVisible(Node* node)
{
    if (node->isLeaf()) {
        node->visible = node->isCentral() || !node->windows.empty() || (node->isRoot() && node->isDockSpace());
        node->hasCentralChild = node->isCentral();
        RefreshTabBarFlag(node);
        return node->visible;
    }
    // Both calls run before the "||" below; short-circuiting would leave the second subtree with
    // stale flags.
    const bool v0 = UpdateVisible(node->child[0]);
    const bool v1 = UpdateVisible(node->child[1]);
    node->visible = v0 || v1 || node->isRoot();
    node->hasCentralChild = node->child[0]->hasCentralChild || node->child[1]->hasCentralChild;
    return node->visible;
}

static void Layout(Context& dc, Node* node, ImVec2 pos, ImVec2 size)
{
    node->pos = pos;
    node->size = size;
    if (node->isLeaf())
        return;
    Node* c0 = node->child[0];
    Node* c1 = node->child[1];
    // With one child hidden, both get the full rectangle, so the visible one fills the node
    // without a separator.
    ImVec2 p0 = pos, p1 = pos, s0 = size, s1 = size;
    if (c0->visible && c1->visible) {
        const int axis = node->splitAxis;
        const float spacing = SeparatorSize(dc);
        const float avail = ImMax(size[axis] - spacing, 0.0f);
        // The least share per child: 32 for a WindowMinSize of 32 and ample room, but 20 when only
        // 40 pixels are available.
        const float minEach = ImTrunc(ImMin(avail, ImGui::GetStyle().WindowMinSize[axis] * 2.0f) * 0.5f);
        // The side without the central node keeps its reference size: with 1278 available and a
        // reference of 640, the central side gets 638 and alone absorbs any resizing.
        if (c0->sizeRef[axis] != 0.0f && c1->hasCentralChild && !c0->hasCentralChild) {
            s0[axis] = ImMax(0.0f, ImMin(avail - minEach, c0->sizeRef[axis]));
            s1[axis] = avail - s0[axis];
        } else if (c1->sizeRef[axis] != 0.0f && c0->hasCentralChild && !c1->hasCentralChild) {
            s1[axis] = ImMax(0.0f, ImMin(avail - minEach, c1->sizeRef[axis]));
            s0[axis] = avail - s1[axis];
        } else {
            // References of 300 and 100 over 798 pixels give 599 and 199. Rounding one side and
            // subtracting for the other leaves no gap; without references the space is halved.
            const float total = c0->sizeRef[axis] + c1->sizeRef[axis];
            const float ratio = total > 0.0f ? c0->sizeRef[axis] / total : 0.5f;
            s0[axis] = ImMax(minEach, ImTrunc(avail * ratio + 0.5f));
            s1[axis] = avail - s0[axis];
        }
        p1[axis] = pos[axis] + s0[axis] + spacing;
    }
    Layout(dc, c0, p0, s0);
    Layout(dc, c1, p1, s1);
}

// Visibility must come first, as Layout reads visible and hasCentralChild. The caller sets the
// root's position and size beforehand.
void UpdateTree(Context& dc, Node* root)
{
    UpdateVisible(root);
    Layout(dc, root, root->pos, root->size);
}

Node* VisibleLeafAt(Node* node, ImVec2 p)
{
    // The visibility test matters because a hidden child's rectangle can cover its sibling's. A
    // point on a separator lies in neither child and gives null.
    if (!node->visible || !ImRect(node->pos, node->pos + node->size).Contains(p))
        return nullptr;
    if (node->isLeaf())
        return node;
    if (Node* n = VisibleLeafAt(node->child[0], p))
        return n;
    return VisibleLeafAt(node->child[1], p);
}

// Appends in child order without clearing the list, and includes hidden leaves.
void CollectLeaves(Node* node, std::vector<Node*>& out)
{
    if (node->isLeaf()) {
        out.push_back(node);
        return;
    }
    CollectLeaves(node->child[0], out);
    CollectLeaves(node->child[1], out);
}

ImGuiWindow* DockHostOf(Context& dc, ImGuiWindow* window)
{
    WindowRec* w = FindWindow(dc, window->ID);
    if (!w)
        return nullptr;
    // A window that is not docked itself may still belong to a node through tabBarOf; that is
    // looked up by id, so a node since deleted gives null.
    Node* node = w->node ? w->node : (w->tabBarOf ? FindNode(dc, w->tabBarOf) : nullptr);
    if (!node)
        return nullptr;
    Node* root = RootOf(node);
    return root->hostWindow ? root->hostWindow->RootWindow : nullptr;
}

// Tells whether docking the window into this node would put it inside itself. If the node's host A
// is docked in a space hosted by B, the walk goes A, then B, so both count as containing it.
bool IsInsideWindow(Context& dc, Node* node, ImGuiWindow* window)
{
    if (!node || !window)
        return false;
    Node* root = RootOf(node);
    ImGuiWindow* host = root->hostWindow ? root->hostWindow->RootWindow : nullptr;
    // Bounded walk up the chain of hosts: a chain that loops is treated as inside, so nothing docks into it.
    for (int depth = 0; host && depth < 32; ++depth) {
        if (host == window->RootWindow)
            return true;
        host = DockHostOf(dc, host);
    }
    // A host left over means the 32 steps ran out; a chain that ended normally leaves null.
    return host != nullptr;
}

} // namespace Dock::detail
