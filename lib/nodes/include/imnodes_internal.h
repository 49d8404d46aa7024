// The node editor's context, for the layer's own sources and for tests that check what a frame drew.
#pragma once

#include "imnodes.h"

#include <imgui_internal.h>

#include <unordered_map>
#include <vector>

namespace ImNodes::Internal {

enum class PinKind { Input, Output };

struct NodeState {
    ImVec2 origin{0.0f, 0.0f}; // editor space; kept across frames
    ImVec2 size{0.0f, 0.0f};   // as measured at the last EndNode
    ImRect rect;               // screen space, as last drawn
    int depth = 0;             // draw order: higher is drawn later, over lower ones
};

struct PinState {
    int nodeId = -1;
    PinKind kind = PinKind::Input;
    ImNodesPinShape shape = ImNodesPinShape_CircleFilled;
    ImRect attributeRect; // the attribute's items, screen space
    ImVec2 pos;           // the pin's centre on the node's edge
};

// One link as drawn in the last pass of an editor.
struct LinkState {
    int id = 0;
    int startAttribute = 0;
    int endAttribute = 0;
    unsigned int color = 0; // the base colour (ImNodesCol_Link at the Link call)
    unsigned int hoveredColor = 0;
    unsigned int selectedColor = 0;
    unsigned int drawnColor = 0; // the one used: base, hovered or selected
    ImVec2 start, end;           // screen space; both zero when a pin was not drawn this pass
    bool drawn = false;
};

// What one canvas (one editor child window) keeps between frames: hover results of its last pass, and the
// interaction in progress. Node positions are shared by every canvas of the context.
struct CanvasState {
    bool nodeHovered = false;
    int hoveredNode = 0;
    bool linkHovered = false;
    int hoveredLink = 0;
    bool dragging = false; // a left drag that started on a node moves it
    int draggedNode = 0;
    bool panning = false; // a middle drag pans the editor
    std::vector<int> selectedNodes;
    bool linkSelected = false;
    int selectedLink = 0;
};

struct ColorModifier {
    ImNodesCol item;
    unsigned int previous;
};

} // namespace ImNodes::Internal

struct ImNodesContext {
    ImNodesStyle style;
    std::vector<ImNodes::Internal::ColorModifier> colorStack;
    std::unordered_map<int, ImNodes::Internal::NodeState> nodes;
    int nextDepth = 0;
    ImVec2 panning{0.0f, 0.0f};
    std::unordered_map<ImGuiID, ImNodes::Internal::CanvasState> canvases;

    // The pass in progress (BeginNodeEditor to EndNodeEditor) or the last one.
    bool inEditor = false;
    ImGuiID canvasId = 0;
    ImVec2 canvasOrigin{0.0f, 0.0f}; // screen position of the editor-space origin before panning
    ImRect canvasRect;
    bool canvasHovered = false;
    int channelCount = 1;              // 1 (grid and links) + 2 per node (background, content)
    std::unordered_map<int, int> rank; // node id -> draw position among the nodes known at BeginNodeEditor
    std::vector<int> passNodes;        // nodes submitted in this pass, in order
    std::unordered_map<int, ImNodes::Internal::PinState> pins;
    std::vector<ImNodes::Internal::LinkState> links;

    // The node in progress.
    bool inNode = false;
    int currentNode = 0;
    bool inTitleBar = false;
    float titleBarBottom = 0.0f; // screen y; 0 when the node has no title bar
    bool inAttribute = false;
    int currentAttribute = 0;
    ImNodes::Internal::PinKind currentKind = ImNodes::Internal::PinKind::Input;
    ImNodesPinShape currentShape = ImNodesPinShape_CircleFilled;
    std::vector<int> nodePins;
    unsigned int nodeColors[ImNodesCol_COUNT] = {}; // the style colours current at BeginNode
};
