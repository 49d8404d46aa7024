// Public entry points: context, dock spaces, Begin/End of dockable windows, queries and style.
#include "dock/DockInternal.h"

#include <cstdio>

namespace Dock {

namespace detail {

// The layer's state hangs off its ini handler (UserData), so every ImGui context carries its own; the pointer is
// cached per thread for the context that is current.
static thread_local ImGuiContext* s_cachedImGui = nullptr;
static thread_local Context* s_cachedDock = nullptr;

// Looks the handler up only when the current ImGui context differs from the cached one. A null
// result is cached as well, so state installed later for the same context is seen only because
// CreateContext writes both cache variables itself.
Context* Current()
{
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (g != s_cachedImGui) {
        s_cachedImGui = g;
        ImGuiSettingsHandler* h = g ? ImGui::FindSettingsHandler("Docking") : nullptr;
        s_cachedDock = h ? static_cast<Context*>(h->UserData) : nullptr;
    }
    return s_cachedDock;
}

static void OnNewFramePost(ImGuiContext*, ImGuiContextHook* hook)
{
    // Runs at the end of NewFrame, before the application submits windows, so a drop changes the
    // tree before DockSpace and Begin read it in this frame.
    ApplyPendingDrop(*static_cast<Context*>(hook->UserData));
}

static void OnEndFramePre(ImGuiContext*, ImGuiContextHook* hook)
{
    Context& dc = *static_cast<Context*>(hook->UserData);
    const int frame = ImGui::GetFrameCount();
    // Windows not submitted this frame leave their node but remember it, so a reopened panel returns there.
    for (auto& [id, w] : dc.windows)
        if (w->node && w->lastFrameBegun != frame)
            RemoveWindowFromNode(dc, w.get(), true);
    // Runs after the loop above so that tabs are drawn only for windows still in their node.
    // FixDisplayOrder comes last because DrawTabBars can create windows and undock one, and both
    // affect the stacking.
    DrawTabBars(dc);
    UpdateDropTarget(dc);
    FixDisplayOrder(dc);
}

static void Destroy(Context* dc)
{
    if (s_cachedDock == dc) {
        s_cachedDock = nullptr;
        s_cachedImGui = nullptr;
    }
    delete dc;
}

// Frees the state when the ImGui context shuts down while the layer is still installed.
// DestroyContext removes this hook before it deletes the state, so the two paths do not both free
// it.
static void OnShutdown(ImGuiContext*, ImGuiContextHook* hook) { Destroy(static_cast<Context*>(hook->UserData)); }

} // namespace detail

using namespace detail;

void CreateContext()
{
    ImGuiContext* g = ImGui::GetCurrentContext();
    IM_ASSERT(g && "Dock::CreateContext() needs a current ImGui context");
    if (Current())
        return;
    auto* dc = new Context();
    dc->imgui = g;
    InstallSettingsHandlers(*dc);
    // The two arrays are matched by index: types[i] is served by callbacks[i], and the returned id
    // goes into hookIds[i] for DestroyContext.
    const ImGuiContextHookType types[3] = {ImGuiContextHookType_NewFramePost, ImGuiContextHookType_EndFramePre,
                                           ImGuiContextHookType_Shutdown};
    const ImGuiContextHookCallback callbacks[3] = {OnNewFramePost, OnEndFramePre, OnShutdown};
    for (int i = 0; i < 3; ++i) {
        ImGuiContextHook hook;
        hook.Type = types[i];
        hook.Callback = callbacks[i];
        hook.UserData = dc;
        dc->hookIds[i] = ImGui::AddContextHook(g, &hook);
    }
    // The Current() call above has just cached null for this context, and would keep returning it
    // without these two assignments.
    s_cachedImGui = g;
    s_cachedDock = dc;
}

void DestroyContext()
{
    Context* dc = Current();
    if (!dc)
        return;
    // The hooks and the settings handlers hold dc as their UserData, so they go before the state
    // is deleted.
    for (ImGuiID id : dc->hookIds)
        ImGui::RemoveContextHook(dc->imgui, id);
    RemoveSettingsHandlers(*dc);
    Destroy(dc);
}

// Must run before the Begin of windows docked in it: Begin undocks a window whose root was not
// marked alive in the same frame. The window class argument is ignored.
ImGuiID DockSpace(ImGuiID id, const ImVec2& sizeArg, ImGuiDockNodeFlags flags, const ImGuiWindowClass*)
{
    Context* dc = Current();
    IM_ASSERT(dc && "Dock::CreateContext() was not called");
    ImGuiContext& g = *GImGui;
    ImGuiWindow* host = g.CurrentWindow;
    Node* root = FindNode(*dc, id);
    if (root && !root->isRoot())
        return id; // the id names a node inside another dock space: not ours to move
    if (!root) {
        // Only a new node is made its own central node; one that already exists keeps its splits
        // and local flags.
        root = AddNode(*dc, id);
        root->localFlags = ImGuiDockNodeFlags_DockSpace | ImGuiDockNodeFlags_CentralNode;
    }
    root->localFlags |= ImGuiDockNodeFlags_DockSpace;
    root->sharedFlags = flags & ~ImGuiDockNodeFlags_KeepAliveOnly;
    // Being alive and being visible are tracked separately. Begin keeps a window docked while its
    // root is alive, but shows it only if lastFrameVisible, set past the early return below, is
    // also this frame.
    root->lastFrameAlive = g.FrameCount;
    root->hostWindow = host;
    root->hostWindowId = host->ID;
    // A hidden host (an unselected tab, a collapsed window) keeps its dock space alive without showing it.
    if (host->SkipItems)
        flags |= ImGuiDockNodeFlags_KeepAliveOnly;
    if (flags & ImGuiDockNodeFlags_KeepAliveOnly)
        return id;

    root->lastFrameVisible = g.FrameCount;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Zero or negative sizes count back from the available space: with 800 available, 0 gives 800
    // and -100 gives 700. The result of that sum is never below 4.
    ImVec2 size = ImTrunc(sizeArg);
    if (size.x <= 0.0f)
        size.x = ImMax(avail.x + size.x, 4.0f);
    if (size.y <= 0.0f)
        size.y = ImMax(avail.y + size.y, 4.0f);
    root->pos = ImTrunc(host->DC.CursorPos);
    root->size = size;
    ImGui::ItemSize(size);
    // The layout comes first because the splitters are placed from node positions. HandleSplitters
    // lays the tree out again if a drag changes it, so the leaves collected below have their final
    // rectangles.
    UpdateTree(*dc, root);
    HandleSplitters(*dc, root);

    const bool passthru = (flags & ImGuiDockNodeFlags_PassthruCentralNode) != 0;
    std::vector<Node*> leaves;
    CollectLeaves(root, leaves);
    const ImU32 emptyCol = ImGui::ColorConvertFloat4ToU32(dc->style.DockingEmptyBg);
    for (Node* n : leaves)
        if (n->visible && n->windows.empty() && !(passthru && n->isCentral()))
            host->DrawList->AddRectFilled(n->pos, n->pos + n->size, emptyCol);
    return id;
}

// Settles first whether the window is docked in this frame, then either passes it to ImGui::Begin
// unchanged or pins it to its node. Each path calls ImGui::Begin once, so End is due whatever is
// returned.
bool Begin(const char* name, bool* p_open, ImGuiWindowFlags flags)
{
    const bool noDocking = (flags & ImGuiWindowFlags_NoDocking) != 0;
    flags &= ~ImGuiWindowFlags_NoDocking;
    Context* dc = Current();
    if (!dc)
        return ImGui::Begin(name, p_open, flags);

    ImGuiContext& g = *GImGui;
    // This is the same hash ImGui uses for the window's ID, which lets other functions find the
    // record from ImGuiWindow::ID.
    WindowRec* w = GetOrAddWindow(*dc, ImHashStr(name));
    w->windowClass = dc->hasNextClass ? dc->nextClass : ImGuiWindowClass();
    dc->hasNextClass = false;
    if (w->lastFrameBegun == g.FrameCount)
        return ImGui::Begin(name, p_open, flags); // appending to the window

    w->lastFrameBegun = g.FrameCount;
    w->noDocking = noDocking;
    w->hasCloseButton = p_open != nullptr;
    // The tab's close button was clicked at the end of an earlier frame, and this is the first
    // chance to tell the caller. The window is still submitted once more; when the caller then
    // stops, OnEndFramePre takes it out of its node.
    if (w->wantClose) {
        w->wantClose = false;
        if (p_open)
            *p_open = false;
    }
    if (w->node) {
        // As in the docking branch: asking for NoDocking, placing the window, or a dock space that was not
        // submitted before the window this frame, each undock it.
        const bool posSet = (g.NextWindowData.Flags & ImGuiNextWindowDataFlags_HasPos) &&
                            (!w->window || (w->window->SetWindowPosAllowFlags & g.NextWindowData.PosCond));
        // A position counts only while its condition still holds, so ImGuiCond_FirstUseEver does
        // not undock a window once that condition is spent.
        if (noDocking || posSet || RootOf(w->node)->lastFrameAlive != g.FrameCount)
            UndockWindow(*dc, w);
    } else if (w->dockId != 0) {
        Node* n = FindNode(*dc, w->dockId);
        Node* root = n ? RootOf(n) : nullptr;
        const bool inside = n && w->window && IsInsideWindow(*dc, n, w->window); // never into itself
        if (!noDocking && n && n->isLeaf() && root->isDockSpace() && root->lastFrameAlive == g.FrameCount && !inside) {
            AddWindowToNode(*dc, n, w, n->selectedTabId == w->tabId);
            // DockSpace has already laid out the tree in this frame, so it is repeated here to
            // give the node a valid rectangle before ContentRect reads it.
            if (root->lastFrameVisible == g.FrameCount)
                UpdateTree(*dc, root);
        } else if (!n || !n->isLeaf() || !root->isDockSpace() || root->lastFrameAlive != g.FrameCount || inside) {
            // The remembered node cannot take the window, so it is forgotten and the window floats
            // from now on. If NoDocking is the only obstacle this branch is skipped and dockId
            // survives for a later Begin without the flag.
            w->dockId = 0;
            w->dockOrder = -1;
        }
    }

    if (!w->node) {
        const bool open = ImGui::Begin(name, p_open, flags);
        w->window = g.CurrentWindow;
        return open;
    }

    Node* node = w->node;
    Node* root = RootOf(node);
    const bool shown = root->lastFrameVisible == g.FrameCount && node->selectedTabId == w->tabId;
    const ImRect r = ContentRect(node);
    // The node decides a docked window's size: a size constraint meant for the next window does not shrink it.
    g.NextWindowData.Flags &= ~ImGuiNextWindowDataFlags_HasSizeConstraint;
    ImGui::SetNextWindowPos(r.Min, ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImMax(r.GetSize(), ImVec2(1, 1)), ImGuiCond_Always);
    flags |= ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // The style's usual minimum size could make the window larger than a small node.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // Zero alpha at Begin hides the window for this frame and makes Begin return false (items are skipped).
    if (!shown)
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.0f);
    const bool open = ImGui::Begin(name, p_open, flags);
    // Popped straight after Begin so that the window's contents use the caller's style; the third
    // entry is the alpha pushed only for a window that is not shown.
    ImGui::PopStyleVar(shown ? 2 : 3);
    w->window = g.CurrentWindow;
    return open && shown;
}

void End() { ImGui::End(); }

void SetNextWindowClass(const ImGuiWindowClass* windowClass)
{
    Context* dc = Current();
    if (!dc || !windowClass)
        return;
    // The class is copied and used up by the next Begin, so the caller's object need not outlive
    // this call.
    dc->nextClass = *windowClass;
    dc->hasNextClass = true;
}

void SetNextWindowViewport(ImGuiID) {}

// Tells whether the window sits in a node, also when another tab is selected and it is not shown.
bool DockIsActive(const ImGuiWindow* window)
{
    Context* dc = Current();
    if (!dc || !window)
        return false;
    WindowRec* w = FindWindow(*dc, window->ID);
    return w && w->node != nullptr;
}

bool IsWindowDocked() { return DockIsActive(GImGui->CurrentWindow); }

ImGuiID GetWindowDockID()
{
    Context* dc = Current();
    if (!dc)
        return 0;
    WindowRec* w = FindWindow(*dc, GImGui->CurrentWindow->ID);
    return w && w->node ? w->node->id : 0;
}

Style& GetStyle()
{
    Context* dc = Current();
    IM_ASSERT(dc && "Dock::CreateContext() was not called");
    return dc->style;
}

// Slots are numbered with the two docking colours among them, while ImGui's own array lacks them.
// Slots below DockingPreview map unchanged and those above DockingEmptyBg move down by two, so
// DockingEmptyBg + 1 is stored at DockingEmptyBg - 1. Slots past the end are ignored.
void SetStyleColor(int slot, const ImVec4& colour)
{
    if (slot == ImGuiCol_DockingPreview)
        GetStyle().DockingPreview = colour;
    else if (slot == ImGuiCol_DockingEmptyBg)
        GetStyle().DockingEmptyBg = colour;
    else if (slot >= 0 && slot < ImGuiCol_DockingPreview)
        ImGui::GetStyle().Colors[slot] = colour;
    else if (slot > ImGuiCol_DockingEmptyBg && slot - 2 < ::ImGuiCol_COUNT)
        ImGui::GetStyle().Colors[slot - 2] = colour;
}

} // namespace Dock
