// Docking and undocking with the mouse: drop targets, preview, tabs, splitters.
#include "DockHarness.h"

using Dock::detail::Node;

// Drives docking through synthetic mouse input on headless frames, then checks the node tree,
// window rectangles and tab state that result. A test adds windows, runs a few frames so that they
// and the dock space exist, and drags a title bar, tab or splitter through the harness. A full
// drag ends with the release and two settling frames, so the flags read through win() come from
// the last frame drawn. Tests that look at a drag in progress use dragHold, which leaves the
// button down, and release it themselves. Nodes are reached through their windows' records, since
// a split can move a window to another node.
class DockDrag : public DockHarness {};

TEST_F(DockDrag, FloatingWindowDocksIntoEmptyDockSpaceCentre)
{
    add("A");
    // Frames must run before root() or titleOf() is used: dockId stays 0 until submitHost has run,
    // and window() finds nothing until the window has been begun once.
    frames(3);
    ASSERT_NE(root(), nullptr);
    EXPECT_FALSE(win("A").docked);
    dropOn("A", root(), ImGuiDir_None);
    EXPECT_TRUE(win("A").docked);
    EXPECT_TRUE(Dock::DockIsActive(window("A")));
    EXPECT_EQ(nodeOf("A"), root());
    // Alone in an auto-hidden-tab-bar node: the window fills the dock space.
    EXPECT_FLOAT_EQ(window("A")->Pos.x, 0.0f);
    EXPECT_FLOAT_EQ(window("A")->Pos.y, 0.0f);
    EXPECT_FLOAT_EQ(window("A")->Size.x, 1280.0f);
    EXPECT_FLOAT_EQ(window("A")->Size.y, 720.0f);
    EXPECT_TRUE(win("A").visible);
}

TEST_F(DockDrag, HoveringATargetDrawsThePreviewInTheDockingPreviewColour)
{
    add("A");
    frames(3);
    Dock::GetStyle().DockingPreview = ImVec4(0.50f, 0.15f, 0.15f, 0.46f);
    // Vertices store packed colours and foregroundHasColour compares them exactly, so the expected
    // value goes through the same float-to-32-bit conversion as the style colour.
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(Dock::GetStyle().DockingPreview);
    dragHold(titleOf("A"), ImVec2(200, 200)); // over the dock space, away from every target
    EXPECT_FALSE(dc().drop.valid);
    EXPECT_FALSE(foregroundHasColour(col));
    moveTo(target(root(), ImGuiDir_None));
    // The button is still down here, so the pending drop and the foreground draw list describe a
    // hover, not a finished drop.
    frame();
    ASSERT_TRUE(dc().drop.valid);
    EXPECT_TRUE(foregroundHasColour(col));
    // The centre target previews the whole node. The root is unsplit, so that is the full display
    // width of 1280.
    EXPECT_FLOAT_EQ(dc().drop.preview.GetWidth(), 1280.0f);
    release();
    frames(2);
    EXPECT_TRUE(win("A").docked);
}

TEST_F(DockDrag, ReleasingAwayFromTargetsLeavesTheWindowFloating)
{
    add("A");
    frames(3);
    // The same press, move and release as dropOn, but ending at a point that belongs to no target.
    drag(titleOf("A"), ImVec2(300, 200));
    EXPECT_FALSE(win("A").docked);
    EXPECT_EQ(nodeOf("A"), nullptr);
}

// One drop to try: the side, and whether it uses the outer target of the rectangle or the inner
// one. Both values go straight to TargetRect through dropOn.
struct SideCase {
    ImGuiDir dir;
    bool outer;
};

class DockSides : public DockHarness, public ::testing::WithParamInterface<SideCase> {};

// B is dropped on a side of A's node; B ends on that side of A, each taking part of the node.
TEST_P(DockSides, DropOnSideSplitsTheNode)
{
    const SideCase c = GetParam();
    add("A");
    // Width and height differ on purpose for the size check below: a left or right split should
    // give B 250 pixels, an up or down split 150.
    add("B", ImVec2(250, 150));
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    ASSERT_TRUE(win("A").docked);
    if (!c.outer) {
        // The root's own central node offers no inner sides: split it once so A sits in a child node.
        add("C");
        frames(2);
        // An outer drop splits the root, which moves A into a child node. C goes below, so A's
        // node keeps the full width of 1280 and loses only height.
        dropOn("C", root(), ImGuiDir_Down, true);
        ASSERT_TRUE(win("C").docked);
        ASSERT_NE(nodeOf("A"), root());
    }
    // In the outer cases A was docked straight into the unsplit root, so this is the root itself
    // and the drop lands on the edge of the dock space. In the inner cases it is A's child node.
    Node* a = nodeOf("A");
    // Copied by value before the drop, because the split changes the node's size and the check
    // below needs the size that was divided.
    const ImRect before = rectOf(a);
    dropOn("B", a, c.dir, c.outer);
    ASSERT_TRUE(win("B").docked) << "dir " << c.dir;
    const ImRect ra(window("A")->Pos, window("A")->Pos + window("A")->Size);
    const ImRect rb(window("B")->Pos, window("B")->Pos + window("B")->Size);
    // Only the order along the split axis is compared, with half a pixel of tolerance. For a left
    // drop, B's right edge may not pass A's left edge.
    switch (c.dir) {
    case ImGuiDir_Left: EXPECT_LE(rb.Max.x, ra.Min.x + 0.5f); break;
    case ImGuiDir_Right: EXPECT_GE(rb.Min.x, ra.Max.x - 0.5f); break;
    case ImGuiDir_Up: EXPECT_LE(rb.Max.y, ra.Min.y + 0.5f); break;
    case ImGuiDir_Down: EXPECT_GE(rb.Min.y, ra.Max.y - 0.5f); break;
    default: break;
    }
    // The new window takes its own size along the split axis when that fits in half.
    if (!c.outer) {
        const bool x = c.dir == ImGuiDir_Left || c.dir == ImGuiDir_Right;
        const float want = x ? 250.0f : 150.0f;
        const float total = x ? before.GetWidth() : before.GetHeight();
        const float got = x ? nodeOf("B")->size.x : nodeOf("B")->size.y;
        // The size rule is checked only when the wanted size fits in half. For a left drop, 250 <=
        // 1280 * 0.5 = 640, so B must come out about 250 wide, within 4 pixels.
        if (want <= total * 0.5f) {
            EXPECT_NEAR(got, want, 4.0f);
        }
    }
    EXPECT_NE(nodeOf("A"), nodeOf("B"));
    // A shared parent shows that a single split holds both windows, so B was not attached
    // somewhere else in the tree.
    EXPECT_EQ(nodeOf("A")->parent, nodeOf("B")->parent);
}

INSTANTIATE_TEST_SUITE_P(AllSides, DockSides,
                         ::testing::Values(SideCase{ImGuiDir_Left, false}, SideCase{ImGuiDir_Right, false},
                                           SideCase{ImGuiDir_Up, false}, SideCase{ImGuiDir_Down, false},
                                           SideCase{ImGuiDir_Left, true}, SideCase{ImGuiDir_Right, true},
                                           SideCase{ImGuiDir_Up, true}, SideCase{ImGuiDir_Down, true}));

TEST_F(DockDrag, DroppingOnTheCentreOfAnOccupiedNodeMakesTabs)
{
    add("A");
    add("B");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    // The root is still unsplit after the first drop, so its centre is the node A occupies and B
    // joins it there.
    dropOn("B", root(), ImGuiDir_None);
    ASSERT_TRUE(win("B").docked);
    EXPECT_EQ(nodeOf("A"), nodeOf("B"));
    // Two windows: the tab bar shows and the newly docked window is the selected tab.
    EXPECT_TRUE(Dock::detail::TabBarShown(nodeOf("A")));
    EXPECT_TRUE(win("B").visible);
    EXPECT_FALSE(win("A").visible);
    EXPECT_TRUE(win("A").docked); // docked while hidden
    // The node starts at y = 0 and the tab bar takes one frame height, so the window's content
    // area begins directly below it.
    EXPECT_FLOAT_EQ(window("B")->Pos.y, ImGui::GetFrameHeight());
    EXPECT_NE(window("##DockTabs_" +
                     [&] {
                         char b[9];
                         // Eight hex digits and the terminator fill the nine bytes. The window
                         // that draws a node's tabs is named after the node's id in this form.
                         snprintf(b, 9, "%08X", nodeOf("A")->id);
                         return std::string(b);
                     }()),
              nullptr);
}

TEST_F(DockDrag, ClickingATabSelectsItsWindow)
{
    add("A");
    add("B");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_None);
    ImGuiTabBar* bar = nullptr;
    ImGuiWindow* tabs = nullptr;
    // The tab bar lives in a helper window whose name starts with this prefix. Only one node has
    // tabs in this test, so a search by prefix finds the right one.
    for (ImGuiWindow* w : ctx->Windows)
        if (std::string(w->Name).rfind("##DockTabs_", 0) == 0)
            tabs = w;
    ASSERT_NE(tabs, nullptr);
    // The tab bar's key is the id of "##tabs" hashed within the helper window, so it has to be
    // asked from that window and not from the current one.
    bar = ctx->TabBars.GetByKey(tabs->GetID("##tabs"));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->Tabs.Size, 2);
    const ImGuiTabItem* tabA = Dock::detail::FindWindow(dc(), ImHashStr("A")) ? &bar->Tabs[0] : nullptr;
    // Tab offsets count from the left edge of the bar. Ten pixels in lands on the tab's label,
    // well away from a close button at its right end.
    const ImVec2 at(bar->BarRect.Min.x + tabA->Offset + 10, bar->BarRect.GetCenter().y);
    // The mouse arrives in a frame of its own before the press, so the tab is already hovered when
    // the button goes down.
    moveTo(at);
    press();
    release();
    frames(2);
    EXPECT_TRUE(win("A").visible);
    EXPECT_FALSE(win("B").visible);
}

TEST_F(DockDrag, DraggingATabOutUndocksTheWindowWhereItIsDropped)
{
    add("A", ImVec2(320, 220));
    add("B", ImVec2(260, 180));
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_None);
    ImGuiWindow* tabs = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if (std::string(w->Name).rfind("##DockTabs_", 0) == 0)
            tabs = w;
    ImGuiTabBar* bar = ctx->TabBars.GetByKey(tabs->GetID("##tabs"));
    const ImVec2 tabB(bar->BarRect.Min.x + bar->Tabs[1].Offset + 10, bar->BarRect.GetCenter().y);
    // Leaving the bar vertically with the button down takes the tab out of the node. The checks
    // that follow run before the release: B is already floating and has become the window being
    // moved.
    dragHold(tabB, ImVec2(700, 400), 8);
    EXPECT_FALSE(win("B").docked);
    EXPECT_EQ(ctx->MovingWindow, window("B"));
    // This point is 80 pixels right of and 60 below the centre of the dock space at (640, 360),
    // clear of the centre target, so the release does not dock B again.
    moveTo(ImVec2(720, 420));
    release();
    frames(2);
    EXPECT_FALSE(win("B").docked);
    EXPECT_TRUE(win("B").visible);
    // It floats under the mouse, at its size from before it was docked.
    const ImRect rb(window("B")->Pos, window("B")->Pos + window("B")->Size);
    EXPECT_TRUE(rb.Contains(ImVec2(720, 420)));
    EXPECT_FLOAT_EQ(window("B")->Size.x, 260.0f);
    // A is alone again: its tab bar hides and it fills the node.
    EXPECT_TRUE(win("A").docked);
    EXPECT_TRUE(win("A").visible);
    EXPECT_FALSE(Dock::detail::TabBarShown(nodeOf("A")));
}

TEST_F(DockDrag, TabsReorderByDragging)
{
    add("A");
    add("B");
    add("C");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_None);
    dropOn("C", root(), ImGuiDir_None);
    // The order is read from the node's own window list, so the test covers the dragged order
    // reaching the node and not just the tabs on screen.
    Node* n = nodeOf("A");
    ASSERT_EQ(n->windows.size(), 3u);
    EXPECT_EQ(n->windows[0], rec("A"));
    EXPECT_EQ(n->windows[2], rec("C"));
    ImGuiWindow* tabs = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if (std::string(w->Name).rfind("##DockTabs_", 0) == 0)
            tabs = w;
    ImGuiTabBar* bar = ctx->TabBars.GetByKey(tabs->GetID("##tabs"));
    const float y = bar->BarRect.GetCenter().y;
    const ImVec2 tabC(bar->BarRect.Min.x + bar->Tabs[2].Offset + 10, y);
    // The height stays constant so that the drag never leaves the bar, which would undock C
    // instead. Ending 2 pixels inside the left edge carries C past both neighbours: A, B, C
    // becomes C, A, B.
    drag(tabC, ImVec2(bar->BarRect.Min.x + 2, y), 10);
    frames(2);
    ASSERT_EQ(n->windows.size(), 3u);
    EXPECT_EQ(n->windows[0], rec("C"));
    EXPECT_EQ(n->windows[1], rec("A"));
    EXPECT_EQ(n->windows[2], rec("B"));
    EXPECT_TRUE(win("C").docked);
}

TEST_F(DockDrag, TabCloseButtonClearsTheOpenFlag)
{
    add("A");
    add("B");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_None);
    ImGuiWindow* tabs = nullptr;
    for (ImGuiWindow* w : ctx->Windows)
        if (std::string(w->Name).rfind("##DockTabs_", 0) == 0)
            tabs = w;
    ImGuiTabBar* bar = ctx->TabBars.GetByKey(tabs->GetID("##tabs"));
    // The selected tab (B) shows its close button at its right end.
    const ImGuiTabItem& tb = bar->Tabs[1];
    const float fs = ImGui::GetFontSize();
    // Centre of a button as wide as the font size, placed one frame padding in from the tab's
    // right end. With offset 50, width 60, padding 4 and font size 13 that is 50 + 60 - 4 - 6.5 =
    // 99.5 from the bar's left edge.
    const ImVec2 closeAt(bar->BarRect.Min.x + tb.Offset + tb.Width - ImGui::GetStyle().FramePadding.x - fs * 0.5f,
                         bar->BarRect.GetCenter().y);
    moveTo(closeAt);
    press();
    release();
    // Next frame B's Begin clears its open flag; the frame after, B is not submitted and leaves its node.
    frames(3);
    EXPECT_FALSE(win("B").open);
    EXPECT_TRUE(win("A").visible);
    EXPECT_EQ(nodeOf("A")->windows.size(), 1u);
    EXPECT_EQ(nodeOf("B"), nullptr);
}

TEST_F(DockDrag, SplitterResizesNeighbours)
{
    add("A");
    add("B", ImVec2(400, 200));
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_Right, true);
    Node* a = nodeOf("A");
    Node* b = nodeOf("B");
    ASSERT_NE(a, b);
    const float aw = a->size.x;
    // Middle of the gap between the nodes. If A is 878 wide and the separator 2, the edge is 879;
    // dragging to 779 leaves A 778 wide and B starting at 780.
    const float edge = a->pos.x + a->size.x + Dock::GetStyle().DockingSeparatorSize * 0.5f;
    drag(ImVec2(edge, 300), ImVec2(edge - 100, 300), 5);
    EXPECT_NEAR(nodeOf("A")->size.x, aw - 100, 1.0f);
    EXPECT_NEAR(window("B")->Pos.x, edge - 100 + Dock::GetStyle().DockingSeparatorSize * 0.5f, 1.5f);
    EXPECT_NEAR(window("A")->Size.x, aw - 100, 1.0f);
}

TEST_F(DockDrag, SplitterWorksWithZeroSeparator)
{
    add("A");
    add("B", ImVec2(300, 200));
    frames(2);
    Dock::GetStyle().DockingSeparatorSize = 0.0f;
    frames(1);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_Down, true);
    Node* a = nodeOf("A");
    const float ah = a->size.y;
    const float edge = a->pos.y + a->size.y;
    EXPECT_FLOAT_EQ(nodeOf("B")->pos.y, edge);
    // With no gap between the nodes, the grab starts 2 pixels inside B to show that the splitter
    // can be caught beside the line itself. From edge + 2 to edge - 98 is still a move of 100.
    drag(ImVec2(600, edge + 2), ImVec2(600, edge - 98), 5);
    EXPECT_NEAR(nodeOf("A")->size.y, ah - 100, 1.0f);
}

TEST_F(DockDrag, NoDockingWindowShowsNoTargetsAndStaysFloating)
{
    add("A").flags = Dock::ImGuiWindowFlags_NoDocking;
    frames(3);
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(Dock::GetStyle().DockingPreview);
    dragHold(titleOf("A"), target(root(), ImGuiDir_None));
    EXPECT_FALSE(dc().drop.valid);
    EXPECT_FALSE(foregroundHasColour(col));
    release();
    frames(2);
    EXPECT_FALSE(win("A").docked);
    // Unlocked (a panel drops its no-docking flag while Ctrl is held): the same drop now docks it.
    win("A").flags = 0;
    // titleOf reads the current position, so this drag begins where the refused one left the
    // window, not in its starting corner.
    dropOn("A", root(), ImGuiDir_None);
    EXPECT_TRUE(win("A").docked);
}

TEST_F(DockDrag, NoDockingOnADockedWindowUndocksIt)
{
    add("A");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    ASSERT_TRUE(win("A").docked);
    win("A").flags = Dock::ImGuiWindowFlags_NoDocking;
    // The flag is passed to Begin on the next frame, without any mouse input. Docking therefore
    // has to be given up by Begin's handling of the flag, not by a drag.
    frames(2);
    EXPECT_FALSE(win("A").docked);
    EXPECT_FALSE(Dock::DockIsActive(window("A")));
}

TEST_F(DockDrag, WindowClassNoDockingOverMeAndNoSplitRefuseDrops)
{
    // The reference points into the wins vector, so the class is filled in before the next add,
    // whose push_back may move the elements.
    TestWin& page = add("Page");
    page.hasClass = true;
    page.cls.DockNodeFlagsOverrideSet = Dock::ImGuiDockNodeFlags_NoDockingOverMe |
                                        Dock::ImGuiDockNodeFlags_AutoHideTabBar |
                                        Dock::ImGuiDockNodeFlags_NoDockingSplit;
    add("Other");
    add("Third", ImVec2(200, 150));
    frames(3);
    dropOn("Page", root(), ImGuiDir_None);
    // The outer target belongs to the root, so it still accepts a window although Page's class
    // refuses drops on its own node. The split also moves Page out of the root into a child node.
    dropOn("Other", root(), ImGuiDir_Left, true);
    ASSERT_TRUE(win("Page").docked);
    ASSERT_TRUE(win("Other").docked);
    Node* pageNode = nodeOf("Page");
    ASSERT_NE(pageNode, root());
    // Centre and inner sides of the page's node are refused.
    for (ImGuiDir d : {ImGuiDir_None, ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Up, ImGuiDir_Down}) {
        dragHold(titleOf("Third"), target(pageNode, d));
        // Only a drop aimed at Page's node counts as a failure; a valid drop on some other node
        // under the mouse is allowed.
        EXPECT_FALSE(dc().drop.valid && dc().drop.nodeId == pageNode->id) << d;
        // Moving off the targets before letting go keeps Third floating, so the next direction
        // starts from the same state.
        moveTo(ImVec2(900, 650));
        release();
        frames(2);
        EXPECT_FALSE(win("Third").docked) << d;
    }
}

TEST_F(DockDrag, ClickingADockedWindowKeepsFloatingWindowsAboveIt)
{
    add("A");
    add("F");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    moveTo(ImVec2(600, 500)); // inside A, outside F
    press();
    release();
    frames(2);
    EXPECT_EQ(ctx->NavWindow, window("A"));
    int a = -1, f = -1;
    // Dear ImGui keeps this list from back to front, so a smaller index means drawn earlier. A has
    // the focus after the click but must still come before F.
    for (int i = 0; i < ctx->Windows.Size; ++i) {
        if (ctx->Windows[i] == window("A"))
            a = i;
        if (ctx->Windows[i] == window("F"))
            f = i;
    }
    EXPECT_LT(a, f);
}

TEST_F(DockDrag, WindowDockedFromALayoutFloatsAtMostNinetyPercentOfTheDisplay)
{
    add("A");
    frames(2);
    dropOn("A", root(), ImGuiDir_None);
    rec("A")->floatSize = ImVec2(0, 0); // as if docked by a loaded layout
    win("A").flags = Dock::ImGuiWindowFlags_NoDocking;
    frames(2);
    EXPECT_FALSE(win("A").docked);
    // With no floating size on record the window gets nine tenths of the display: 1280 * 0.9 =
    // 1152 and 720 * 0.9 = 648.
    EXPECT_FLOAT_EQ(window("A")->Size.x, 1152.0f);
    EXPECT_FLOAT_EQ(window("A")->Size.y, 648.0f);
}
