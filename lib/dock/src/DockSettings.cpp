// The layout in the ini text, in the form Dear ImGui's docking branch writes, so existing "imgui.ini" files
// of workspaces load:
//   [Window][Line Graph##3]
//   Pos=0,52 / Size=640,668 / Collapsed=0 / DockId=0x00000001,0      (DockId added to the window entries)
//   [Docking][Data]
//   DockSpace     ID=0x8B93E3BD Window=0xA787BDB4 Pos=0,52 Size=1280,668 Split=X
//     DockNode    ID=0x00000001 Parent=0x8B93E3BD SizeRef=640,668 Selected=0x1D7C1F33
//     DockNode    ID=0x00000002 Parent=0x8B93E3BD SizeRef=638,668 CentralNode=1
// "[Docking]" is a handler of ours; the "DockId=" lines ride on Dear ImGui's own "[Window]" handler, whose
// read and write functions are wrapped.
#include "dock/DockInternal.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace Dock::detail {

static Context& Ctx(ImGuiSettingsHandler* handler) { return *static_cast<Context*>(handler->UserData); }

static void DockingClear(ImGuiContext*, ImGuiSettingsHandler* handler)
{
    Context& dc = Ctx(handler);
    dc.nodeSettings.clear();
    dc.iniDock.clear();
    ClearAllNodes(dc);
}

static void* DockingReadOpen(ImGuiContext*, ImGuiSettingsHandler* handler, const char* name)
{
    return std::strcmp(name, "Data") == 0 ? handler->UserData : nullptr;
}

static const char* SkipBlank(const char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

// Fields come in the docking branch's fixed order; a line that does not start like a node is skipped.
static void DockingReadLine(ImGuiContext*, ImGuiSettingsHandler* handler, void*, const char* line)
{
    NodeSettings ns;
    int r = 0, x = 0, y = 0;
    char c = 0;
    line = SkipBlank(line);
    if (std::strncmp(line, "DockNode", 8) == 0)
        line = SkipBlank(line + 8);
    else if (std::strncmp(line, "DockSpace", 9) == 0) {
        line = SkipBlank(line + 9);
        ns.flags |= ImGuiDockNodeFlags_DockSpace;
    } else
        return;
    if (std::sscanf(line, "ID=0x%08X%n", &ns.id, &r) == 1)
        line += r;
    else
        return;
    if (std::sscanf(line, " Parent=0x%08X%n", &ns.parentId, &r) == 1) {
        line += r;
        if (ns.parentId == 0)
            return;
    }
    if (std::sscanf(line, " Window=0x%08X%n", &ns.windowId, &r) == 1) {
        line += r;
        if (ns.windowId == 0)
            return;
    }
    if (ns.parentId == 0) {
        if (std::sscanf(line, " Pos=%i,%i%n", &x, &y, &r) == 2) {
            line += r;
            ns.pos = ImVec2ih((short)x, (short)y);
        } else
            return;
        if (std::sscanf(line, " Size=%i,%i%n", &x, &y, &r) == 2) {
            line += r;
            ns.size = ImVec2ih((short)x, (short)y);
        } else
            return;
    } else if (std::sscanf(line, " SizeRef=%i,%i%n", &x, &y, &r) == 2) {
        line += r;
        ns.sizeRef = ImVec2ih((short)x, (short)y);
    }
    if (std::sscanf(line, " Split=%c%n", &c, &r) == 1) {
        line += r;
        ns.split = c == 'X' ? ImGuiAxis_X : c == 'Y' ? ImGuiAxis_Y : ImGuiAxis_None;
    }
    struct Flag {
        const char* fmt;
        int flag;
    };
    static const Flag flags[] = {{" NoResize=%d%n", ImGuiDockNodeFlags_NoResize},
                                 {" CentralNode=%d%n", ImGuiDockNodeFlags_CentralNode},
                                 {" NoTabBar=%d%n", ImGuiDockNodeFlags_NoTabBar},
                                 {" HiddenTabBar=%d%n", ImGuiDockNodeFlags_HiddenTabBar},
                                 {" NoWindowMenuButton=%d%n", ImGuiDockNodeFlags_NoWindowMenuButton},
                                 {" NoCloseButton=%d%n", ImGuiDockNodeFlags_NoCloseButton}};
    for (const Flag& f : flags)
        if (std::sscanf(line, f.fmt, &x, &r) == 1) {
            line += r;
            if (x != 0)
                ns.flags |= f.flag;
        }
    if (std::sscanf(line, " Selected=0x%08X%n", &ns.selected, &r) == 1)
        line += r;
    Ctx(handler).nodeSettings.push_back(ns);
}

// The docking branch writes a tree top-down, so every parent comes before its children. A parent that is
// missing, comes later or is the node itself (the only ways to form a cycle) or a chain deeper than any
// split a person makes marks a damaged file; the tree code recurses along the chain, so such a layout is
// ignored whole, its windows come up floating, and the reason goes to standard error.
static bool LayoutIsSound(const std::vector<NodeSettings>& nodes, std::string* why)
{
    std::unordered_map<ImGuiID, int> depthOf; // nodes read so far
    char text[128];
    for (const NodeSettings& ns : nodes) {
        if (ns.id == 0 || depthOf.count(ns.id))
            continue; // skipped when applied, as before
        int depth = 0;
        if (ns.parentId != 0) {
            const auto parent = depthOf.find(ns.parentId);
            if (parent == depthOf.end()) {
                std::snprintf(text, sizeof text, "node 0x%08X names parent 0x%08X, %s", ns.id, ns.parentId,
                              ns.parentId == ns.id ? "itself" : "which does not come before it");
                *why = text;
                return false;
            }
            depth = parent->second + 1;
            if (depth > kMaxLayoutDepth) {
                std::snprintf(text, sizeof text, "node 0x%08X lies more than %d levels deep", ns.id, kMaxLayoutDepth);
                *why = text;
                return false;
            }
        }
        depthOf.emplace(ns.id, depth);
    }
    return true;
}

static void DockingApplyAll(ImGuiContext*, ImGuiSettingsHandler* handler)
{
    Context& dc = Ctx(handler);
    if (std::string why; !LayoutIsSound(dc.nodeSettings, &why)) {
        std::fprintf(stderr, "Error: imgui.ini: dock layout ignored: %s\n", why.c_str());
        dc.nodeSettings.clear();
    }
    for (const NodeSettings& ns : dc.nodeSettings) {
        if (ns.id == 0 || FindNode(dc, ns.id))
            continue;
        Node* n = AddNode(dc, ns.id);
        n->pos = ImVec2(ns.pos.x, ns.pos.y);
        n->size = ImVec2(ns.size.x, ns.size.y);
        n->sizeRef = ImVec2(ns.sizeRef.x, ns.sizeRef.y);
        n->selectedTabId = ns.selected;
        n->splitAxis = ns.split;
        n->localFlags = ns.flags & kSavedFlags;
        n->hostWindowId = ns.windowId;
        if (ns.parentId)
            if (Node* p = FindNode(dc, ns.parentId)) {
                if (!p->child[0])
                    p->child[0] = n;
                else if (!p->child[1])
                    p->child[1] = n;
                else
                    continue;
                n->parent = p;
            }
    }
    // Only dock spaces are kept: floating dock nodes of the docking branch have no counterpart here, and their
    // windows come up floating. A split node missing a child is made a leaf again.
    std::vector<ImGuiID> drop;
    for (auto& [id, n] : dc.nodes) {
        if (n->isRoot() && !n->isDockSpace())
            drop.push_back(id);
        if (n->child[0] && !n->child[1])
            drop.push_back(n->child[0]->id);
    }
    for (ImGuiID id : drop)
        if (Node* n = FindNode(dc, id))
            DeleteTree(dc, n);
    // A node with two children splits along an axis; a damaged line may have lost it (the tree code
    // indexes sizes by the axis), so such a split is taken as side by side.
    for (auto& [id, n] : dc.nodes)
        if (!n->child[0])
            n->splitAxis = ImGuiAxis_None;
        else if (n->splitAxis != ImGuiAxis_X && n->splitAxis != ImGuiAxis_Y) {
            std::fprintf(stderr, "Error: imgui.ini: dock node 0x%08X has two parts but no split axis; split along X\n",
                         n->id);
            n->splitAxis = ImGuiAxis_X;
        }
    for (auto& [id, w] : dc.windows) {
        auto it = dc.iniDock.find(id);
        if (it != dc.iniDock.end() && !w->node) {
            w->dockId = it->second.first;
            w->dockOrder = it->second.second;
        }
    }
}

static void WriteNode(ImGuiTextBuffer* buf, const Node* n, int depth, int maxDepth)
{
    buf->appendf("%*s%s%*s", depth * 2, "", n->isDockSpace() && n->isRoot() ? "DockSpace" : "DockNode ",
                 (maxDepth - depth) * 2, "");
    buf->appendf(" ID=0x%08X", n->id);
    if (n->parent) {
        const ImVec2ih sizeRef(n->sizeRef);
        buf->appendf(" Parent=0x%08X SizeRef=%d,%d", n->parent->id, sizeRef.x, sizeRef.y);
    } else {
        if (n->hostWindowId)
            buf->appendf(" Window=0x%08X", n->hostWindowId);
        const ImVec2ih pos(n->pos), size(n->size);
        buf->appendf(" Pos=%d,%d Size=%d,%d", pos.x, pos.y, size.x, size.y);
    }
    if (n->splitAxis != ImGuiAxis_None && !n->isLeaf())
        buf->appendf(" Split=%c", n->splitAxis == ImGuiAxis_X ? 'X' : 'Y');
    if (n->localFlags & ImGuiDockNodeFlags_NoResize)
        buf->appendf(" NoResize=1");
    if (n->localFlags & ImGuiDockNodeFlags_CentralNode)
        buf->appendf(" CentralNode=1");
    if (n->localFlags & ImGuiDockNodeFlags_NoTabBar)
        buf->appendf(" NoTabBar=1");
    if (n->localFlags & ImGuiDockNodeFlags_HiddenTabBar)
        buf->appendf(" HiddenTabBar=1");
    if (n->localFlags & ImGuiDockNodeFlags_NoWindowMenuButton)
        buf->appendf(" NoWindowMenuButton=1");
    if (n->localFlags & ImGuiDockNodeFlags_NoCloseButton)
        buf->appendf(" NoCloseButton=1");
    if (n->selectedTabId)
        buf->appendf(" Selected=0x%08X", n->selectedTabId);
    buf->append("\n");
}

static int Depth(const Node* n) { return n->isLeaf() ? 0 : 1 + ImMax(Depth(n->child[0]), Depth(n->child[1])); }

static void WriteTree(ImGuiTextBuffer* buf, const Node* n, int depth, int maxDepth)
{
    WriteNode(buf, n, depth, maxDepth);
    if (!n->isLeaf()) {
        WriteTree(buf, n->child[0], depth + 1, maxDepth);
        WriteTree(buf, n->child[1], depth + 1, maxDepth);
    }
}

static void DockingWriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buf)
{
    Context& dc = Ctx(handler);
    int maxDepth = 0;
    for (auto& [id, n] : dc.nodes)
        if (n->isRoot() && n->isDockSpace())
            maxDepth = ImMax(maxDepth, Depth(n.get()));
    buf->appendf("[%s][Data]\n", handler->TypeName);
    for (auto& [id, n] : dc.nodes)
        if (n->isRoot() && n->isDockSpace())
            WriteTree(buf, n.get(), 0, maxDepth);
    buf->append("\n");
}

// ---- "DockId=" on Dear ImGui's window entries ------------------------------------------------------------

static void WindowReadLine(ImGuiContext* ctx, ImGuiSettingsHandler* handler, void* entry, const char* line)
{
    Context& dc = Ctx(handler);
    dc.origWindowReadLine(ctx, handler, entry, line);
    unsigned id = 0;
    int order = -1;
    const int n = std::sscanf(line, "DockId=0x%X,%d", &id, &order);
    if (n >= 1) {
        auto* settings = static_cast<ImGuiWindowSettings*>(entry);
        dc.iniDock[settings->ID] = {id, n == 2 ? order : -1};
    }
}

static void WindowWriteAll(ImGuiContext* ctx, ImGuiSettingsHandler* handler, ImGuiTextBuffer* buf)
{
    Context& dc = Ctx(handler);
    ImGuiTextBuffer tmp;
    dc.origWindowWriteAll(ctx, handler, &tmp);
    auto dockLine = [&](ImGuiID windowId) {
        ImGuiID dockId = 0;
        int order = -1;
        if (WindowRec* w = FindWindow(dc, windowId)) {
            if (w->node) {
                dockId = w->node->id;
                for (size_t i = 0; i < w->node->windows.size(); ++i)
                    if (w->node->windows[i] == w)
                        order = (int)i;
            } else {
                dockId = w->dockId;
                order = w->dockOrder;
            }
        } else if (auto it = dc.iniDock.find(windowId); it != dc.iniDock.end()) {
            dockId = it->second.first;
            order = it->second.second;
        }
        if (dockId == 0)
            return;
        if (order < 0)
            buf->appendf("DockId=0x%08X\n", dockId);
        else
            buf->appendf("DockId=0x%08X,%d\n", dockId, order);
    };
    const char* p = tmp.begin();
    const char* end = tmp.end();
    ImGuiID current = 0;
    bool inEntry = false;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        if (!eol)
            eol = end;
        const size_t len = (size_t)(eol - p);
        if (len > 9 && std::strncmp(p, "[Window][", 9) == 0 && p[len - 1] == ']') {
            current = ImHashStr(p + 9, len - 10);
            inEntry = true;
        } else if (len == 0 && inEntry) {
            dockLine(current);
            inEntry = false;
        }
        buf->append(p, eol);
        buf->append("\n");
        p = eol + 1;
    }
    if (inEntry)
        dockLine(current);
}

// ---- Dear ImGui's "[Table]" entries ----------------------------------------------------------------------

// Dear ImGui sizes a table's settings from the column count in the entry's name ("[Table][0x88296508,38296508]"
// makes it allocate 38 M columns) and takes a negative count too. No table has more than
// IMGUI_TABLE_MAX_COLUMNS columns, so such an entry is dropped before Dear ImGui's reader sees it.
static void* TableReadOpen(ImGuiContext* ctx, ImGuiSettingsHandler* handler, const char* name)
{
    Context& dc = Ctx(handler);
    unsigned id = 0;
    long long columns = 0;
    if (std::sscanf(name, "0x%08X,%lld", &id, &columns) == 2 && (columns < 0 || columns > IMGUI_TABLE_MAX_COLUMNS)) {
        std::fprintf(stderr, "Error: imgui.ini: table 0x%08X with %lld columns ignored (at most %d)\n", id, columns,
                     IMGUI_TABLE_MAX_COLUMNS);
        return nullptr;
    }
    return dc.origTableReadOpen(ctx, handler, name);
}

void InstallSettingsHandlers(Context& dc)
{
    ImGuiSettingsHandler h;
    h.TypeName = "Docking";
    h.TypeHash = ImHashStr("Docking");
    h.ClearAllFn = DockingClear;
    h.ReadInitFn = DockingClear;
    h.ReadOpenFn = DockingReadOpen;
    h.ReadLineFn = DockingReadLine;
    h.ApplyAllFn = DockingApplyAll;
    h.WriteAllFn = DockingWriteAll;
    h.UserData = &dc;
    ImGui::AddSettingsHandler(&h);

    ImGuiSettingsHandler* win = ImGui::FindSettingsHandler("Window");
    IM_ASSERT(win && "Dear ImGui's window settings handler is missing");
    dc.origWindowReadLine = win->ReadLineFn;
    dc.origWindowWriteAll = win->WriteAllFn;
    win->ReadLineFn = WindowReadLine;
    win->WriteAllFn = WindowWriteAll;
    win->UserData = &dc;

    // Dear ImGui's table handler keeps nothing in UserData.
    ImGuiSettingsHandler* table = ImGui::FindSettingsHandler("Table");
    IM_ASSERT(table && "Dear ImGui's table settings handler is missing");
    dc.origTableReadOpen = table->ReadOpenFn;
    table->ReadOpenFn = TableReadOpen;
    table->UserData = &dc;
}

void RemoveSettingsHandlers(Context& dc)
{
    if (ImGuiSettingsHandler* win = ImGui::FindSettingsHandler("Window")) {
        win->ReadLineFn = dc.origWindowReadLine;
        win->WriteAllFn = dc.origWindowWriteAll;
        win->UserData = nullptr;
    }
    if (ImGuiSettingsHandler* table = ImGui::FindSettingsHandler("Table")) {
        table->ReadOpenFn = dc.origTableReadOpen;
        table->UserData = nullptr;
    }
    ImGui::RemoveSettingsHandler("Docking");
}

} // namespace Dock::detail
