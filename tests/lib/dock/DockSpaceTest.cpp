// Dock spaces that are kept alive, dropped, nested in a docked window (the Tabbed Page), and their empty look.
#include "DockHarness.h"

using Dock::detail::Node;

class DockSpaceTest : public DockHarness {};

TEST_F(DockSpaceTest, KeepAliveOnlyHidesDockedWindowsAndKeepsThemDocked)
{
    add("A");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    ASSERT_TRUE(win("A").visible);
    keepAlive = true;
    frames(3);
    EXPECT_FALSE(win("A").visible);
    EXPECT_TRUE(win("A").docked);
    EXPECT_TRUE(Dock::DockIsActive(window("A")));
    EXPECT_TRUE(window("A")->Hidden);
    keepAlive = false;
    frames(2);
    EXPECT_TRUE(win("A").visible);
    EXPECT_TRUE(win("A").docked);
}

TEST_F(DockSpaceTest, DockSpaceNoLongerSubmittedLetsItsWindowsFloat)
{
    add("A");
    add("B");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_Right, true);
    ASSERT_TRUE(win("B").docked);
    const ImVec2 posB = window("B")->Pos;
    submitDockSpace = false;
    frames(2);
    EXPECT_FALSE(win("A").docked);
    EXPECT_FALSE(win("B").docked);
    EXPECT_FALSE(Dock::DockIsActive(window("B")));
    EXPECT_TRUE(win("A").visible);
    EXPECT_TRUE(win("B").visible);
    // It floats where it was shown, at the size it had before it was docked.
    EXPECT_FLOAT_EQ(window("B")->Pos.x, posB.x);
    EXPECT_FLOAT_EQ(window("B")->Size.x, 200.0f);
    submitDockSpace = true;
    frames(2);
    EXPECT_FALSE(win("A").docked); // floating windows do not jump back
}

TEST_F(DockSpaceTest, ClosedPanelLeavesItsNodeAndComesBackToIt)
{
    add("A");
    add("B");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_Right, true);
    const ImGuiID nodeB = nodeOf("B")->id;
    win("B").submit = false;
    frames(2);
    // The node stays (hidden) and A takes the whole dock space.
    EXPECT_NE(Dock::detail::FindNode(dc(), nodeB), nullptr);
    EXPECT_FLOAT_EQ(window("A")->Size.x, 1280.0f);
    win("B").submit = true;
    frames(3);
    EXPECT_TRUE(win("B").docked);
    EXPECT_EQ(nodeOf("B")->id, nodeB);
    EXPECT_LT(window("A")->Size.x, 1280.0f);
}

TEST_F(DockSpaceTest, EmptyNodeBackgroundUnlessPassthruCentralNode)
{
    Dock::GetStyle().DockingEmptyBg = ImVec4(0.16f, 0.16f, 0.16f, 1.0f);
    const ImU32 col = ImGui::ColorConvertFloat4ToU32(Dock::GetStyle().DockingEmptyBg);
    auto hostHas = [&] {
        for (const ImDrawVert& v : window("DockSpaceHostWindow")->DrawList->VtxBuffer)
            if (v.col == col)
                return true;
        return false;
    };
    frames(2);
    EXPECT_TRUE(hostHas());
    dockFlags = Dock::ImGuiDockNodeFlags_PassthruCentralNode | Dock::ImGuiDockNodeFlags_AutoHideTabBar;
    frames(2);
    EXPECT_FALSE(hostHas());
}

// A Tabbed Page: a docked window that hosts a dock space of its own in its selected tab, kept alive when the tab
// is not selected and dropped when the page is deleted.
class NestedDockSpace : public DockHarness {
protected:
    bool pageShown = true;
    bool pageExists = true;
    ImGuiID pageSpace = 0;
    void SetUp() override
    {
        DockHarness::SetUp();
        TestWin& page = add("Tabbed Page##1", ImVec2(300, 200));
        page.hasClass = true;
        page.cls.DockNodeFlagsOverrideSet = Dock::ImGuiDockNodeFlags_NoDockingOverMe |
                                            Dock::ImGuiDockNodeFlags_AutoHideTabBar |
                                            Dock::ImGuiDockNodeFlags_NoDockingSplit;
        page.inside = [this] {
            if (!pageExists)
                return;
            pageSpace = ImGui::GetID("page");
            Dock::DockSpace(pageSpace, ImVec2(0, 0), pageShown ? 0x48 : Dock::ImGuiDockNodeFlags_KeepAliveOnly);
        };
        add("Inner");
        frames(3);
        dropOn("Tabbed Page##1", root(), ImGuiDir_None);
        frames(2);
    }
    Node* pageRoot() { return Dock::detail::FindNode(dc(), pageSpace); }
};

TEST_F(NestedDockSpace, WindowDocksIntoThePageAndStacksAboveIt)
{
    ASSERT_TRUE(win("Tabbed Page##1").docked);
    ASSERT_NE(pageRoot(), nullptr);
    dropOn("Inner", pageRoot(), ImGuiDir_None);
    ASSERT_TRUE(win("Inner").docked);
    EXPECT_EQ(nodeOf("Inner"), pageRoot());
    const ImRect page(window("Tabbed Page##1")->Pos, window("Tabbed Page##1")->Pos + window("Tabbed Page##1")->Size);
    EXPECT_TRUE(page.Contains(ImRect(window("Inner")->Pos, window("Inner")->Pos + window("Inner")->Size)));
    int host = -1, pageIdx = -1, inner = -1;
    for (int i = 0; i < ctx->Windows.Size; ++i) {
        const std::string n = ctx->Windows[i]->Name;
        if (n == "DockSpaceHostWindow")
            host = i;
        if (n == "Tabbed Page##1")
            pageIdx = i;
        if (n == "Inner")
            inner = i;
    }
    EXPECT_LT(host, pageIdx);
    EXPECT_LT(pageIdx, inner);
}

TEST_F(NestedDockSpace, PageOfANodeWithClassOverridesTakesNoOtherWindow)
{
    // Inner over the page's tab area (outside its dock space) is refused: the page's node takes no window over it.
    Node* pageNode = nodeOf("Tabbed Page##1");
    ASSERT_NE(pageNode, nullptr);
    EXPECT_TRUE(Dock::detail::MergedFlags(pageNode) & Dock::ImGuiDockNodeFlags_NoDockingOverMe);
    EXPECT_FALSE(Dock::detail::TabBarShown(pageNode)); // alone with AutoHideTabBar
}

TEST_F(NestedDockSpace, UnselectedPageKeepsItsWindowsDockedButHidden)
{
    dropOn("Inner", pageRoot(), ImGuiDir_None);
    ASSERT_TRUE(win("Inner").visible);
    pageShown = false;
    frames(2);
    EXPECT_TRUE(win("Inner").docked);
    EXPECT_FALSE(win("Inner").visible);
    pageShown = true;
    frames(2);
    EXPECT_TRUE(win("Inner").visible);
}

TEST_F(NestedDockSpace, DeletedPageLetsItsWindowsFloat)
{
    dropOn("Inner", pageRoot(), ImGuiDir_None);
    ASSERT_TRUE(win("Inner").docked);
    pageExists = false;
    frames(2);
    EXPECT_FALSE(win("Inner").docked);
    EXPECT_TRUE(win("Inner").visible);
    EXPECT_TRUE(win("Tabbed Page##1").docked);
}

TEST_F(NestedDockSpace, ClosedPageWindowLetsItsWindowsFloat)
{
    dropOn("Inner", pageRoot(), ImGuiDir_None);
    win("Tabbed Page##1").submit = false;
    frames(2);
    EXPECT_FALSE(win("Inner").docked);
    EXPECT_TRUE(win("Inner").visible);
}

// A size constraint left for the next window (a panel asks for one after its own Begin) does not shrink a
// docked window: its node decides its size. A floating window still takes it.
TEST_F(DockSpaceTest, DockedWindowIgnoresASizeConstraintMeantForTheNextWindow)
{
    add("A").inside = [] { ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 50)); };
    add("B", ImVec2(300, 400));
    frames(3);
    EXPECT_EQ(window("B")->Size.y, 50.0f) << "floating";
    dropOn("B", root(), ImGuiDir_None);
    frames(2);
    ASSERT_TRUE(win("B").docked);
    EXPECT_EQ(window("B")->Size.y, 720.0f);
}
