// The question "Save as " asks before it replaces another workspace, drawn by the whole shell at 1280 x 720 with the
// real GLFW and OpenGL 3 back ends: "Day2" is stored, "Day1" is current, and "Day2" is typed into the field and
// entered with the mouse and keys a person would use. Writes the PNG for a person to look at and checks that the
// question and both answers were drawn and that "Day2" is still as it was stored.
//   workspace_png <source folder> <out.png>
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "Menu.h"
#include "PictureProgram.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: workspace_png <source folder> <out.png>\n");
        return 2;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    const PictureFolder folder("workspace_png", source);
    KelmController* controller = pictureController(folder, source);

    const int W = 1280, H = 720;
    PictureWindow window("workspace_png", W, H);
    if (!window.ok())
        return 1;

    const std::string question = "Replace Workspace/Workspace Day2 exists: replace it?";
    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        std::map<std::string, ImRect> rects;
        gui.getMenu()->setItemProbe([&](const std::string& path, ImVec2 min, ImVec2 max) { rects[path] = {min, max}; });

        // A panel behind the question, then the two workspaces.
        auto* graph = new LineGraphWidget(controller, &gui);
        gui.addWidget(graph, BACK);
        graph->addSignal("Ax_NEBROS");
        gui.workspaceSave("Day2");
        gui.workspaceSave("Day1");
        gui.setCurrentWorkspaceName("Day1");
        const std::string stored = readFile("workspace/Day2/config.json");

        // The script: a click is a press in one frame and a release in the next; keys go down and up likewise.
        ImGuiIO& io = ImGui::GetIO();
        auto click = [&](const char* path) {
            return std::vector<std::function<bool()>>{[&rects, &io, path] {
                                                          if (!rects.count(path))
                                                              return false;
                                                          const ImRect r = rects[path];
                                                          io.AddMousePosEvent(r.Min.x + 6, (r.Min.y + r.Max.y) / 2);
                                                          io.AddMouseButtonEvent(0, true);
                                                          return true;
                                                      },
                                                      [&io] {
                                                          io.AddMouseButtonEvent(0, false);
                                                          return true;
                                                      }};
        };
        std::vector<std::function<bool()>> script;
        for (const char* path : {"Workspace", "Workspace/Save as ", "Workspace/Save as /##Name"})
            for (auto& step : click(path))
                script.push_back(step);
        script.push_back([&] {
            io.AddInputCharactersUTF8("Day2");
            return true;
        });
        script.push_back([&] {
            io.AddKeyEvent(ImGuiKey_Enter, true);
            return true;
        });
        script.push_back([&] {
            io.AddKeyEvent(ImGuiKey_Enter, false);
            io.AddMousePosEvent(W * 0.75f, H * 0.8f);
            return true;
        });

        size_t step = 0;
        int shownFor = 0;
        for (int frame = 0; frame < 200 && shownFor < 4; ++frame) {
            window.backendFrame();
            if (frame > 2 && step < script.size() && script[step]())
                ++step;
            rects.clear();
            ImGui::NewFrame();
            gui.drawFrame();
            shownFor = rects.count(question) ? shownFor + 1 : 0;
            window.render(shownFor == 4);
        }
        gui.getMenu()->setItemProbe(nullptr);
        const bool written = shownFor == 4 && window.picture().writePng(out.string());
        const bool answers = rects.count("Replace Workspace/Yes") && rects.count("Replace Workspace/No");
        const bool kept = readFile("workspace/Day2/config.json") == stored;
        std::printf("workspace_png: %s written=%d answers=%d kept=%d current=%s\n", out.c_str(), written, answers, kept,
                    gui.getCurrentWorkspaceName().c_str());
        if (!written || !answers || !kept || gui.getCurrentWorkspaceName() != "Day1") {
            std::fprintf(stderr, "workspace_png: the question was not drawn, or Day2 was replaced without it\n");
            status = 1;
        }
        window.stopBackends();
    }
    return status;
}
