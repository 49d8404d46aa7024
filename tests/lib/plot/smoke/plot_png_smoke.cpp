// Draws one plot (two Y axes, legend, annotation) with the real GLFW and OpenGL 3 back ends, reads the
// picture back into a PNG for a person to look at, and checks that both curves' colours are in it.
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <implot.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool near(const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40;
}

} // namespace

int main(int argc, char** argv) {
    const char* out = argc > 1 ? argv[1] : "plot_smoke.png";
    if (!glfwInit()) {
        std::fprintf(stderr, "plot_png_smoke: glfwInit failed (no display?)\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    const int W = 900, H = 540;
    GLFWwindow* win = glfwCreateWindow(W, H, "plot smoke", nullptr, nullptr);
    if (!win) {
        std::fprintf(stderr, "plot_png_smoke: cannot create a 3.3 core window\n");
        return 1;
    }
    glfwMakeContextCurrent(win);
    ImGui::CreateContext();
    ImPlot::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(win, false);
    ImGui_ImplOpenGL3_Init("#version 330");

    std::vector<double> t(2000), speed(2000), volt(2000);
    for (size_t i = 0; i < t.size(); ++i) {
        t[i] = i * 0.01;
        speed[i] = 60 + 40 * std::sin(t[i] * 0.9);
        volt[i] = 380 + 15 * std::cos(t[i] * 2.3);
    }
    const ImVec4 red(0.95f, 0.15f, 0.15f, 1), cyan(0.1f, 0.85f, 0.95f, 1);
    std::vector<unsigned char> px((size_t)W * H * 4);
    int fbw = W, fbh = H;
    for (int frame = 0; frame < 4; ++frame) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("Line Graph", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImPlot::BeginPlot("Smoke test##plot", ImVec2(-1, -1))) {
            ImPlot::SetupAxes("time [s]", "speed [km/h]", 0, ImPlotAxisFlags_AutoFit);
            ImPlot::SetupAxis(ImAxis_Y2, "voltage [V]", ImPlotAxisFlags_Opposite | ImPlotAxisFlags_AutoFit);
            ImPlot::SetupAxisLimits(ImAxis_X1, 0, 20, ImPlotCond_Always);
            ImPlot::GetStyle().FitPadding = ImVec2(0.1f, 0.1f);
            ImPlot::SetupLegend(ImPlotLocation_NorthWest);
            ImPlot::PushStyleColor(ImPlotCol_Line, red);
            ImPlot::PushStyleVar(ImPlotStyleVar_LineWeight, 2.0f);
            ImPlot::PlotLine("Speed [km/h]", t.data(), speed.data(), (int)t.size());
            ImPlot::PopStyleVar();
            ImPlot::PopStyleColor();
            ImPlot::SetAxis(ImAxis_Y2);
            ImPlot::PushStyleColor(ImPlotCol_Line, cyan);
            ImPlot::PlotLine("Voltage [V]", t.data(), volt.data(), (int)t.size());
            ImPlot::PopStyleColor();
            double cursor = 12.5;
            ImPlot::DragLineX(0xa11ce, &cursor, red, 1.0f, ImPlotDragToolFlags_NoCursors | ImPlotDragToolFlags_NoInputs);
            ImPlot::SetAxis(ImAxis_Y1);
            ImPlot::Annotation(12.5, speed[1250], red, ImVec2(0, 0), false, "%s", "61.9 km/h");
            ImPlot::EndPlot();
        }
        ImGui::End();
        ImGui::Render();
        glfwGetFramebufferSize(win, &fbw, &fbh);
        glViewport(0, 0, fbw, fbh);
        glClearColor(0.1f, 0.1f, 0.1f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (frame == 3) {
            px.resize((size_t)fbw * fbh * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, fbw, fbh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        }
        glfwSwapBuffers(win);
    }
    // OpenGL rows run bottom-up; PNG rows top-down.
    std::vector<unsigned char> flipped(px.size());
    for (int y = 0; y < fbh; ++y)
        std::copy(px.begin() + (size_t)(fbh - 1 - y) * fbw * 4, px.begin() + (size_t)(fbh - y) * fbw * 4,
                  flipped.begin() + (size_t)y * fbw * 4);
    const bool written = stbi_write_png(out, fbw, fbh, 4, flipped.data(), fbw * 4) != 0;
    long reds = 0, cyans = 0;
    for (size_t i = 0; i + 3 < flipped.size(); i += 4) {
        reds += near(&flipped[i], 242, 38, 38);
        cyans += near(&flipped[i], 25, 217, 242);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImPlot::DestroyContext();
    ImGui::DestroyContext();
    glfwDestroyWindow(win);
    glfwTerminate();
    std::printf("plot_png_smoke: %s written=%d red=%ld cyan=%ld\n", out, written, reds, cyans);
    if (!written) {
        std::fprintf(stderr, "plot_png_smoke: cannot write %s\n", out);
        return 1;
    }
    if (reds < 500 || cyans < 500) {
        std::fprintf(stderr, "plot_png_smoke: curves missing from %s (red %ld, cyan %ld pixels)\n", out, reds, cyans);
        return 1;
    }
    return 0;
}
