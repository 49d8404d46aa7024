// Node editor layer on top of Dear ImGui: nodes with a title bar and pins laid out from ordinary Dear ImGui
// items, links drawn between pins, node positions in editor space, panning and style colours.
//
// One frame of an editor is: BeginNodeEditor; for each node BeginNode, optionally BeginNodeTitleBar /
// EndNodeTitleBar, any number of BeginInputAttribute / BeginOutputAttribute pairs, EndNode; Link calls;
// EndNodeEditor. The canvas is a child window of the current window, so window-level calls made between
// BeginNodeEditor and EndNodeEditor (a context menu, hover queries) act on the canvas.
//
// A node is placed where its position was when BeginNode ran; SetNodeEditorSpacePos after EndNode therefore
// moves it from the next frame on. GetNodeDimensions is valid right after EndNode in the same frame.
#pragma once

#include <imgui.h>

struct ImNodesContext;

typedef int ImNodesCol;
typedef int ImNodesPinShape;

enum ImNodesCol_ {
    ImNodesCol_NodeBackground = 0,
    ImNodesCol_NodeBackgroundHovered,
    ImNodesCol_NodeBackgroundSelected,
    ImNodesCol_NodeOutline,
    ImNodesCol_TitleBar,
    ImNodesCol_TitleBarHovered,
    ImNodesCol_TitleBarSelected,
    ImNodesCol_Link,
    ImNodesCol_LinkHovered,
    ImNodesCol_LinkSelected,
    ImNodesCol_Pin,
    ImNodesCol_PinHovered,
    ImNodesCol_BoxSelector,
    ImNodesCol_BoxSelectorOutline,
    ImNodesCol_GridBackground,
    ImNodesCol_GridLine,
    ImNodesCol_COUNT
};

enum ImNodesPinShape_ {
    ImNodesPinShape_Circle = 0,
    ImNodesPinShape_CircleFilled,
};

struct ImNodesStyle {
    float GridSpacing = 24.0f;
    float NodeCornerRounding = 4.0f;
    ImVec2 NodePadding = ImVec2(8.0f, 8.0f);
    float NodeBorderThickness = 1.0f;
    float LinkThickness = 3.0f;
    float LinkHoverDistance = 8.0f;
    float PinCircleRadius = 4.0f;
    float PinLineThickness = 1.0f;
    unsigned int Colors[ImNodesCol_COUNT] = {};
};

namespace ImNodes {

// Contexts. DestroyContext frees only the layer's own memory: it may run after the Dear ImGui context is gone.
ImNodesContext* CreateContext();
void DestroyContext(ImNodesContext* ctx = nullptr); // null: the current context
ImNodesContext* GetCurrentContext();
void SetCurrentContext(ImNodesContext* ctx);

// Style. Colours are Dear ImGui packed colours (IM_COL32).
ImNodesStyle& GetStyle();
void StyleColorsDark(ImNodesStyle* dest = nullptr);
void PushColorStyle(ImNodesCol item, unsigned int color);
void PopColorStyle();

// The editor.
void BeginNodeEditor();
void EndNodeEditor();
// Sets the editor's panning (the editor-space origin's offset from the canvas' top-left corner).
void EditorContextResetPanning(const ImVec2& pos);
ImVec2 EditorContextGetPanning();
// Whether the mouse is over the canvas (valid between BeginNodeEditor and EndNodeEditor, and after it).
bool IsEditorHovered();

// Nodes and their parts.
void BeginNode(int id);
void EndNode();
void BeginNodeTitleBar();
void EndNodeTitleBar();
void BeginInputAttribute(int id, ImNodesPinShape shape = ImNodesPinShape_CircleFilled);
void EndInputAttribute();
void BeginOutputAttribute(int id, ImNodesPinShape shape = ImNodesPinShape_CircleFilled);
void EndOutputAttribute();

// A link from an output attribute to an input attribute, drawn with the link colours current at this call.
void Link(int id, int startAttributeId, int endAttributeId);

// Node positions and sizes. Editor space: relative to the editor's origin (which panning moves); screen space:
// Dear ImGui's screen coordinates, valid for the canvas as drawn last.
void SetNodeEditorSpacePos(int nodeId, const ImVec2& editorSpacePos);
ImVec2 GetNodeEditorSpacePos(int nodeId);
void SetNodeScreenSpacePos(int nodeId, const ImVec2& screenSpacePos);
ImVec2 GetNodeScreenSpacePos(int nodeId);
ImVec2 GetNodeDimensions(int nodeId);

// Hover queries about the canvas drawn last; the id is written when the result is true.
bool IsNodeHovered(int* nodeId);
bool IsLinkHovered(int* linkId);

} // namespace ImNodes
