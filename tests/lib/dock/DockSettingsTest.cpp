// The layout in the ini text: the docking branch's form, a round trip into a fresh context, and loading a layout
// whose windows appear later.
#include "DockHarness.h"

#include <regex>

using Dock::detail::Node;

// Checks how dock layouts pass through the ini text: what is written, what is restored, and what
// is refused. buildLayout creates a known three-window layout with the mouse, save takes the text,
// and freshContext replaces the ImGui context so that a later load can rely on that text alone.
// Other tests write the text by hand, to cover layouts whose windows do not exist yet and damaged
// entries. Loading only supplies the data, so the tests run frames afterwards before they look at
// docking.
class DockSettings : public DockHarness {
protected:
    // A on the left (central), B and C as tabs on the right with C selected.
    void buildLayout()
    {
        add("A");
        add("B", ImVec2(400, 200));
        add("C");
        frames(3);
        // The order matters: A must take the unsplit root first, B then splits it at the outer
        // right edge, and C joins B's node last, which makes C the selected tab.
        dropOn("A", root(), ImGuiDir_None);
        dropOn("B", root(), ImGuiDir_Right, true);
        dropOn("C", nodeOf("B"), ImGuiDir_None);
        frames(2);
        // A fatal assertion in a helper returns only from the helper. The calling test carries on,
        // so a failure here is usually followed by others.
        ASSERT_TRUE(win("A").docked && win("B").docked && win("C").docked);
    }
    std::string save()
    {
        size_t n = 0;
        const char* text = ImGui::SaveIniSettingsToMemory(&n);
        // Dear ImGui owns the returned buffer and reuses it for the next save, so the text is
        // copied. This lets a test compare two saves.
        return std::string(text, n);
    }
    // Every window, node and record pointer taken before this call dangles afterwards. SetUp
    // stores the new context in ctx, which is the one TearDown then destroys.
    void freshContext()
    {
        ImGui::DestroyContext(ctx);
        // Only name, position and size survive. The results of the last frame go back to false, so
        // a later docked or visible flag must come from the new context.
        for (TestWin& w : wins)
            w = TestWin{w.name, w.pos, w.size};
        SetUp();
    }
    static ImRect rect(ImGuiWindow* w) { return ImRect(w->Pos, w->Pos + w->Size); }
};

TEST_F(DockSettings, WritesTheDockingBranchTextForm)
{
    buildLayout();
    const std::string ini = save();
    char head[128];
    // The root's line ties the dock space id to the id of its host window. B was docked on the
    // right, so the root is split along X.
    std::snprintf(head, sizeof head, "DockSpace   ID=0x%08X Window=0x%08X Pos=0,0 Size=1280,720 Split=X", dockId,
                  ImHashStr("DockSpaceHostWindow"));
    EXPECT_NE(ini.find("[Docking][Data]\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find(head), std::string::npos) << ini;
    // The width and ids are left open because they depend on the drops, while the height must be
    // 720. The central node holds only A, hence the hidden tab bar.
    EXPECT_TRUE(
        std::regex_search(ini, std::regex("\n  DockNode  ID=0x[0-9A-F]{8} Parent=0x[0-9A-F]{8} "
                                          "SizeRef=\\d+,720 CentralNode=1 HiddenTabBar=1 Selected=0x[0-9A-F]{8}\n")))
        << ini;
    char sel[64];
    // The selected tab is stored as a tab id, not a window id: the hash of "#TAB" seeded with the
    // window's id. C is expected because it was docked last.
    std::snprintf(sel, sizeof sel, "Selected=0x%08X\n", ImHashStr("#TAB", 4, ImHashStr("C")));
    EXPECT_NE(ini.find(sel), std::string::npos) << ini;
    char dockB[64], dockC[64];
    // The number after the comma is the position among the node's tabs, 0 for B and 1 for C. The
    // blank line in the pattern requires DockId to be the last key of the window's entry.
    std::snprintf(dockB, sizeof dockB, "\nDockId=0x%08X,0\n\n", nodeOf("B")->id);
    std::snprintf(dockC, sizeof dockC, "\nDockId=0x%08X,1\n\n", nodeOf("C")->id);
    EXPECT_NE(ini.find(std::string("[Window][B]\n")), std::string::npos);
    EXPECT_NE(ini.find(dockB), std::string::npos) << ini;
    EXPECT_NE(ini.find(dockC), std::string::npos) << ini;
}

TEST_F(DockSettings, RoundTripIntoAFreshContextGivesTheSameLayout)
{
    buildLayout();
    // Move the splitter so the sizes are not the defaults.
    const float edge = nodeOf("A")->pos.x + nodeOf("A")->size.x + 1.0f;
    drag(ImVec2(edge, 400), ImVec2(edge - 137, 400), 4);
    frames(2);
    const std::string ini = save();
    // Rectangles and flags are copied out now, since freshContext destroys the windows they come
    // from.
    const ImRect a = rect(window("A")), b = rect(window("B")), c = rect(window("C"));
    const bool bVisible = win("B").visible, cVisible = win("C").visible;

    freshContext();
    // Loaded before the first frame of the new context, so neither the dock space nor the windows
    // exist yet when the text is read.
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    frames(3);
    EXPECT_TRUE(win("A").docked);
    EXPECT_TRUE(win("B").docked);
    EXPECT_TRUE(win("C").docked);
    EXPECT_EQ(nodeOf("B"), nodeOf("C"));
    EXPECT_EQ(win("B").visible, bVisible);
    EXPECT_EQ(win("C").visible, cVisible);
    EXPECT_EQ(nodeOf("B")->windows[0], rec("B"));
    // Compared exactly, without a tolerance: a restored layout that drifted by a fraction of a
    // pixel could move further with each save and load.
    EXPECT_EQ(rect(window("A")).Min.x, a.Min.x);
    EXPECT_EQ(rect(window("A")).Max.x, a.Max.x);
    EXPECT_EQ(rect(window("C")).Min.x, c.Min.x);
    EXPECT_EQ(rect(window("C")).Max.y, c.Max.y);
    EXPECT_EQ(rect(window("B")).Min.x, b.Min.x);
    // And it writes the same text back.
    EXPECT_EQ(save(), ini);
}

TEST_F(DockSettings, LoadsALayoutWrittenByTheDockingBranchBeforeItsWindowsExist)
{
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    // The same id GetID("DockSpace") yields inside the host window, because the hash is seeded
    // with that window's id. The assertion against dockId below confirms it.
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    const ImGuiID graph = ImHashStr("Line Graph##3");
    char ini[2048];
    // The sizes leave 2 pixels for each separator: 320 + 2 + 958 = 1280 across and 500 + 2 + 218 =
    // 720 down. The positions checked at the end, 322 and 502, follow from these sums.
    std::snprintf(ini, sizeof ini,
                  "[Window][DockSpaceHostWindow]\nPos=0,0\nSize=1280,720\nCollapsed=0\n\n"
                  "[Window][Data Source##1]\nPos=0,0\nSize=320,720\nCollapsed=0\nDockId=0x00000001,0\n\n"
                  "[Window][Line Graph##3]\nPos=322,0\nSize=958,500\nCollapsed=0\nDockId=0x00000003,0\n\n"
                  "[Window][XY Graph##4]\nPos=322,0\nSize=958,500\nCollapsed=0\nDockId=0x00000003,1\n\n"
                  "[Window][Bar Graph##5]\nPos=322,502\nSize=958,218\nCollapsed=0\nDockId=0x00000004,0\n\n"
                  "[Window][Old Floating##9]\nPos=60,60\nSize=400,300\nCollapsed=0\nDockId=0x0000000A,0\n\n"
                  "[Docking][Data]\n"
                  "DockNode      ID=0x0000000A Pos=60,60 Size=400,300 Selected=0x00000000\n"
                  "DockSpace     ID=0x%08X Window=0x%08X Pos=0,0 Size=1280,720 Split=X\n"
                  "  DockNode    ID=0x00000001 Parent=0x%08X SizeRef=320,720 HiddenTabBar=1 Selected=0x11111111\n"
                  "  DockNode    ID=0x00000002 Parent=0x%08X SizeRef=958,720 Split=Y\n"
                  "    DockNode  ID=0x00000003 Parent=0x00000002 SizeRef=958,500 CentralNode=1 Selected=0x%08X\n"
                  "    DockNode  ID=0x00000004 Parent=0x00000002 SizeRef=958,218 HiddenTabBar=1\n\n",
                  space, host, space, space, ImHashStr("#TAB", 4, graph));
    ImGui::LoadIniSettingsFromMemory(ini);
    // The dock space is drawn while all its nodes are still empty; the loaded tree has to survive
    // that until the windows turn up.
    frames(2);
    ASSERT_EQ(dockId, space);
    // The windows appear later, one frame after another.
    for (const char* name : {"Line Graph##3", "Data Source##1", "XY Graph##4", "Bar Graph##5", "Old Floating##9"}) {
        // add gives each window a size of 200 by 120 and a corner position, so the sizes checked
        // below can only come from the loaded layout.
        add(name);
        frames(1);
    }
    frames(3);
    EXPECT_TRUE(win("Data Source##1").docked);
    EXPECT_TRUE(win("Line Graph##3").docked);
    EXPECT_TRUE(win("XY Graph##4").docked);
    EXPECT_TRUE(win("Bar Graph##5").docked);
    EXPECT_FALSE(win("Old Floating##9").docked); // floating dock nodes of the docking branch are not kept
    EXPECT_EQ(nodeOf("Line Graph##3"), nodeOf("XY Graph##4"));
    EXPECT_TRUE(win("Line Graph##3").visible); // the saved selected tab
    EXPECT_FALSE(win("XY Graph##4").visible);
    EXPECT_EQ(window("Data Source##1")->Pos.x, 0.0f);
    EXPECT_EQ(window("Data Source##1")->Size.x, 320.0f);
    EXPECT_EQ(window("Bar Graph##5")->Pos.y, 502.0f);
    EXPECT_EQ(window("Bar Graph##5")->Size.y, 218.0f);
    EXPECT_EQ(window("Line Graph##3")->Pos.x, 322.0f);
    EXPECT_EQ(window("Line Graph##3")->Pos.y, ImGui::GetFrameHeight()); // below the two tabs
}

TEST_F(DockSettings, LoadingReplacesTheCurrentLayout)
{
    buildLayout();
    const std::string ini = save();
    dropOn("A", root(), ImGuiDir_None); // no-op: A is docked; make a different layout by undocking all
    // With the dock space no longer submitted, its windows float again. The assertion below makes
    // sure of that, or the load would have nothing to restore.
    submitDockSpace = false;
    frames(2);
    submitDockSpace = true;
    frames(2);
    ASSERT_FALSE(win("B").docked);
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    frames(3);
    EXPECT_TRUE(win("A").docked);
    EXPECT_TRUE(win("B").docked);
    EXPECT_EQ(nodeOf("B"), nodeOf("C"));
}

TEST_F(DockSettings, ClosedWindowKeepsItsDockIdInTheText)
{
    buildLayout();
    // Skips the window without clearing its open flag, as when a program simply stops drawing a
    // panel.
    win("B").submit = false;
    frames(2);
    const std::string ini = save();
    // Excluding "[" keeps the match within B's own entry, since the next entry starts with that
    // character. B must also keep tab position 0 although only C is still drawn in the node.
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[Window\\]\\[B\\]\n[^\\[]*DockId=0x[0-9A-F]{8},0\n"))) << ini;
}

// A damaged "imgui.ini" is read at every start: a node that is its own parent, parents that form a cycle or
// are missing, or a chain deeper than any real layout must not reach the tree code, which recurses along it.
// The layout is ignored whole, the windows float, and the reason is on standard error.
TEST_F(DockSettings, ABrokenLayoutIsIgnoredWithAnErrorLine)
{
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    // P's entry names node 1, and the cases below all define a node 1. P would therefore dock if a
    // refused layout were applied after all.
    auto head = [&](const char* split) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "[Window][P]\nPos=100,100\nSize=200,100\nCollapsed=0\nDockId=0x00000001,0\n\n"
                      "[Docking][Data]\nDockSpace ID=0x%08X Window=0x%08X Pos=0,0 Size=1280,720%s\n",
                      space, host, split);
        return std::string(text);
    };
    auto node = [](ImGuiID id, ImGuiID parent) {
        char text[96];
        std::snprintf(text, sizeof text, "DockNode ID=0x%08X Parent=0x%08X SizeRef=640,720\n", id, parent);
        return std::string(text);
    };
    std::string deep = head(" Split=X");
    ImGuiID parent = space;
    // Each level gets two children, as a split does, and the chain continues through the first.
    // Nodes 1 and 20001 hang under the dock space, 2 and 20002 under node 1, and so on; the offset
    // of 20000 keeps the ids distinct.
    for (ImGuiID id = 1; id <= 10000; ++id) {
        deep += node(id, parent) + node(id + 20000, parent);
        parent = id;
    }
    // A parent has to appear earlier in the text than its children. That one rule covers the
    // cycle, where node 1 names the later node 2, and the missing parent 7, so both expect the
    // same message.
    const struct {
        const char* what;
        std::string ini;
        const char* reason;
    } cases[] = {
        {"its own parent", head(" Split=X") + node(1, 1) + node(2, space), "names parent 0x00000001, itself"},
        {"a cycle", head(" Split=X") + node(1, 2) + node(2, 1), "which does not come before it"},
        {"a missing parent", head(" Split=X") + node(1, space) + node(2, 7), "which does not come before it"},
        {"10,000 levels", deep, "more than 256 levels deep"},
    };
    add("P");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        ImGui::LoadIniSettingsFromMemory(c.ini.c_str(), c.ini.size());
        frames(3);
        // Saving after the refusal also takes the writer through whatever dock state is left,
        // still within the captured error output.
        save();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Error: imgui.ini: dock layout ignored: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_FALSE(win("P").docked);
        EXPECT_TRUE(win("P").visible);
    }
    // A sound layout read afterwards still docks the window.
    testing::internal::CaptureStderr();
    // Loaded into the same context as the broken layouts, so it also shows that a refusal leaves
    // nothing behind that blocks the next load. Empty error output is part of the check.
    const std::string sound = head(" Split=X") + node(1, space) + node(2, space);
    ImGui::LoadIniSettingsFromMemory(sound.c_str(), sound.size());
    frames(3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(win("P").docked);
}

// Dear ImGui sizes a table's settings from the column count in the "[Table]" entry's name: a damaged count
// commits gigabytes, a negative one wraps. Such entries are dropped with an error line; sound ones still load.
TEST_F(DockSettings, ATableEntryWithAnImpossibleColumnCountIsDropped)
{
    // 512 is the largest count accepted, and its entry sets column 511, the last valid index. The
    // third count does not fit in 64 bits, so its check below stops before the printed number.
    const std::string ini = "[Table][0x88296508,38296508]\nColumn 0  Width=40\n\n"
                            "[Table][0x00000007,-5]\nColumn 0  Width=40\n\n"
                            "[Table][0x00000008,99999999999999999999]\n\n"
                            "[Table][0x00000009,512]\nColumn 511 Width=40\n\n"
                            "[Table][0x0000000A,3]\nColumn 2  Width=40\n\n";
    testing::internal::CaptureStderr();
    ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: imgui.ini: table 0x88296508 with 38296508 columns ignored (at most 512)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Error: imgui.ini: table 0x00000007 with -5 columns ignored"), std::string::npos) << err;
    EXPECT_NE(err.find("Error: imgui.ini: table 0x00000008 with "), std::string::npos) << err;
    for (ImGuiID dropped : {0x88296508u, 0x7u, 0x8u})
        EXPECT_EQ(ImGui::TableSettingsFindByID(dropped), nullptr) << dropped;
    for (auto [id, columns] : {std::pair{0x9u, 512}, std::pair{0xAu, 3}}) {
        ImGuiTableSettings* kept = ImGui::TableSettingsFindByID(id);
        ASSERT_NE(kept, nullptr) << id;
        EXPECT_EQ(kept->ColumnsCount, columns);
        // Reading the last column, index 511 or 2, shows that storage was set up for the full
        // count and that the width reached the right slot.
        EXPECT_EQ(kept->GetColumnSettings()[columns - 1].WidthOrWeight, 40.0f);
    }
    frames(2);
}
