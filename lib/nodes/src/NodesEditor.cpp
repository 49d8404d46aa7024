// The editor pass: the canvas child window, nodes laid out from Dear ImGui groups, pins, links and the mouse.
//
// Draw order comes from splitting the canvas' draw list: channel 0 holds the grid and the links, then each
// node has a background and a content channel, in depth order, so a node dragged last lies over the others
// and every link runs under the nodes. The channels belong to the canvas' draw list, not to our context.
#include "imnodes_internal.h"

#include <algorithm>
#include <cmath>

using namespace ImNodes::Internal;

namespace {

ImNodesContext& ctx()
{
    ImNodesContext* g = ImNodes::GetCurrentContext();
    IM_ASSERT(g && "ImNodes::CreateContext() was not called");
    return *g;
}

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

// There is no zoom: editor units are screen pixels, shifted by the canvas corner and the panning.
ImVec2 nodeScreenOrigin(const ImNodesContext& g, const NodeState& node)
{
    return add(add(g.canvasOrigin, g.panning), node.origin);
}

// The background channel of a node's pair. Nodes first seen in this pass were not counted when the list was
// split; they share the last pair until the next frame counts them.
int backgroundChannel(const ImNodesContext& g, int nodeId)
{
    // With three known nodes there are 1 + 2 * 4 = 9 channels and so 4 pairs. Rank 0 gets channel
    // 1, rank 2 gets channel 5, and a node first seen in this pass gets channel 7. The node's
    // content goes one channel higher.
    const int pairs = (g.channelCount - 1) / 2;
    const auto it = g.rank.find(nodeId);
    const int pair = it == g.rank.end() ? pairs - 1 : std::min(it->second, pairs - 1);
    return 1 + 2 * pair;
}

// Turns depths, which grow with each click and leave gaps, into ranks without gaps that can serve
// as channel numbers: depths 0, 7 and 3 become ranks 0, 2 and 1. Equal depths fall back to id
// order. Nodes that are kept but not submitted in this pass take a rank too.
void rankNodes(ImNodesContext& g)
{
    std::vector<std::pair<int, int>> byDepth; // (depth, id)
    byDepth.reserve(g.nodes.size());
    for (const auto& [id, node] : g.nodes)
        byDepth.emplace_back(node.depth, id);
    std::sort(byDepth.begin(), byDepth.end());
    g.rank.clear();
    for (size_t i = 0; i < byDepth.size(); ++i)
        g.rank[byDepth[i].second] = static_cast<int>(i);
}

bool contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// A left press on the canvas picks the node under the mouse (it moves with the mouse from then on, when nothing
// else places it) or the link under it; a press on empty canvas clears the selection. A middle drag pans.
void handleCanvasInput(ImNodesContext& g, CanvasState& cs)
{
    const ImGuiIO& io = ImGui::GetIO();
    // The item queries here refer to the last item submitted, so this must run straight after the
    // canvas button. The hover results are those of the previous pass, as this pass has laid out
    // no nodes yet.
    if (ImGui::IsItemActivated()) {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            cs.selectedNodes.clear();
            cs.linkSelected = false;
            if (cs.nodeHovered) {
                cs.dragging = true;
                cs.draggedNode = cs.hoveredNode;
                cs.selectedNodes.push_back(cs.hoveredNode);
                // The next unused depth puts the node on top. BeginNodeEditor ranks the nodes
                // after this call, so the new order already shows in this frame.
                g.nodes[cs.hoveredNode].depth = g.nextDepth++;
            } else if (cs.linkHovered) {
                cs.linkSelected = true;
                cs.selectedLink = cs.hoveredLink;
            }
        } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) {
            cs.panning = true;
        }
    } else if (ImGui::IsItemActive()) {
        // The mouse delta can be added as it is because editor units are pixels. A caller that
        // sets the node's position each frame overrides this movement.
        if (cs.dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            NodeState& node = g.nodes[cs.draggedNode];
            node.origin = add(node.origin, io.MouseDelta);
        }
        if (cs.panning && ImGui::IsMouseDown(ImGuiMouseButton_Middle))
            g.panning = add(g.panning, io.MouseDelta);
    }
    // Ends both drags as soon as the button item is no longer active, however that came about.
    if (!ImGui::IsItemActive()) {
        cs.dragging = false;
        cs.panning = false;
    }
}

void drawGrid(const ImNodesContext& g, ImDrawList* dl)
{
    const ImNodesStyle& s = g.style;
    dl->AddRectFilled(g.canvasRect.Min, g.canvasRect.Max, s.Colors[ImNodesCol_GridBackground]);
    const unsigned int line = s.Colors[ImNodesCol_GridLine];
    // A spacing of zero or less would keep the loops below from ending, and fully transparent
    // lines need no drawing.
    if ((line & IM_COL32_A_MASK) == 0 || s.GridSpacing <= 0.0f)
        return;
    const ImVec2 size = g.canvasRect.GetSize();
    // The remainder ties the lines to the panned origin: with a spacing of 24, a panning of 50
    // puts the first line at 2. A panning of -10 starts at -10, outside the canvas, and the next
    // line falls at 14.
    for (float x = std::fmod(g.panning.x, s.GridSpacing); x < size.x; x += s.GridSpacing)
        dl->AddLine(ImVec2(g.canvasRect.Min.x + x, g.canvasRect.Min.y),
                    ImVec2(g.canvasRect.Min.x + x, g.canvasRect.Max.y), line);
    for (float y = std::fmod(g.panning.y, s.GridSpacing); y < size.y; y += s.GridSpacing)
        dl->AddLine(ImVec2(g.canvasRect.Min.x, g.canvasRect.Min.y + y),
                    ImVec2(g.canvasRect.Max.x, g.canvasRect.Min.y + y), line);
}

// Keeps the id, kind and shape until endAttribute stores them. The group makes the attribute's
// items measurable as one rectangle.
void beginAttribute(int id, PinKind kind, ImNodesPinShape shape)
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inNode && "an attribute outside a node");
    IM_ASSERT(!g.inAttribute && "attributes do not nest");
    g.inAttribute = true;
    g.currentAttribute = id;
    g.currentKind = kind;
    g.currentShape = shape;
    ImGui::BeginGroup();
    ImGui::PushID(id);
}

// Undoes beginAttribute in reverse order, after which the last item is the group and gives its
// rectangle. The pin's position is left to EndNode, since the node's right edge isn't known yet.
// Pins are stored by attribute id for the whole pass, so an id must be unique across nodes: a
// second use replaces the first.
void endAttribute()
{
    ImNodesContext& g = ctx();
    ImGui::PopID();
    ImGui::EndGroup();
    PinState& pin = g.pins[g.currentAttribute];
    pin.nodeId = g.currentNode;
    pin.kind = g.currentKind;
    pin.shape = g.currentShape;
    pin.attributeRect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    g.nodePins.push_back(g.currentAttribute);
    g.inAttribute = false;
}

// p1 and p4 are the ends of the curve, p2 and p3 its control points.
struct Bezier {
    ImVec2 p1, p2, p3, p4;
};

Bezier linkCurve(ImVec2 start, ImVec2 end)
{
    // The control points lie level with the ends, so a link leaves to the right and arrives from
    // the left, even when the end lies left of the start. Ends 200 apart give a reach of 100; ends
    // 10 apart give the minimum of 20.
    const float reach = std::max(std::fabs(end.x - start.x) * 0.5f, 20.0f);
    return {start, ImVec2(start.x + reach, start.y), ImVec2(end.x - reach, end.y), end};
}

} // namespace

namespace ImNodes {

// Starts a pass: the last pass's pins and links go, while node positions and each canvas'
// interaction state stay. The order inside matters: the child window gives the canvas its place,
// the mouse is handled next, and only then are nodes ranked and channels split, so a click or drag
// takes effect in the same frame.
void BeginNodeEditor()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(!g.inEditor && "BeginNodeEditor without EndNodeEditor");
    g.inEditor = true;
    g.passNodes.clear();
    g.pins.clear();
    g.links.clear();
    g.inNode = false;
    g.inAttribute = false;

    // Without padding the first cursor position is the canvas corner. BeginChild has read the
    // value by the time it is popped, so windows opened inside the canvas keep their own.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::BeginChild("scrolling_region", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    ImGuiWindow* canvas = ImGui::GetCurrentWindow();
    // The child's id depends on its parent window, so editors in different windows keep separate
    // hover, drag and selection state.
    g.canvasId = canvas->ID;
    g.canvasOrigin = ImGui::GetCursorScreenPos();
    g.canvasRect = ImRect(canvas->Pos, add(canvas->Pos, canvas->Size));
    CanvasState& cs = g.canvases[g.canvasId];

    // The whole canvas is one item that later items may overlap: a press on it belongs to the editor, so Dear
    // ImGui neither moves the window nor hands the press to anything behind it.
    ImGui::SetNextItemAllowOverlap();
    // The size is raised to at least 1 by 1 because Dear ImGui asserts on an invisible button with
    // a zero side, which a collapsed panel could produce.
    ImGui::InvisibleButton("canvas", ImMax(canvas->Size, ImVec2(1.0f, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    handleCanvasInput(g, cs);
    ImGui::SetCursorScreenPos(g.canvasOrigin);

    rankNodes(g);
    // The additional pair is for nodes first seen in this pass; even an editor with no nodes yet
    // has 3 channels.
    g.channelCount = 1 + 2 * (static_cast<int>(g.nodes.size()) + 1);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSplit(g.channelCount);
    dl->ChannelsSetCurrent(0);
    drawGrid(g, dl);
}

// Hover is worked out here because all node rectangles of the pass are known only now. The result
// colours this pass's links, and the next pass uses it for node colours and for clicks.
void EndNodeEditor()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inEditor && !g.inNode && "EndNodeEditor inside a node");
    CanvasState& cs = g.canvases[g.canvasId];
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Has to be asked before EndChild, while the canvas is still the current window. It is false
    // when another window covers the canvas at the mouse.
    g.canvasHovered = ImGui::IsWindowHovered() && g.canvasRect.Contains(mouse);

    cs.nodeHovered = false;
    int bestDepth = 0;
    if (g.canvasHovered)
        for (int id : g.passNodes) {
            const NodeState& node = g.nodes[id];
            // Where nodes overlap, the one with the greater depth wins, which is the one drawn on
            // top.
            if (node.rect.Contains(mouse) && (!cs.nodeHovered || node.depth > bestDepth)) {
                cs.nodeHovered = true;
                cs.hoveredNode = id;
                bestDepth = node.depth;
            }
        }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Links are drawn after the nodes were submitted but go into the lowest channel, over the grid
    // drawn there earlier and under the nodes.
    dl->ChannelsSetCurrent(0);
    cs.linkHovered = false;
    for (LinkState& link : g.links) {
        const auto a = g.pins.find(link.startAttribute);
        const auto b = g.pins.find(link.endAttribute);
        // A link to an attribute that was not submitted in this pass is skipped; drawn stays
        // false, so the second loop passes over it too.
        if (a == g.pins.end() || b == g.pins.end())
            continue;
        link.start = a->second.pos;
        link.end = b->second.pos;
        link.drawn = true;
        const Bezier c = linkCurve(link.start, link.end);
        if (g.canvasHovered && !cs.nodeHovered) {
            const ImVec2 nearest = ImBezierCubicClosestPointCasteljau(c.p1, c.p2, c.p3, c.p4, mouse,
                                                                      ImGui::GetStyle().CurveTessellationTol);
            // Compares squares to avoid a root: with the default distance of 8 the limit is 64, so
            // a point 5 across and 6 down (61) still counts. When several links are close enough,
            // the last one submitted wins, which is also the one drawn over the others.
            if (ImLengthSqr(sub(nearest, mouse)) <= g.style.LinkHoverDistance * g.style.LinkHoverDistance) {
                cs.linkHovered = true;
                cs.hoveredLink = link.id;
            }
        }
    }
    // A second loop is needed because a later link can take the hover from an earlier one, so
    // colours are settled only after all links are tested.
    for (LinkState& link : g.links) {
        if (!link.drawn)
            continue;
        const bool selected = cs.linkSelected && cs.selectedLink == link.id;
        const bool hovered = cs.linkHovered && cs.hoveredLink == link.id;
        link.drawnColor = selected ? link.selectedColor : hovered ? link.hoveredColor : link.color;
        const Bezier c = linkCurve(link.start, link.end);
        dl->AddBezierCubic(c.p1, c.p2, c.p3, c.p4, link.drawnColor, g.style.LinkThickness);
    }

    // The channels must be merged into one list again before the child window ends.
    dl->ChannelsMerge();
    ImGui::EndChild();
    g.inEditor = false;
}

// A known id keeps its position, and a new one gets the next depth, above the nodes before it.
// Content is laid out first and the background comes in EndNode, when the size is known.
void BeginNode(int id)
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inEditor && !g.inNode && "BeginNode outside the editor or inside another node");
    auto [it, created] = g.nodes.try_emplace(id);
    if (created)
        it->second.depth = g.nextDepth++;
    g.inNode = true;
    g.currentNode = id;
    g.passNodes.push_back(id);
    g.nodePins.clear();
    g.titleBarBottom = 0.0f;
    // Copied so that the caller may pop its pushed colours before EndNode, which does the drawing.
    std::copy(std::begin(g.style.Colors), std::end(g.style.Colors), std::begin(g.nodeColors));

    // Items go into the upper channel of the node's pair, so the background drawn later in the
    // lower one still lies beneath them.
    ImGui::GetWindowDrawList()->ChannelsSetCurrent(backgroundChannel(g, id) + 1);
    ImGui::SetCursorScreenPos(add(nodeScreenOrigin(g, it->second), g.style.NodePadding));
    ImGui::PushID(id);
    ImGui::BeginGroup();
}

// Measures the group, places the pins on the resulting edges and then draws. The order is fixed:
// pin positions need the final rectangle, and EndNodeEditor needs both for hover and links.
void EndNode()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inNode && "EndNode without BeginNode");
    IM_ASSERT(!g.inAttribute && "EndNode inside an attribute");
    ImGui::EndGroup();
    ImGui::PopID();
    const int id = g.currentNode;
    NodeState& node = g.nodes[id];
    const ImVec2 pad = g.style.NodePadding;
    const ImVec2 origin = nodeScreenOrigin(g, node);
    // The last item is the group closed above. With the origin at (100, 100), padding 8 and
    // content of 120 by 40, the group ends at (228, 148) and the node at (236, 156), a size of 136
    // by 56.
    node.rect = ImRect(origin, add(ImGui::GetItemRectMax(), pad));
    // Keeps a node without content at twice the padding, 16 by 16 with the default style.
    node.rect.Max = ImMax(node.rect.Max, add(origin, ImVec2(2 * pad.x, 2 * pad.y)));
    node.size = node.rect.GetSize();

    for (int attribute : g.nodePins) {
        PinState& pin = g.pins[attribute];
        // Inputs sit on the left edge and outputs on the right, each at the middle height of its
        // attribute's items.
        pin.pos = ImVec2(pin.kind == PinKind::Input ? node.rect.Min.x : node.rect.Max.x,
                         (pin.attributeRect.Min.y + pin.attributeRect.Max.y) * 0.5f);
    }

    const CanvasState& cs = g.canvases[g.canvasId];
    const bool selected = contains(cs.selectedNodes, id);
    // The hover comes from the canvas' previous pass, so the highlight follows the mouse one frame
    // late; the selection already includes this frame's click.
    const bool hovered = cs.nodeHovered && cs.hoveredNode == id;
    const unsigned int* c = g.nodeColors;
    const float rounding = g.style.NodeCornerRounding;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->ChannelsSetCurrent(backgroundChannel(g, id));
    dl->AddRectFilled(node.rect.Min, node.rect.Max,
                      c[selected  ? ImNodesCol_NodeBackgroundSelected
                        : hovered ? ImNodesCol_NodeBackgroundHovered
                                  : ImNodesCol_NodeBackground],
                      rounding);
    if (g.titleBarBottom > 0.0f)
        dl->AddRectFilled(node.rect.Min, ImVec2(node.rect.Max.x, g.titleBarBottom),
                          c[selected  ? ImNodesCol_TitleBarSelected
                            : hovered ? ImNodesCol_TitleBarHovered
                                      : ImNodesCol_TitleBar],
                          rounding, ImDrawFlags_RoundCornersTop);
    dl->AddRect(node.rect.Min, node.rect.Max, c[ImNodesCol_NodeOutline], rounding, 0, g.style.NodeBorderThickness);

    // Pins go into the content channel so that the half lying inside the node isn't hidden by its
    // background.
    dl->ChannelsSetCurrent(backgroundChannel(g, id) + 1);
    for (int attribute : g.nodePins) {
        const PinState& pin = g.pins[attribute];
        if (pin.shape == ImNodesPinShape_CircleFilled)
            dl->AddCircleFilled(pin.pos, g.style.PinCircleRadius, c[ImNodesCol_Pin]);
        else
            dl->AddCircle(pin.pos, g.style.PinCircleRadius, c[ImNodesCol_Pin], 0, g.style.PinLineThickness);
    }
    dl->ChannelsSetCurrent(0);
    g.inNode = false;
}

void BeginNodeTitleBar()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inNode && !g.inTitleBar);
    g.inTitleBar = true;
    ImGui::BeginGroup();
}

void EndNodeTitleBar()
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inTitleBar);
    g.inTitleBar = false;
    ImGui::EndGroup();
    // The bar reaches one padding below the title, and the content starts another padding lower: a
    // title ending at y 121 gives a bar down to 129 and content from 137, in line with the title's
    // left edge.
    g.titleBarBottom = ImGui::GetItemRectMax().y + g.style.NodePadding.y;
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMin().x, g.titleBarBottom + g.style.NodePadding.y));
}

void BeginInputAttribute(int id, ImNodesPinShape shape) { beginAttribute(id, PinKind::Input, shape); }
void EndInputAttribute() { endAttribute(); }
void BeginOutputAttribute(int id, ImNodesPinShape shape) { beginAttribute(id, PinKind::Output, shape); }
void EndOutputAttribute() { endAttribute(); }

// Only records the link. Its pins are looked up in EndNodeEditor, so it may name attributes of
// nodes submitted later in the pass. The three colours are copied now, so each link can have its
// own through PushColorStyle.
void Link(int id, int startAttributeId, int endAttributeId)
{
    ImNodesContext& g = ctx();
    IM_ASSERT(g.inEditor && !g.inNode && "Link outside the editor or inside a node");
    LinkState link;
    link.id = id;
    link.startAttribute = startAttributeId;
    link.endAttribute = endAttributeId;
    link.color = g.style.Colors[ImNodesCol_Link];
    link.hoveredColor = g.style.Colors[ImNodesCol_LinkHovered];
    link.selectedColor = g.style.Colors[ImNodesCol_LinkSelected];
    g.links.push_back(link);
}

} // namespace ImNodes
