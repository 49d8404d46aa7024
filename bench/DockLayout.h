#pragma once
// The ini text of a workspace's docked layout ("imgui.ini"), for benchmarks that dock many windows at once: one
// dock space split in halves down to `leaves` nodes, window i docked in leaf i % leaves as tab i / leaves.
#include <imgui.h>
#include <imgui_internal.h> // ImHashStr

#include <cstdio>
#include <string>
#include <vector>

struct DockLayout {
    const char* hostWindow = "DockSpaceHostWindow"; // the window the dock space's id is taken in
    int leaves = 1;
    bool alternate = true;    // splits alternate between X and Y by depth; false: every split along X
    ImVec2 space{1920, 1000}; // the dock space's size
    ImVec2 node{400, 300};    // each node's and window's size
};

inline std::string dockLayoutIni(const std::vector<std::string>& labels, const DockLayout& d)
{
    const ImGuiID host = ImHashStr(d.hostWindow);
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    const int w = static_cast<int>(d.node.x), h = static_cast<int>(d.node.y);
    std::string nodes, windows;
    ImGuiID next = 1;
    std::vector<ImGuiID> leaves;
    char line[256];
    auto build = [&](auto&& self, ImGuiID id, ImGuiID parent, int count, int depth) -> void {
        const bool split = count > 1;
        const char* axis = split ? (d.alternate && depth % 2 ? " Split=Y" : " Split=X") : "";
        if (parent == 0)
            std::snprintf(line, sizeof line, "DockSpace ID=0x%08X Window=0x%08X Pos=0,0 Size=%d,%d%s\n", id, host,
                          static_cast<int>(d.space.x), static_cast<int>(d.space.y), axis);
        else
            std::snprintf(line, sizeof line, "%*sDockNode ID=0x%08X Parent=0x%08X SizeRef=%d,%d%s%s\n", depth * 2, "",
                          id, parent, w, h, axis, leaves.empty() && !split ? " CentralNode=1" : "");
        nodes += line;
        if (!split) {
            leaves.push_back(id);
            return;
        }
        const ImGuiID a = next++, b = next++;
        self(self, a, id, count / 2, depth + 1);
        self(self, b, id, count - count / 2, depth + 1);
    };
    build(build, space, 0, d.leaves, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        std::snprintf(line, sizeof line, "[Window][%s]\nPos=0,0\nSize=%d,%d\nDockId=0x%08X,%d\n\n", labels[i].c_str(),
                      w, h, leaves[i % leaves.size()], static_cast<int>(i / leaves.size()));
        windows += line;
    }
    return windows + "[Docking][Data]\n" + nodes + "\n";
}
