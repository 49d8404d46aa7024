// A window that hosts a dock space never docks into it, nor into a dock space of a window docked there.
#include "DockHarness.h"

class DockNesting : public DockHarness {};

TEST_F(DockNesting, AWindowNeverDocksIntoADockSpaceItHostsDirectlyOrThroughDockedWindows)
{
    submitDockSpace = false; // the page windows' own dock spaces only
    TestWin& a = add("Pages A", ImVec2(600, 500));
    a.pos = ImVec2(40, 40);
    const ImGuiID inA = ImHashStr("InnerA");
    a.inside = [inA] { Dock::DockSpace(inA); };
    TestWin& b = add("Pages B", ImVec2(300, 300));
    b.pos = ImVec2(800, 300);
    const ImGuiID inB = ImHashStr("InnerB");
    wins.back().inside = [inB] { Dock::DockSpace(inB); };
    frames(3);

    // B docks into A's dock space; B's own dock space is then nested inside A.
    drag(titleOf("Pages B"),
         Dock::detail::TargetRect(rectOf(Dock::detail::FindNode(dc(), inA)), ImGuiDir_None, false).GetCenter());
    ASSERT_TRUE(win("Pages B").docked);
    frames(2);
    Dock::detail::Node* nested = Dock::detail::FindNode(dc(), inB);
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->lastFrameVisible, ImGui::GetFrameCount()); // shown in the last frame

    // The mouse cannot take A over its own content (the content moves with it), so a drop is asked for the way
    // a drag leaves it for the next frame. A sanity case first: an outside window docks that way.
    add("Other", ImVec2(200, 120));
    frames(2);
    auto askDrop = [&](const char* window, ImGuiID node) {
        Dock::detail::DropRequest req;
        req.valid = true;
        req.frame = ImGui::GetFrameCount();
        req.windowId = ImHashStr(window);
        req.nodeId = node;
        dc().drop = req;
        frames(2);
    };
    askDrop("Other", inB);
    ASSERT_TRUE(win("Other").docked);

    // A window drawn first in each frame sees whether A was put into a node when the frame began.
    bool seenDocked = false;
    TestWin watcher;
    watcher.name = "Watcher";
    watcher.pos = ImVec2(1100, 650);
    watcher.inside = [&] { seenDocked = seenDocked || nodeOf("Pages A") != nullptr; };
    wins.insert(wins.begin(), watcher);
    frames(1);
    for (ImGuiID node : {inA, inB}) {
        askDrop("Pages A", node);
        EXPECT_FALSE(seenDocked) << node;
        EXPECT_FALSE(win("Pages A").docked) << node;
    }
    EXPECT_TRUE(win("Pages B").docked);

    // Nor does a remembered dock id bring it back in: A rejoining B's dock space is refused as well.
    rec("Pages A")->dockId = inB;
    frames(2);
    EXPECT_FALSE(win("Pages A").docked);
    EXPECT_EQ(rec("Pages A")->dockId, 0u);
}
