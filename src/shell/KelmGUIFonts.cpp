// Font sizes: the regular and bold faces at six multiples of 15 px (fewer on scaled screens), the icon font
// merged into each regular size, and the choice of the size that best fits a wanted scale.
#include "KelmGUI.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cmath>
#include <filesystem>

namespace {

// Code points of the icon font merged into every regular size (zero-terminated).
const ImWchar iconsRanges[] = {0xF000, 0xF372, 0};

const char* regularPath = "resources/font/Roboto-Regular.ttf";
const char* boldPath = "resources/font/Roboto-Bold.ttf";
const char* iconPath = "resources/font/forkawesome-webfont.ttf";

} // namespace

void KelmGUI::loadFonts()
{
    float scale = 1.0f;
    if (window) {
        float y = 1.0f;
        glfwGetWindowContentScale(window, &scale, &y);
    }
    loadFontsAtScale(scale);
}

void KelmGUI::loadFontsAtScale(float scale)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool filesThere = fs::exists(regularPath, ec) && fs::exists(boldPath, ec) && fs::exists(iconPath, ec);
    if (filesThere && scale > 0.0f && std::isfinite(scale)) {
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->Clear();
        fonts.clear();
        boldFonts.clear();
        for (int i = 0; static_cast<float>(i) < 6.0f / scale; ++i) {
            const float size = (15.0f * static_cast<float>(i) + 15.0f) * scale;
            ImFont* regular = io.Fonts->AddFontFromFileTTF(regularPath, size);
            ImFontConfig icons;
            icons.MergeMode = true;
            icons.PixelSnapH = true;
            icons.GlyphMinAdvanceX = size;
            io.Fonts->AddFontFromFileTTF(iconPath, size, &icons, iconsRanges);
            ImFont* bold = io.Fonts->AddFontFromFileTTF(boldPath, size);
            fonts.push_back(regular);
            boldFonts.push_back(bold);
        }
        io.Fonts->Build();
        if (openGLBackendStarted) {
            // The atlas texture is uploaded by the back end's device objects.
            ImGui_ImplOpenGL3_DestroyDeviceObjects();
            ImGui_ImplOpenGL3_CreateDeviceObjects();
        }
    }
    fontsLoaded = true;
}

ImFont* KelmGUI::getLoadedFont(int index)
{
    if (fonts.empty())
        return ImGui::GetFont();
    if (index >= 0 && index < static_cast<int>(fonts.size()))
        return fonts[static_cast<size_t>(index)];
    return fonts.front();
}

bool KelmGUI::pushRightFont(float scale) { return pushFontOf(fonts, scale); }

bool KelmGUI::pushRightBoldFont(float scale) { return pushFontOf(boldFonts, scale); }

bool KelmGUI::pushFontOf(const std::vector<ImFont*>& list, float scale)
{
    // Dear ImGui asserts on a font scale that is not positive; a NaN or infinite size would spoil layout.
    if (list.empty() || !std::isfinite(scale) || scale <= 0.0f)
        return false;
    const int n = static_cast<int>(list.size());
    int chosen = n - 1;
    float fontScale = scale;
    if (n >= 2) {
        for (int i = 1; i < n; ++i) {
            if (static_cast<float>(i + 1) < scale && scale < static_cast<float>(i + 2)) {
                chosen = i;
                break;
            }
        }
        fontScale = scale / static_cast<float>(chosen + 1);
    } else {
        chosen = 0;
    }
    ImFont* font = list[static_cast<size_t>(chosen)];
    font->Scale = fontScale;
    ImGui::PushFont(font);
    // The size is taken at push time; the font itself stays at scale 1 for everyone else.
    font->Scale = 1.0f;
    return true;
}
