// Draws a small docked layout with the GLFW and OpenGL 3 back ends and writes it as a PNG for a person to look
// at: a layout loaded from docking-branch ini text (a side panel, two tabs, a bottom panel), and a floating
// window held over a drop target so the preview shows. Exit code 0 when the layout came up docked.
//   dock_smoke OUT.png      (run under xvfb-run)
#include "dock/DockInternal.h"

#include "PictureWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The window name and the "DockSpace" label must stay as they are: main hashes the same two
// strings to build the ids in its ini text, and a changed name here would leave the loaded layout
// without its dock space.
void submitHost()
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The ini text assumes that this comes to 27, a frame height of 19 plus 8: the dock space then
    // starts at y 27 and is 720 - 27 = 693 high.
    const float top = ImGui::GetFrameHeight() + 8.0f;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + top));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, vp->Size.y - top));
    // Begin reads these three values, so they are popped right after it and don't reach the
    // panels. Zero padding lets the dock space fill the host window to its edges.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("DockSpaceHostWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar(3);
    Dock::DockSpace(ImGui::GetID("DockSpace"), ImVec2(0, 0), Dock::ImGuiDockNodeFlags_AutoHideTabBar);
    ImGui::End();
}

// End is called whatever Begin returned, as with Dear ImGui's own windows; only the contents
// depend on the result.
bool panel(const char* name, bool* open)
{
    const bool shown = Dock::Begin(name, open, ImGuiWindowFlags_NoCollapse);
    if (shown) {
        ImGui::Text("%s", name);
        ImGui::Text("docked: %s", Dock::IsWindowDocked() ? "yes" : "no");
        // One array serves all the panels, which is harmless because each call writes the same
        // values. They run from 0 to 16 (i = 1 gives 3, i = 2 gives 6), inside the plot's 0 to 17
        // scale.
        static float v[64];
        for (int i = 0; i < 64; ++i)
            v[i] = (float)((i * 37) % 17);
        ImGui::PlotLines("##l", v, 64, 0, nullptr, 0, 17, ImVec2(-1, 80));
    }
    Dock::End();
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string out = argc > 1 ? argv[1] : "dock_smoke.png";
    PictureWindow window("dock_smoke", 1280, 720);
    if (!window.ok())
        return 1;

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name Dear ImGui neither loads nor saves an imgui.ini, so the layout comes
    // from the text below alone.
    io.IniFilename = nullptr;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    Dock::CreateContext();
    ImGui::StyleColorsDark();
    ImGui::GetStyle().WindowRounding = 5.0f;
    ImGui::GetStyle().TabRounding = 5.0f;
    Dock::SetStyleColor(Dock::ImGuiCol_DockingPreview, ImVec4(0.50f, 0.15f, 0.15f, 0.46f));
    Dock::SetStyleColor(Dock::ImGuiCol_DockingEmptyBg, ImVec4(0.16f, 0.16f, 0.16f, 1.00f));
    window.startBackends(true);

    // The layout as the docking branch writes it into a workspace's imgui.ini.
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    // Seeding with the host window's id repeats what ImGui::GetID does inside that window, so this
    // equals the id submitHost passes to DockSpace.
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    const ImGuiID graph = ImHashStr("Line Graph##1"), xy = ImHashStr("XY Graph##2");
    const ImGuiID source = ImHashStr("Data Source##0"), bar = ImHashStr("Bar Graph##3");
    char ini[2048];
    // The sizes leave a gap of 2 pixels at each split: 320 + 2 + 958 = 1280 across and 480 + 2 +
    // 211 = 693 down, which puts the bottom panel at y 27 + 480 + 2 = 509. Selected holds a tab
    // id, hashed from "#TAB" with the window's id as the seed. The arguments must follow the order
    // of the %08X fields.
    std::snprintf(ini, sizeof ini,
                  "[Window][Data Source##0]\nPos=0,27\nSize=320,693\nCollapsed=0\nDockId=0x00000001,0\n\n"
                  "[Window][Line Graph##1]\nPos=322,27\nSize=958,480\nCollapsed=0\nDockId=0x00000003,0\n\n"
                  "[Window][XY Graph##2]\nPos=322,27\nSize=958,480\nCollapsed=0\nDockId=0x00000003,1\n\n"
                  "[Window][Bar Graph##3]\nPos=322,509\nSize=958,211\nCollapsed=0\nDockId=0x00000004,0\n\n"
                  "[Docking][Data]\n"
                  "DockSpace     ID=0x%08X Window=0x%08X Pos=0,27 Size=1280,693 Split=X\n"
                  "  DockNode    ID=0x00000001 Parent=0x%08X SizeRef=320,693 HiddenTabBar=1 Selected=0x%08X\n"
                  "  DockNode    ID=0x00000002 Parent=0x%08X SizeRef=958,693 Split=Y\n"
                  "    DockNode  ID=0x00000003 Parent=0x00000002 SizeRef=958,480 CentralNode=1 Selected=0x%08X\n"
                  "    DockNode  ID=0x00000004 Parent=0x00000002 SizeRef=958,211 HiddenTabBar=1 Selected=0x%08X\n\n",
                  space, host, space, ImHashStr("#TAB", 4, source), space, ImHashStr("#TAB", 4, graph),
                  ImHashStr("#TAB", 4, bar));
    // Loaded before the first NewFrame, so the settings are there when the windows are first
    // created.
    ImGui::LoadIniSettingsFromMemory(ini);
    (void)xy;

    bool open[5] = {true, true, true, true, true};
    const int frames = 40;
    int docked = 0;
    for (int f = 0; f < frames; ++f) {
        window.backendFrame();
        // Hold the floating window over the bottom node's centre target (synthetic mouse, after the back end's).
        if (f == 10)
            io.AddMousePosEvent(700, 110);
        // The press comes a frame after the move, so the window under the mouse is known by then.
        // The button is not released again, which keeps the drag and its preview going to the last
        // frame.
        if (f == 11)
            io.AddMouseButtonEvent(0, true);
        if (f >= 12) {
            // The drag takes ten frames: t is 0 at frame 12, 0.5 at frame 17 (mouse at 750.5, 362)
            // and 1 from frame 22 on. The end point is the bottom node's middle, 322 + 958 / 2 =
            // 801 and about 509 + 211 / 2 = 614.
            const float t = ImMin(1.0f, (float)(f - 12) / 10.0f);
            io.AddMousePosEvent(700 + (801 - 700) * t, 110 + (614 - 110) * t);
        }
        ImGui::NewFrame();
        submitHost();
        panel("Data Source##0", &open[0]);
        panel("Line Graph##1", &open[1]);
        panel("XY Graph##2", &open[2]);
        panel("Bar Graph##3", &open[3]);
        // The ini text has no entry for this window, so it starts here, and the condition keeps
        // later frames from undoing the drag. The press at (700, 110) lands 10 pixels below its
        // top edge, on the title bar, the only place a window can be moved from with the setting
        // above.
        ImGui::SetNextWindowPos(ImVec2(640, 100), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(260, 160), ImGuiCond_FirstUseEver);
        panel("Floating##4", &open[4]);
        window.render(f == frames - 1, ImVec4(0.3f, 0.3f, 0.3f, 1.0f));
        // Counted in the last frame, when the layout has had time to settle. The floating panel is
        // left out, since it is still being dragged.
        if (f == frames - 1) {
            docked = 0;
            for (const char* n : {"Data Source##0", "Line Graph##1", "XY Graph##2", "Bar Graph##3"})
                docked += Dock::DockIsActive(ImGui::FindWindowByName(n)) ? 1 : 0;
        }
    }
    const bool written = window.picture().writePng(out);

    // The back ends keep their data in the Dear ImGui context, so they stop before it is
    // destroyed.
    window.stopBackends();
    ImGui::DestroyContext();
    std::printf("dock_smoke: %d of 4 panels docked, %s %s\n", docked, written ? "wrote" : "could not write",
                out.c_str());
    return written && docked == 4 ? 0 : 1;
}
