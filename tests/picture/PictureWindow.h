#pragma once
// The one harness of the picture programs: a real GLFW window with an OpenGL 3.3 core context (run them under
// xvfb-run), Dear ImGui's GLFW and OpenGL 3 back ends, frames drawn into it, and the last frame read back,
// counted by colour and written as a PNG for a person to look at.
//
//     PictureWindow window("panels", 1280, 760);
//     if (!window.ok()) return 1;              // no display or no 3.3 context; the reason is printed
//     ImGui::CreateContext(); ...              // or a KelmGUI's createContexts()
//     window.startBackends();
//     for (...) { window.newFrame(); draw(); window.render(last); }
//     window.picture().writePng(out); window.picture().count(colour);
//     window.stopBackends();                   // before the Dear ImGui context goes
//
// Header only, so the programs of lib/ and of tests/ share it without another library.
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Pixels of one frame, RGBA with the top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    // Whether a pixel is within `tolerance` (0..255) of a colour on each of red, green and blue.
    static bool near(const unsigned char* p, const ImVec4& c, int tolerance = 40)
    {
        return std::abs(p[0] - c.x * 255) < tolerance && std::abs(p[1] - c.y * 255) < tolerance &&
               std::abs(p[2] - c.z * 255) < tolerance;
    }
    // Pixels near a colour, in the whole picture or in the rectangle [x0, x1) x [y0, y1).
    long count(const ImVec4& c, int tolerance = 40) const { return count(c, 0, 0, width, height, tolerance); }
    long count(const ImVec4& c, int x0, int y0, int x1, int y1, int tolerance = 40) const
    {
        long n = 0;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x)
                n += near(at(x, y), c, tolerance);
        return n;
    }
    // The rectangle [x, x + w) x [y, y + h), clipped to the picture.
    Picture cropped(int x, int y, int w, int h) const
    {
        Picture out;
        const int x0 = std::clamp(x, 0, width), y0 = std::clamp(y, 0, height);
        out.width = std::clamp(x + w, 0, width) - x0;
        out.height = std::clamp(y + h, 0, height) - y0;
        if (out.width <= 0 || out.height <= 0)
            return Picture{};
        out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
        for (int r = 0; r < out.height; ++r)
            std::copy_n(at(x0, y0 + r), static_cast<size_t>(out.width) * 4,
                        &out.rgba[static_cast<size_t>(r) * out.width * 4]);
        return out;
    }
    bool writePng(const std::string& path) const
    {
        return !rgba.empty() && stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
    }
};

class PictureWindow {
public:
    PictureWindow(const char* title, int width, int height)
    {
        if (!glfwInit()) {
            std::fprintf(stderr, "%s: glfwInit failed (no display?)\n", title);
            return;
        }
        glfwStarted = true;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window = glfwCreateWindow(width, height, title, nullptr, nullptr);
        if (!window) {
            std::fprintf(stderr, "%s: cannot create an OpenGL 3.3 core window\n", title);
            return;
        }
        glfwMakeContextCurrent(window);
    }
    ~PictureWindow()
    {
        stopBackends();
        if (window)
            glfwDestroyWindow(window);
        if (glfwStarted)
            glfwTerminate();
    }
    PictureWindow(const PictureWindow&) = delete;
    PictureWindow& operator=(const PictureWindow&) = delete;

    bool ok() const { return window != nullptr; }
    GLFWwindow* glfw() const { return window; }

    // Starts both back ends on the current Dear ImGui context; installCallbacks lets GLFW's real input through.
    void startBackends(bool installCallbacks = false)
    {
        ImGui_ImplGlfw_InitForOpenGL(window, installCallbacks);
        ImGui_ImplOpenGL3_Init("#version 330");
        backends = true;
    }
    // Ends them; call it while the context they started on still exists.
    void stopBackends()
    {
        if (!backends)
            return;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        backends = false;
    }

    // Events, both back ends' frames and ImGui::NewFrame. Synthetic input queued before this call is seen.
    void newFrame()
    {
        backendFrame();
        ImGui::NewFrame();
    }
    // newFrame without ImGui::NewFrame: synthetic input queued between the two overrides the back end's.
    void backendFrame()
    {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
    }
    // ImGui::Render, the draw data onto a cleared framebuffer, the pixels read back when asked, the swap.
    void render(bool capture = false, ImVec4 clear = ImVec4(0.1f, 0.1f, 0.1f, 1.0f))
    {
        ImGui::Render();
        renderDrawData(capture, clear);
    }
    // The same for a frame whose ImGui::Render the caller made (a shell's turn renders its own).
    void renderDrawData(bool capture = false, ImVec4 clear = ImVec4(0.1f, 0.1f, 0.1f, 1.0f))
    {
        int fbw = 0, fbh = 0;
        glfwGetFramebufferSize(window, &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(clear.x, clear.y, clear.z, clear.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (capture)
            readBack(fbw, fbh);
        glfwSwapBuffers(window);
    }
    const Picture& picture() const { return last; }

private:
    void readBack(int fbw, int fbh)
    {
        std::vector<unsigned char> px(static_cast<size_t>(fbw) * fbh * 4);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        // OpenGL rows run bottom-up; pictures top-down.
        last.width = fbw;
        last.height = fbh;
        last.rgba.resize(px.size());
        const size_t row = static_cast<size_t>(fbw) * 4;
        for (int y = 0; y < fbh; ++y)
            std::copy_n(&px[static_cast<size_t>(fbh - 1 - y) * row], row, &last.rgba[static_cast<size_t>(y) * row]);
    }

    GLFWwindow* window = nullptr;
    bool glfwStarted = false;
    bool backends = false;
    Picture last;
};
