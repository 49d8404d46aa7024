// Draws a small docked layout with the GLFW and OpenGL 3 back ends and writes it as a PNG for a person to look
// at: a layout loaded from docking-branch ini text (a side panel, two tabs, a bottom panel), and a floating
// window held over a drop target so the preview shows. Exit code 0 when the layout came up docked.
//   dock_smoke OUT.png      (run under xvfb-run)
#include "dock/DockInternal.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void submitHost()
{
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float top = ImGui::GetFrameHeight() + 8.0f;
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x, vp->Pos.y + top));
    ImGui::SetNextWindowSize(ImVec2(vp->Size.x, vp->Size.y - top));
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

bool panel(const char* name, bool* open)
{
    const bool shown = Dock::Begin(name, open, ImGuiWindowFlags_NoCollapse);
    if (shown) {
        ImGui::Text("%s", name);
        ImGui::Text("docked: %s", Dock::IsWindowDocked() ? "yes" : "no");
        static float v[64];
        for (int i = 0; i < 64; ++i) v[i] = (float)((i * 37) % 17);
        ImGui::PlotLines("##l", v, 64, 0, nullptr, 0, 17, ImVec2(-1, 80));
    }
    Dock::End();
    return shown;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string out = argc > 1 ? argv[1] : "dock_smoke.png";
    if (!glfwInit()) {
        std::fprintf(stderr, "dock_smoke: glfwInit failed (no display?)\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    const int W = 1280, H = 720;
    GLFWwindow* window = glfwCreateWindow(W, H, "dock smoke", nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "dock_smoke: no OpenGL 3.3 window\n");
        return 1;
    }
    glfwMakeContextCurrent(window);

    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigWindowsMoveFromTitleBarOnly = true;
    Dock::CreateContext();
    ImGui::StyleColorsDark();
    ImGui::GetStyle().WindowRounding = 5.0f;
    ImGui::GetStyle().TabRounding = 5.0f;
    Dock::SetStyleColor(Dock::ImGuiCol_DockingPreview, ImVec4(0.50f, 0.15f, 0.15f, 0.46f));
    Dock::SetStyleColor(Dock::ImGuiCol_DockingEmptyBg, ImVec4(0.16f, 0.16f, 0.16f, 1.00f));
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");

    // The layout as the docking branch writes it into a workspace's imgui.ini.
    const ImGuiID host = ImHashStr("DockSpaceHostWindow");
    const ImGuiID space = ImHashStr("DockSpace", 0, host);
    const ImGuiID graph = ImHashStr("Line Graph##1"), xy = ImHashStr("XY Graph##2");
    const ImGuiID source = ImHashStr("Data Source##0"), bar = ImHashStr("Bar Graph##3");
    char ini[2048];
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
    ImGui::LoadIniSettingsFromMemory(ini);
    (void)xy;

    bool open[5] = {true, true, true, true, true};
    std::vector<unsigned char> pixels((size_t)W * H * 4);
    const int frames = 40;
    int docked = 0;
    for (int f = 0; f < frames; ++f) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // Hold the floating window over the bottom node's centre target (synthetic mouse, after the back end's).
        if (f == 10) io.AddMousePosEvent(700, 110);
        if (f == 11) io.AddMouseButtonEvent(0, true);
        if (f >= 12) {
            const float t = ImMin(1.0f, (float)(f - 12) / 10.0f);
            io.AddMousePosEvent(700 + (801 - 700) * t, 110 + (614 - 110) * t);
        }
        ImGui::NewFrame();
        submitHost();
        panel("Data Source##0", &open[0]);
        panel("Line Graph##1", &open[1]);
        panel("XY Graph##2", &open[2]);
        panel("Bar Graph##3", &open[3]);
        ImGui::SetNextWindowPos(ImVec2(640, 100), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(260, 160), ImGuiCond_FirstUseEver);
        panel("Floating##4", &open[4]);
        ImGui::Render();
        int fw = 0, fh = 0;
        glfwGetFramebufferSize(window, &fw, &fh);
        glViewport(0, 0, fw, fh);
        glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (f == frames - 1) {
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            docked = 0;
            for (const char* n : {"Data Source##0", "Line Graph##1", "XY Graph##2", "Bar Graph##3"})
                docked += Dock::DockIsActive(ImGui::FindWindowByName(n)) ? 1 : 0;
        }
        glfwSwapBuffers(window);
    }
    // OpenGL rows run bottom-up.
    std::vector<unsigned char> flipped(pixels.size());
    for (int y = 0; y < H; ++y)
        std::copy_n(&pixels[(size_t)(H - 1 - y) * W * 4], (size_t)W * 4, &flipped[(size_t)y * W * 4]);
    const bool written = stbi_write_png(out.c_str(), W, H, 4, flipped.data(), W * 4) != 0;

    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    std::printf("dock_smoke: %d of 4 panels docked, %s %s\n", docked, written ? "wrote" : "could not write",
                out.c_str());
    return written && docked == 4 ? 0 : 1;
}
