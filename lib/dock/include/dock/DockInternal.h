// State of the docking layer, shared by its source files and read by its tests. Not for panel code.
#pragma once

#ifndef IMGUI_DEFINE_MATH_OPERATORS
#define IMGUI_DEFINE_MATH_OPERATORS // ImVec2 arithmetic; must come before the first imgui.h
#endif
#include "dock/Dock.h"

#include <imgui_internal.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Dock::detail {

// Node flags written to and read from the ini text.
constexpr int kSavedFlags = ImGuiDockNodeFlags_DockSpace | ImGuiDockNodeFlags_CentralNode |
                            ImGuiDockNodeFlags_NoTabBar | ImGuiDockNodeFlags_HiddenTabBar |
                            ImGuiDockNodeFlags_NoWindowMenuButton | ImGuiDockNodeFlags_NoCloseButton |
                            ImGuiDockNodeFlags_NoResize;
// Deepest node of a layout read from the ini text (the root is at 0): far beyond the splits a person makes
// (each docked panel adds one at most), far below what the tree code's recursion along a chain can bear.
constexpr int kMaxLayoutDepth = 256;
// Node flags that follow a node's content when it is split or merged (the docking branch's transfer mask).
constexpr int kTransferFlags = ImGuiDockNodeFlags_NoDockingSplit | ImGuiDockNodeFlags_NoResize |
                               ImGuiDockNodeFlags_CentralNode | ImGuiDockNodeFlags_NoTabBar |
                               ImGuiDockNodeFlags_HiddenTabBar | ImGuiDockNodeFlags_NoWindowMenuButton |
                               ImGuiDockNodeFlags_NoCloseButton;

struct Node;

// One window begun through Dock::Begin (or one tab-bar window of ours, tabBarOf != 0).
struct WindowRec {
    ImGuiID id = 0;
    ImGuiID tabId = 0; // ImHashStr("#TAB", 4, id): the id "Selected=" names in the ini text
    ImGuiWindow* window = nullptr;
    Node* node = nullptr; // node it is docked in; null while floating
    ImGuiID dockId = 0;   // node to join or rejoin (current node, node left when closed, ini value)
    int dockOrder = -1;   // tab position to rejoin at
    ImGuiWindowClass windowClass;
    int lastFrameBegun = -1;
    bool hasCloseButton = false;
    bool wantClose = false; // the tab's close button was pressed: *p_open = false at the next Begin
    bool noDocking = false;
    ImVec2 floatSize{0, 0}; // floating size before it was docked, restored when it floats again
    ImGuiID tabItemId = 0;  // its tab item in the node's tab bar
    ImGuiID tabBarOf = 0;   // for our tab-bar windows: the node whose tabs they draw
};

struct Node {
    ImGuiID id = 0;
    Node* parent = nullptr;
    Node* child[2] = {nullptr, nullptr};
    ImGuiAxis splitAxis = ImGuiAxis_None;
    ImVec2 pos{0, 0}, size{0, 0};    // laid out by the last submission of the dock space
    ImVec2 sizeRef{0, 0};            // wanted size inside the parent
    int localFlags = 0;              // saved flags and the central node mark
    int sharedFlags = 0;             // root only: flags of the DockSpace() call
    std::vector<WindowRec*> windows; // tabs in order
    ImGuiID selectedTabId = 0;
    ImGuiID hostWindowId = 0; // root only: window that called DockSpace()
    ImGuiWindow* hostWindow = nullptr;
    int lastFrameAlive = -1;   // root only: frame of the last DockSpace() call, keep-alive included
    int lastFrameVisible = -1; // root only: frame of the last DockSpace() call that laid it out
    bool visible = false;
    bool hasCentralChild = false;

    bool isLeaf() const { return child[0] == nullptr; }
    bool isRoot() const { return parent == nullptr; }
    bool isCentral() const { return (localFlags & ImGuiDockNodeFlags_CentralNode) != 0; }
    bool isDockSpace() const { return (localFlags & ImGuiDockNodeFlags_DockSpace) != 0; }
};

struct NodeSettings {
    ImGuiID id = 0, parentId = 0, windowId = 0, selected = 0;
    ImVec2ih pos, size, sizeRef;
    ImGuiAxis split = ImGuiAxis_None;
    int flags = 0;
};

struct DropRequest {
    bool valid = false;
    int frame = -1;
    ImGuiID windowId = 0;
    ImGuiID nodeId = 0;
    ImGuiDir dir = ImGuiDir_None;
    bool outer = false;
    ImRect preview;
};

struct Context {
    ImGuiContext* imgui = nullptr;
    std::map<ImGuiID, std::unique_ptr<Node>> nodes; // ordered: the ini lists root nodes by id
    std::unordered_map<ImGuiID, std::unique_ptr<WindowRec>> windows;
    std::unordered_map<ImGuiID, std::pair<ImGuiID, int>> iniDock; // "DockId=" read per window id
    std::vector<NodeSettings> nodeSettings;
    ImGuiWindowClass nextClass;
    bool hasNextClass = false;
    Style style;
    DropRequest drop;
    ImGuiID splitterActive = 0;
    float splitterGrab = 0;
    ImVec2 tabGrab{0, 0}; // where the active tab was clicked, relative to the tab
    ImGuiWindow* lastNavWindow = nullptr;
    std::vector<ImGuiWindow*> orderScratch;
    ImGuiID hookIds[3] = {0, 0, 0};
    void (*origWindowReadLine)(ImGuiContext*, ImGuiSettingsHandler*, void*, const char*) = nullptr;
    void (*origWindowWriteAll)(ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer*) = nullptr;
    void* (*origTableReadOpen)(ImGuiContext*, ImGuiSettingsHandler*, const char*) = nullptr;
};

Context* Current();

// Tree (DockTree.cpp)
Node* FindNode(Context& dc, ImGuiID id);
Node* AddNode(Context& dc, ImGuiID id); // id 0: the lowest free id, as the docking branch numbers nodes
Node* RootOf(Node* node);
int MergedFlags(const Node* node); // root's DockSpace() flags, own flags and its windows' class overrides
WindowRec* FindWindow(Context& dc, ImGuiID id);
WindowRec* GetOrAddWindow(Context& dc, ImGuiID id);
void AddWindowToNode(Context& dc, Node* node, WindowRec* w, bool select);
void RemoveWindowFromNode(Context& dc, WindowRec* w, bool keepDockId);
void UndockWindow(Context& dc, WindowRec* w);
Node* SplitNode(Context& dc, Node* node, ImGuiAxis axis, int inheritorIdx, float ratio);
void DeleteTree(Context& dc, Node* root);
void ClearAllNodes(Context& dc);
void UpdateTree(Context& dc, Node* root); // visibility, tab bar auto-hide and positions from root pos/size
void RefreshTabBarFlag(Node* node);
bool TabBarShown(const Node* node);
ImRect ContentRect(const Node* node); // area of the node's selected window
Node* VisibleLeafAt(Node* root, ImVec2 p);
void CollectLeaves(Node* node, std::vector<Node*>& out);
ImGuiWindow* DockHostOf(Context& dc, ImGuiWindow* window); // root window hosting the window's dock space
// Whether the dock space of node lies inside window: hosted by it, or by a window docked (at any depth) in a dock
// space that it hosts. Docking window there would make it its own ancestor.
bool IsInsideWindow(Context& dc, Node* node, ImGuiWindow* window);
float SeparatorSize(Context& dc);

// Interaction (DockInteraction.cpp)
void HandleSplitters(Context& dc, Node* root);
void DrawTabBars(Context& dc);
void UpdateDropTarget(Context& dc);
void ApplyPendingDrop(Context& dc);
void FixDisplayOrder(Context& dc);
ImRect TargetRect(const ImRect& parent, ImGuiDir dir, bool outer); // drop target box

// Tab labels (DockTabLabels.cpp): after a tab item that began at vertex `first` of the list, its label in a
// colour that reads on the tab's (see Dock::BeginTabItem).
void ReadableTabLabel(ImDrawList* list, int first);

// Settings (DockSettings.cpp)
void InstallSettingsHandlers(Context& dc);
void RemoveSettingsHandlers(Context& dc);

} // namespace Dock::detail
