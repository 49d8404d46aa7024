#pragma once
// What the picture programs of the panels share: a working folder in /tmp holding the program's "resources/"
// (fonts and pictures load from there, as in the program), an offline controller over the sample DBC files, the
// shell started on a PictureWindow, one page drawn alone and read back, and the check that a picture holds the
// colours its page draws.
#include "KelmController.h"
#include "KelmGUI.h"
#include "OfflineController.h"
#include "PictureWindow.h"
#include "RecordLog.h"
#include "Widget.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// /tmp/kelm_<program>_XXXXXX with <source>/resources linked in, the working folder until the program ends; then
// left and removed with all the program wrote there.
class PictureFolder {
public:
    PictureFolder(const std::string& program, const std::filesystem::path& source)
    {
        std::string pattern = "/tmp/kelm_" + program + "_XXXXXX";
        path = mkdtemp(pattern.data());
        std::filesystem::current_path(path);
        std::filesystem::create_directory_symlink(source / "resources", path / "resources");
    }
    ~PictureFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(path, ignored);
    }
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    std::filesystem::path path;
};

// A controller over <source>/dbc that reaches for no hardware or network (but the CAN adapter, when asked: the
// simulated bus stands in for it), records into the folder's "data" and keeps no CSV log. The KelmGUI it is
// given to owns it.
inline KelmController* pictureController(const PictureFolder& folder, const std::filesystem::path& source,
                                         bool canAdapter = false)
{
    KelmController::Options options = offlineControllerOptions((source / "dbc").string());
    options.connections.recordFolder = (folder.path / "data").string();
    options.connections.useCanAdapter = canAdapter;
    auto* controller = new KelmController(options);
    controller->disableCSVLogger();
    return controller;
}

// The start of a program that draws from a simulated drive:
//   <program> <source folder> <record log> <out folder>
// its working folder, and a controller over the sample DBC files with the record log replayed into its store.
class DrivePictures {
public:
    DrivePictures(const char* program, int argc, char** argv)
    {
        if (argc < 4) {
            std::fprintf(stderr, "usage: %s <source folder> <record log> <out folder>\n", program);
            return;
        }
        source = std::filesystem::absolute(argv[1]);
        log = std::filesystem::absolute(argv[2]);
        out = std::filesystem::absolute(argv[3]);
        folder.emplace(program, source);
        controller = pictureController(*folder, source);
        records = replayRecordLog(*controller, log);
    }
    // False when the arguments were missing (the usage is on stderr).
    bool ok() const { return controller != nullptr; }

    std::filesystem::path source, log, out;
    std::optional<PictureFolder> folder;
    KelmController* controller = nullptr; // the KelmGUI it is given to owns it
    size_t records = 0;
};

// A page of type T, as the shots' tables make them.
template <typename T>
Widget* newPage(KelmController* controller, KelmGUI* gui)
{
    return new T(controller, gui);
}

// The shell's contexts on the window's back ends, its fonts at scale 1, no workspace loaded (the program lays out
// its own panels), the cursor off live unless `live`.
inline void startPictureShell(KelmGUI& gui, PictureWindow& window, bool live = false)
{
    gui.createContexts();
    window.startBackends();
    gui.setToReload(false);
    gui.loadFontsAtScale(1.0f);
    if (!live)
        gui.setIsLiveModeEnabled(false);
}

// Draws a page alone at the top left, `size` large, for `frames` frames (`beforeFrame(frame)` runs before each)
// and returns the last one's picture cut to the page.
inline Picture drawPage(PictureWindow& window, Widget& page, ImVec2 size, int frames,
                        const std::function<void(int)>& beforeFrame = {})
{
    for (int frame = 0; frame < frames; ++frame) {
        if (beforeFrame)
            beforeFrame(frame);
        window.newFrame();
        page.preRender();
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        page.render();
        page.postRender();
        window.render(frame == frames - 1, ImVec4(0.05f, 0.05f, 0.05f, 1));
    }
    return window.picture().cropped(0, 0, static_cast<int>(size.x), static_cast<int>(size.y));
}

// Writes the picture to <out>/<file> and checks that it holds at least 20 pixels of each tell-tale colour (within
// 12 of it on red, green and blue). Prints the counts; says on stderr what is missing.
inline bool writeWithColours(const char* program, const Picture& picture, const std::filesystem::path& out,
                             const char* file, const std::vector<ImVec4>& telltales)
{
    const bool written = picture.writePng((out / file).string());
    std::printf("%s: %s written=%d", program, file, written);
    bool all = written;
    for (const ImVec4& c : telltales) {
        const long n = picture.count(c, 12);
        std::printf(" %ld", n);
        all = all && n >= 20;
    }
    std::printf("\n");
    if (!all)
        std::fprintf(stderr, "%s: %s misses a colour its page draws\n", program, file);
    return all;
}
