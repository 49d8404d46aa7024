// The on-board video panel, as wide as a new panel opens, beside a line graph of a recording, both on the shared
// timeline, drawn with the real GLFW and OpenGL 3 back ends after a seek to 2.5 s. The video (made here by the
// ffmpeg command) prints its frame number on each picture and carries it in grey levels along its bottom: the
// program checks that the frame the panel shows on screen is frame 75 (2.5 s at 30 fps), that the cursor and the
// graph's range moved to 2.5 s, unmutes and drags the volume to 98 % (full) on the audio overlay, and writes the
// picture, overlay shown, as a PNG for a person to look at. The video's sound holds the RTD sound at 1 s, which
// "Sync Audio" finds before the picture is taken (the row of the alignment then ends with "Next Match", which
// must lie whole inside the panel), and goes on at a rate no sound track has after 3 s: the panel plays the 3 s
// before and says what was left out.
//   video_png <source folder> <out.png>
#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "MenuItemProbe.h"
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"

#include "PictureProgram.h"

#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <thread>

namespace {

// Grey 16 + 14 d of the frame index's low hexadecimal digit on the left half of the bottom strip, of the next
// digit on the right half; the frame number as text above.
std::string makeVideo(const std::filesystem::path& source, const std::filesystem::path& file)
{
    const std::filesystem::path pictures = file.parent_path() / "pictures.mkv", list = file.parent_path() / "sound.txt";
    const std::string font = (source / "resources/font/Roboto-Bold.ttf").string();
    const std::string command =
        "ffmpeg -nostdin -y -v error -f lavfi -i \"color=c=black:s=320x180:r=30:d=4,format=gray,"
        "geq=lum='if(gt(Y\\,H*3/4)\\,if(lt(X\\,W/2)\\,16+14*mod(N\\,16)\\,16+14*floor(N/16))\\,40)',format=yuv420p,"
        "drawtext=fontfile=" +
        font +
        ":text='frame %{frame_num}':fontsize=44:fontcolor=white:x=(w-tw)/2:y=40\" "
        "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p '" +
        pictures.string() + "' < /dev/null";
    // Its sound: 3 s of silence with the RTD sound at 1 s, then a second of a tone at a rate no sound track has
    // (1,000,003 Hz), joined as coded.
    const auto piece = [&](const std::string& name, const std::string& input) {
        return "ffmpeg -nostdin -y -v error " + input + " -c:a wavpack '" + (file.parent_path() / name).string() +
               "' < /dev/null && echo \"file '" + (file.parent_path() / name).string() + "'\" >> '" + list.string() +
               "'";
    };
    const std::string rtd = "-f lavfi -i anullsrc=r=48000:cl=mono:d=3 -i '" + (source / "resources/rtd.mp3").string() +
                            "' -filter_complex \"[1:a]aresample=48000,adelay=1000[x];[0:a][x]amix=inputs=2:"
                            "duration=first:normalize=0\"";
    const std::string sound = "rm -f '" + list.string() + "' && " + piece("a.mka", rtd) + " && " +
                              piece("b.mka", "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t):s=1000003:d=1'") +
                              " && ffmpeg -nostdin -y -v error -f concat -safe 0 -i '" + list.string() + "' -i '" +
                              pictures.string() + "' -map 1:v -map 0:a -c copy '" + file.string() + "' < /dev/null";
    return std::system(command.c_str()) == 0 && std::system(sound.c_str()) == 0 ? file.string() : std::string();
}

// The frame index carried by the bottom strip (its lower half) of a picture at (x, y), w x h pixels, whose
// green at a pixel `green` gives; -100 when the strip is empty.
template <typename Green>
int stripIndex(float x, float y, float w, float h, Green green)
{
    const auto digit = [&](float fx0, float fx1) {
        const int x0 = static_cast<int>(x + w * fx0), x1 = static_cast<int>(x + w * fx1);
        const int y0 = static_cast<int>(y + h * 0.82f), y1 = static_cast<int>(y + h * 0.97f);
        double sum = 0.0;
        long n = 0;
        for (int row = y0; row < y1; ++row)
            for (int column = x0; column < x1; ++column, ++n)
                sum += green(column, row);
        return n ? static_cast<int>(std::lround((sum / n - 16.0) / 14.0)) : -100;
    };
    return digit(0.1f, 0.4f) + 16 * digit(0.6f, 0.9f);
}

// The frame index of the picture on screen; -100 when no picture was taken or the rectangle lies outside it.
int shownIndex(const Picture& p, ImVec2 min, ImVec2 max)
{
    if (p.rgba.empty() || min.x < 0 || min.y < 0 || max.x > p.width || max.y > p.height || max.x <= min.x ||
        max.y <= min.y)
        return -100;
    return stripIndex(min.x, min.y, max.x - min.x, max.y - min.y, [&](int x, int y) { return p.at(x, y)[1]; });
}

// The frame index of a decoded picture (BGR); -100 when there is none.
int decodedIndex(const cv::Mat& bgr)
{
    if (bgr.empty())
        return -100;
    return stripIndex(0.0f, 0.0f, static_cast<float>(bgr.cols), static_cast<float>(bgr.rows),
                      [&](int x, int y) { return bgr.at<cv::Vec3b>(y, x)[1]; });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: video_png <source folder> <out.png>\n");
        return 2;
    }
    const std::filesystem::path source = std::filesystem::absolute(argv[1]);
    const std::filesystem::path out = std::filesystem::absolute(argv[2]);
    const PictureFolder folder("video_png", source);
    const auto making = std::chrono::steady_clock::now();
    const std::string video = makeVideo(source, folder.path / "onboard.mkv");
    const double makeTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - making).count();
    // A recording of the same run: speed rising with time, ready to drive from 2 s on.
    const std::string recording = (folder.path / "run.csv").string();
    {
        std::ofstream csv(recording);
        csv << std::fixed << std::setprecision(3) << "Timestamp,Speed,VCU_TS_State\n";
        for (int i = 0; i <= 80; ++i)
            csv << i * 0.05 << "," << 10.0 * i * 0.05 + 5.0 * std::sin(i * 0.3) << "," << (i >= 40 ? 4 : 2) << "\n";
    }

    // The sound plays on no device, whatever this machine has.
    OnBoardPlayback::forceNullAudioBackend(true);
    KelmController* controller = pictureController(folder, source);
    controller->loadAcquisition(recording);

    // The panel as wide as a new panel opens (Widget's first size), the graph beside it.
    const int W = 1280, H = 560, panelWidth = 500;
    PictureWindow window("video_png", W, H);
    if (video.empty() || !window.ok()) {
        std::fprintf(stderr, "video_png: no video or no window\n");
        return 1;
    }
    int status = 0;
    {
        KelmGUI gui(controller); // owns the controller from here
        startPictureShell(gui, window);
        LineGraphWidget::setGlobalXAxisLimit({0.0, 4.0});

        auto* graph = new LineGraphWidget(controller, &gui);
        gui.addWidget(graph, BACK);
        graph->setLinked(true);
        graph->addSignal("Speed");
        auto* panel = new OnBoardWidget(controller, &gui);
        gui.addWidget(panel, BACK);
        std::string acquisition;
        for (const std::string& a : controller->getLoadedAcquisitions())
            acquisition = a;
        panel->setAcquisition(acquisition);
        using Clock = std::chrono::steady_clock;
        const auto seconds = [](Clock::time_point from) {
            return std::chrono::duration<double>(Clock::now() - from).count();
        };
        const Clock::time_point opening = Clock::now();
        const bool loaded = panel->openVideo(video);
        const double openTime = seconds(opening);
        OnBoardWidget::seek(2.5);
        // The decode thread serves the seek (after the one to 0 that loading made): frame 75 itself is waited
        // for, however busy the machine, before any frame is drawn. The frames drawn after it are then a fixed
        // count: one uploads the picture, one more places the windows.
        const Clock::time_point seeking = Clock::now();
        int decoded = -100;
        while (loaded && (decoded = decodedIndex(panel->getPlayback().currentFrame())) != 75 &&
               Clock::now() - seeking < std::chrono::seconds(120))
            std::this_thread::yield();
        const double seekTime = seconds(seeking);
        // The sound is read whole before the picture is taken: the panel says what of it was left out.
        while (loaded && panel->getPlayback().isAudioReading() && Clock::now() - seeking < std::chrono::seconds(120))
            std::this_thread::yield();
        const std::string soundNote = panel->getPlayback().getAudioMessage();
        // The alignment runs on its own thread; its row shows what it found once it has ended.
        panel->startAudioSync();
        while (loaded && panel->getSyncState() == 1 && Clock::now() - seeking < std::chrono::seconds(120))
            std::this_thread::yield();
        ImRect nextMatch;
        MenuItemProbe::set([&](const std::string& path, ImVec2 min, ImVec2 max) {
            if (path == "Next Match")
                nextMatch = ImRect(min, max);
        });

        int index = -1;
        ImVec2 pictureMin, pictureMax;
        // Once frame 75 is on screen: unmute on the overlay's box, drag the volume to 98 % (which gives all of
        // it), and take the picture with the overlay shown.
        int overlayStep = -1;
        int drawn = 0;
        for (int frame = 0; frame < 60 && decoded == 75; ++frame, ++drawn) {
            window.backendFrame();
            ImGuiIO& io = ImGui::GetIO();
            // The real pointer and the synthetic clicks arrive in one frame: no spreading over frames.
            io.ConfigInputTrickleEventQueue = false;
            const ImVec2 box(pictureMin.x + 30, pictureMin.y + 30), bar(pictureMin.x + 60 + 98, pictureMin.y + 30);
            // The back end reports the real pointer every frame: the synthetic one follows it each time.
            if (overlayStep >= 0) {
                const ImVec2 at = overlayStep < 3 ? box : bar;
                io.AddMousePosEvent(at.x, at.y);
            }
            if (overlayStep == 1 || overlayStep == 4)
                io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
            if (overlayStep == 2 || overlayStep == 6)
                io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
            ImGui::NewFrame();
            gui.drawFrame();
            ImGui::Render();
            if (frame == 1) {
                ImGui::SetWindowPos(ImGui::FindWindowByName(graph->getWindowLabel().c_str()), ImVec2(0, 30));
                ImGui::SetWindowSize(ImGui::FindWindowByName(graph->getWindowLabel().c_str()),
                                     ImVec2(W - panelWidth, H - 30));
                ImGui::SetWindowPos(ImGui::FindWindowByName(panel->getWindowLabel().c_str()),
                                    ImVec2(W - panelWidth, 30));
                ImGui::SetWindowSize(ImGui::FindWindowByName(panel->getWindowLabel().c_str()),
                                     ImVec2(panelWidth, H - 30));
            }
            // The picture is the draw command that uses the panel's texture.
            if (ImGuiWindow* w = ImGui::FindWindowByName(panel->getWindowLabel().c_str())) {
                for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer)
                    if (panel->getTexture() != 0 &&
                        cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<intptr_t>(panel->getTexture()))) {
                        const ImDrawVert* v = w->DrawList->VtxBuffer.Data + cmd.VtxOffset;
                        const ImDrawIdx* idx = w->DrawList->IdxBuffer.Data + cmd.IdxOffset;
                        pictureMin = ImVec2(1e9f, 1e9f);
                        pictureMax = ImVec2(-1e9f, -1e9f);
                        for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                            const ImVec2 p = v[idx[i]].pos;
                            pictureMin = ImVec2(std::min(pictureMin.x, p.x), std::min(pictureMin.y, p.y));
                            pictureMax = ImVec2(std::max(pictureMax.x, p.x), std::max(pictureMax.y, p.y));
                        }
                    }
            }
            const bool capture = overlayStep < 0 ? frame >= 2 : overlayStep == 8;
            window.renderDrawData(capture);
            if (overlayStep >= 0) {
                if (++overlayStep > 8)
                    break;
            } else if (capture && pictureMax.x > pictureMin.x) {
                index = shownIndex(window.picture(), pictureMin, pictureMax);
                if (index == 75)
                    overlayStep = 0;
            }
        }
        MenuItemProbe::set(nullptr);
        ImRect content;
        if (const ImGuiWindow* w = ImGui::FindWindowByName(panel->getWindowLabel().c_str()))
            content = w->ContentRegionRect;
        const Picture& picture = window.picture();
        const bool written = picture.writePng(out.string());
        const auto range = LineGraphWidget::getGlobalXAxisLimit();
        const int shownAtTheEnd = shownIndex(picture, pictureMin, pictureMax);
        std::printf("video_png: %s written=%d loaded=%d decoded=%d frame=%d (%d in the picture) cursor=%.3f "
                    "range=[%.2f, %.2f] picture=(%.0f,%.0f)-(%.0f,%.0f) muted=%d volume=%.3f; video made in %.1f s, "
                    "opened in %.1f s, frame 75 decoded %.1f s later, %d frames drawn\n",
                    out.c_str(), written, loaded, decoded, index, shownAtTheEnd, gui.getGlobalXValue(), range.first,
                    range.second, pictureMin.x, pictureMin.y, pictureMax.x, pictureMax.y, panel->isMuted(),
                    panel->getVolume(), makeTime, openTime, seekTime, drawn);
        if (!written || !loaded || index != 75 || shownAtTheEnd != 75 ||
            std::fabs(gui.getGlobalXValue() - 2.5) > 1e-9 || std::fabs(range.second - 2.5) > 1e-9) {
            std::fprintf(stderr, "video_png: the panel does not show frame 75 at the cursor's 2.5 s\n");
            status = 1;
        }
        if (soundNote != "the sound after 3.0 s is left out: the sound track's sample rate of 1000003 Hz is above "
                         "the 768000 Hz of any sound track") {
            std::fprintf(stderr, "video_png: the panel says of its sound \"%s\"\n", soundNote.c_str());
            status = 1;
        }
        std::printf("video_png: alignment state %d, %zu matches; \"Next Match\" at (%.0f,%.0f)-(%.0f,%.0f) in the "
                    "panel's content (%.0f,%.0f)-(%.0f,%.0f)\n",
                    panel->getSyncState(), panel->getPeaks().size(), nextMatch.Min.x, nextMatch.Min.y, nextMatch.Max.x,
                    nextMatch.Max.y, content.Min.x, content.Min.y, content.Max.x, content.Max.y);
        if (panel->getSyncState() != 2 || panel->getPeaks().empty() || nextMatch.GetWidth() <= 0.0f ||
            !content.Contains(nextMatch)) {
            std::fprintf(stderr,
                         "video_png: the alignment found nothing, or \"Next Match\" is not whole in the panel\n");
            status = 1;
        }
        if (panel->isMuted() || panel->getVolume() != 1.0f) {
            std::fprintf(stderr, "video_png: the overlay did not unmute or set the volume to 100 %%\n");
            status = 1;
        }
        window.stopBackends();
    }
    return status;
}
