// Contexts, style colours and the node position queries.
#include "imnodes_internal.h"

using namespace ImNodes::Internal;

namespace {
// The context that all calls work on unless they are handed one.
ImNodesContext* current = nullptr;

ImNodesContext& ctx()
{
    IM_ASSERT(current && "ImNodes::CreateContext() was not called");
    return *current;
}
} // namespace

namespace ImNodes {

// The first context becomes the current one; a later one has to be chosen with SetCurrentContext.
// The style is passed explicitly because there may be no current context yet.
ImNodesContext* CreateContext()
{
    auto* created = new ImNodesContext();
    StyleColorsDark(&created->style);
    if (!current)
        current = created;
    return created;
}

// The context holds only standard containers and plain values (the draw channels it splits belong to the
// canvas' draw list), so freeing it never calls into Dear ImGui: the shell destroys it after Dear ImGui's.
void DestroyContext(ImNodesContext* doomed)
{
    if (!doomed)
        doomed = current;
    // Another context that is current stays so. With neither an argument nor a current context,
    // the delete below gets null and does nothing.
    if (current == doomed)
        current = nullptr;
    delete doomed;
}

ImNodesContext* GetCurrentContext() { return current; }
void SetCurrentContext(ImNodesContext* c) { current = c; }

ImNodesStyle& GetStyle() { return ctx().style; }

// Sets the colours alone and leaves sizes and spacings as they are. A colour pushed before this
// call is still put back to its older value by PopColorStyle.
void StyleColorsDark(ImNodesStyle* dest)
{
    ImNodesStyle& s = dest ? *dest : ctx().style;
    unsigned int* c = s.Colors;
    c[ImNodesCol_NodeBackground] = IM_COL32(48, 48, 52, 255);
    c[ImNodesCol_NodeBackgroundHovered] = IM_COL32(70, 70, 76, 255);
    c[ImNodesCol_NodeBackgroundSelected] = IM_COL32(70, 70, 76, 255);
    c[ImNodesCol_NodeOutline] = IM_COL32(100, 100, 108, 255);
    c[ImNodesCol_TitleBar] = IM_COL32(40, 72, 120, 255);
    c[ImNodesCol_TitleBarHovered] = IM_COL32(64, 110, 180, 255);
    c[ImNodesCol_TitleBarSelected] = IM_COL32(64, 110, 180, 255);
    c[ImNodesCol_Link] = IM_COL32(60, 130, 220, 200);
    c[ImNodesCol_LinkHovered] = IM_COL32(90, 160, 250, 255);
    c[ImNodesCol_LinkSelected] = IM_COL32(120, 180, 250, 255);
    c[ImNodesCol_Pin] = IM_COL32(60, 140, 230, 255);
    c[ImNodesCol_PinHovered] = IM_COL32(90, 160, 250, 255);
    c[ImNodesCol_BoxSelector] = IM_COL32(60, 130, 220, 30);
    c[ImNodesCol_BoxSelectorOutline] = IM_COL32(60, 130, 220, 150);
    c[ImNodesCol_GridBackground] = IM_COL32(36, 36, 44, 200);
    c[ImNodesCol_GridLine] = IM_COL32(200, 200, 200, 40);
}

// The old colour is saved with its item, so nested pushes unwind in reverse: after pushing B and
// then C over A, the first pop restores B and the second A.
void PushColorStyle(ImNodesCol item, unsigned int color)
{
    IM_ASSERT(item >= 0 && item < ImNodesCol_COUNT);
    ImNodesContext& g = ctx();
    g.colorStack.push_back({item, g.style.Colors[item]});
    g.style.Colors[item] = color;
}

void PopColorStyle()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(!g.colorStack.empty() && "PopColorStyle without a PushColorStyle");
    // Covers builds in which IM_ASSERT compiles to nothing.
    if (g.colorStack.empty())
        return;
    g.style.Colors[g.colorStack.back().item] = g.colorStack.back().previous;
    g.colorStack.pop_back();
}

void EditorContextResetPanning(const ImVec2& pos) { ctx().panning = pos; }
ImVec2 EditorContextGetPanning() { return ctx().panning; }

// Creates the entry when the id is new, so a node can be placed before its first BeginNode.
void SetNodeEditorSpacePos(int nodeId, const ImVec2& pos) { ctx().nodes[nodeId].origin = pos; }

// Looks the node up without creating it; an unknown id gives (0, 0), the same answer as a node at
// the origin.
ImVec2 GetNodeEditorSpacePos(int nodeId)
{
    const auto it = ctx().nodes.find(nodeId);
    return it == ctx().nodes.end() ? ImVec2(0, 0) : it->second.origin;
}

// Inverse of GetNodeScreenSpacePos. With the canvas origin at (100, 50) and a panning of (20, 0),
// screen position (300, 200) is stored as (180, 150).
void SetNodeScreenSpacePos(int nodeId, const ImVec2& pos)
{
    ImNodesContext& g = ctx();
    g.nodes[nodeId].origin = ImVec2(pos.x - g.canvasOrigin.x - g.panning.x, pos.y - g.canvasOrigin.y - g.panning.y);
}

ImVec2 GetNodeScreenSpacePos(int nodeId)
{
    ImNodesContext& g = ctx();
    const ImVec2 o = GetNodeEditorSpacePos(nodeId);
    return ImVec2(o.x + g.canvasOrigin.x + g.panning.x, o.y + g.canvasOrigin.y + g.panning.y);
}

// The size is measured in EndNode, so a node that was placed but not yet drawn gives (0, 0).
ImVec2 GetNodeDimensions(int nodeId)
{
    const auto it = ctx().nodes.find(nodeId);
    return it == ctx().nodes.end() ? ImVec2(0, 0) : it->second.size;
}

// EndNodeEditor sets this flag, so during a pass it still holds the result of the pass before.
bool IsEditorHovered() { return ctx().canvasHovered; }

// Answers for the canvas of the latest BeginNodeEditor. nodeId may be null, and it is left alone
// when the result is false.
bool IsNodeHovered(int* nodeId)
{
    ImNodesContext& g = ctx();
    const auto it = g.canvases.find(g.canvasId);
    if (it == g.canvases.end() || !it->second.nodeHovered)
        return false;
    if (nodeId)
        *nodeId = it->second.hoveredNode;
    return true;
}

// Not true together with IsNodeHovered after a pass, because EndNodeEditor tests the links only
// when no node is under the mouse.
bool IsLinkHovered(int* linkId)
{
    ImNodesContext& g = ctx();
    const auto it = g.canvases.find(g.canvasId);
    if (it == g.canvases.end() || !it->second.linkHovered)
        return false;
    if (linkId)
        *linkId = it->second.hoveredLink;
    return true;
}

} // namespace ImNodes
