// Main window, icon, splash, pictures and the GLFW callbacks.
#include "KelmGUI.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb_image.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

// Truncates to whole seconds: 12.9 s after the epoch gives 12.
int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// GLFW's user pointer is null until init() sets it, so the callbacks test the result before using
// it.
KelmGUI* guiOf(GLFWwindow* w) { return static_cast<KelmGUI*>(glfwGetWindowUserPointer(w)); }

void key_callback(GLFWwindow* w, int, int, int, int)
{
    if (KelmGUI* gui = guiOf(w))
        gui->resetTimeSinceLastInput();
}

void mouse_button_callback(GLFWwindow* w, int, int, int)
{
    if (KelmGUI* gui = guiOf(w))
        gui->resetTimeSinceLastInput();
}

void cursor_pos_callback(GLFWwindow* w, double, double)
{
    if (KelmGUI* gui = guiOf(w))
        gui->resetTimeSinceLastInput();
}

void scroll_callback(GLFWwindow* w, double, double)
{
    if (KelmGUI* gui = guiOf(w))
        gui->resetTimeSinceLastInput();
}

// GLFW has already raised the window's close flag when it calls this. Lowering it again keeps the
// window open; when handleCloseRequest() returns false the flag stays up.
void window_close_callback(GLFWwindow* w)
{
    KelmGUI* gui = guiOf(w);
    if (gui && gui->handleCloseRequest())
        glfwSetWindowShouldClose(w, GLFW_FALSE);
}

// The splash's monitor: the window's full-screen monitor, else the primary one.
void centreOnMonitor(GLFWwindow* splash, int width, int height)
{
    GLFWmonitor* monitor = glfwGetWindowMonitor(splash);
    if (!monitor)
        monitor = glfwGetPrimaryMonitor();
    if (!monitor)
        return;
    // Without a video mode (no real monitor, as under some virtual servers) the splash stays where it opened.
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (!mode)
        return;
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitor, &mx, &my);
    // The monitor's origin is added because positions span the whole desktop: a 600-wide splash on
    // a 1920-wide monitor starting at x = 1920 goes to (1920 - 600) / 2 + 1920 = 2580.
    glfwSetWindowPos(splash, (mode->width - width) / 2 + mx, (mode->height - height) / 2 + my);
}

} // namespace

std::string getExecutablePath()
{
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink() neither terminates the text nor reports truncation. A count of 4096 may be a cut
    // path and is refused, so the longest path accepted is 4095 bytes.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer)))
        return "";
    return std::string(buffer, static_cast<size_t>(n));
}

void KelmGUI::init()
{
    if (!glfwInit())
        return;
    glfwStarted = true;
    // Hints persist for later windows until changed, so showSplash() has to set its own
    // decoration, resizing and maximizing.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
    window = glfwCreateWindow(1280, 720, windowTitle, nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        glfwStarted = false;
        return;
    }

    // An executable at /opt/app/kelm looks in /opt/app/resources. If the path is unknown, the
    // empty parent makes this relative to the working directory.
    const std::filesystem::path iconPath =
        std::filesystem::path(getExecutablePath()).parent_path() / "resources" / "iconMorvela.png";
    GLFWimage icon{};
    int channels = 0;
    // Forces four channels, the RGBA layout GLFW expects for icons, whatever the file holds.
    icon.pixels = stbi_load(iconPath.c_str(), &icon.width, &icon.height, &channels, 4);
    if (icon.pixels) {
        // GLFW copies the pixels during this call, so they can be freed straight after it.
        glfwSetWindowIcon(window, 1, &icon);
        stbi_image_free(icon.pixels);
    } else {
        std::fprintf(stderr, "ERRORE: Impossibile caricare l'icona dal percorso: %s\n", iconPath.c_str());
    }

    glfwSetWindowUserPointer(window, this);
    // Installed before Dear ImGui's GLFW back end, which chains to them.
    glfwSetKeyCallback(window, key_callback);
    glfwSetMouseButtonCallback(window, mouse_button_callback);
    glfwSetCursorPosCallback(window, cursor_pos_callback);
    glfwSetScrollCallback(window, scroll_callback);
}

// Blocks the caller for about 1.25 seconds, drawing in a window, GL context and ImGui context of
// its own. A missing picture doesn't end it: the size falls back to 600 x 400.
void KelmGUI::showSplash()
{
    glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_FLOATING, GLFW_TRUE);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    glfwWindowHint(GLFW_MAXIMIZED, GLFW_FALSE);
    const char* imagePath = "resources/media/kelm2Light.png";
    int width = 0, height = 0, channels = 0;
    if (!stbi_info(imagePath, &width, &height, &channels) || width < 1 || height < 1) {
        width = 600;
        height = 400;
    }
    GLFWwindow* splash = glfwCreateWindow(width, height, "Loading...", nullptr, nullptr);
    if (!splash)
        return;
    glfwShowWindow(splash);
    centreOnMonitor(splash, width, height);
    glfwMakeContextCurrent(splash);

    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    // CreateContext() leaves an already current context in place, so the switch must be explicit
    // before the back ends attach to it.
    ImGui::SetCurrentContext(context);
    // Keeps the splash from reading or writing an ImGui layout file.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(splash, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    unsigned texture = 0;
    int texWidth = 0, texHeight = 0;
    loadImage(imagePath, &texture, &texWidth, &texHeight);

    // A steady clock: a system-clock step (NTP, manual change) must not stretch or cut the splash.
    const auto shownUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1250);
    while (std::chrono::steady_clock::now() < shownUntil) {
        glfwPollEvents();
        // Both back ends go before ImGui::NewFrame(), which needs the display size and input they
        // supply.
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // Begin() reads the padding, so it is pushed before and popped right after; at zero the
        // picture reaches the window's edges.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("Splash", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
        ImGui::PopStyleVar();
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImGui::GetContentRegionAvail(),
                     ImVec2(0, 0), ImVec2(1, 1));
        ImGui::End();
        ImGui::Render();
        int fbw = 0, fbh = 0;
        // The viewport is in pixels, which can differ from window units: at a scale of 2, 600 x
        // 400 becomes 1200 x 800.
        glfwGetFramebufferSize(splash, &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(splash);
    }

    // Deleted while the splash's GL context is still current, since the texture belongs to it.
    if (texture != 0) {
        GLuint t = texture;
        glDeleteTextures(1, &t);
    }
    // Teardown runs backwards: the back ends need their ImGui context and the GL context alive,
    // and the caller's ImGui context is put back last.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    // Destroying the window also detaches its GL context, so none is current on return; the caller
    // must make its own current before drawing.
    glfwDestroyWindow(splash);
}

// Needs a current GL context. On failure it returns false with the outputs untouched; on success
// the caller owns the texture and must delete it.
bool KelmGUI::loadImage(const char* path, unsigned* texture, int* width, int* height)
{
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    int w = 0, h = 0, channels = 0;
    unsigned char* pixels = stbi_load_from_file(file, &w, &h, &channels, 4);
    std::fclose(file);
    if (!pixels)
        return false;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // The default minifying filter expects mipmaps; none are uploaded, so without this the texture
    // would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Zero means rows are exactly w pixels long, as stb_image delivers them; a length left by
    // other code would skew the picture.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    stbi_image_free(pixels);
    *texture = id;
    *width = w;
    *height = h;
    return true;
}

void KelmGUI::resetTimeSinceLastInput() { lastInputTime = nowSeconds(); }

// True means the close is held back. The first request sets stop and ends recording and links; one
// arriving with stop already set raises realStop and lets the window close.
bool KelmGUI::handleCloseRequest()
{
    if (stop) {
        realStop = true;
        return false;
    }
    stop = true;
    csvReset = false;
    controllerStopRecordingAndLinks();
    return true;
}

// Call after init() has created the window.
void KelmGUI::installCloseCallback() { glfwSetWindowCloseCallback(window, window_close_callback); }
