// A layout as imgui.ini holds it, read into a fresh ImGui context with the dock layer's handlers, then two
// headless frames with a dock space and the windows the sample layouts name, and the layout saved again.
#include "FuzzSupport.h"

#include <string>

#include "dock/Dock.h"

namespace {
constexpr size_t kMaxInput = 64 * 1024;
const char* const kWindows[] = {"A", "B", "C", "Data Source##0", "Line Graph##1", "Line Graph##2", "GG Plot##4"};

void frame()
{
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 720));
    ImGui::Begin("DockSpaceHostWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    Dock::DockSpace(ImGui::GetID("DockSpace"), ImVec2(0, 0), Dock::ImGuiDockNodeFlags_AutoHideTabBar);
    ImGui::End();
    for (const char* name : kWindows) {
        bool open = true;
        if (Dock::Begin(name, &open))
            ImGui::TextUnformatted(name);
        Dock::End();
    }
    ImGui::Render();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas();
        a->Build();
        return a;
    }();
    ImGuiContext* ctx = ImGui::CreateContext(atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    Dock::CreateContext();
    // A size of 0 means "up to the terminating NUL" to ImGui; the text is copied to carry one.
    const std::string text(reinterpret_cast<const char*>(data), size);
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
    frame();
    frame();
    size_t saved = 0;
    (void)ImGui::SaveIniSettingsToMemory(&saved);
    ImGui::DestroyContext(ctx);
    return 0;
}
