// The on-board video panel: choosing the recording and the file, loading and unloading the video, the window
// with its picture, transport controls, offset, alignment status and audio overlay, and the texture the
// decoded frames are uploaded into on the GUI thread.
#include "OnBoardWidget.h"

#include "KelmController.h"
#include "KelmGUI.h"
#include "MenuItemProbe.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Glyphs of the icon font merged into the regular fonts.
const char* const kIconPause = "\xef\x81\x8c";                 // U+F04C
const char* const kIconPlay = "\xef\x81\x8b";                  // U+F04B
const char* const kIconStep = "\xef\x81\x91";                  // U+F051
const char* const kIconClose = "\xef\x80\x8d";                 // U+F00D
const char* const kIconMuted = "\xef\x8c\xaf";                 // U+F32F
const char* const kIconSoundOn = "\xef\x80\xa8";               // U+F028
const char* const kSyncAudioLabel = "\xef\x81\xb6 Sync Audio"; // U+F076
const char* const kNextMatchLabel = "\xef\x81\x8e Next Match"; // U+F04E

// SameLine when an item `width` wide fits in what is left of the current row; else the item starts the next row,
// so a narrow panel wraps a row of controls rather than cutting its last button at the window's edge.
void sameLineIfFits(float width)
{
    const float rowEnd = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width <= rowEnd)
        ImGui::SameLine();
}

float buttonWidth(const char* label) { return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2; }

} // namespace

OnBoardWidget::OnBoardWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "onBoard";
    title = "On Board";
    std::lock_guard<std::mutex> lock(s_staticMutex);
    s_activeInstances.insert(this);
}

OnBoardWidget::~OnBoardWidget()
{
    // First of all, so that no seek is handed to a panel that is going away.
    {
        std::lock_guard<std::mutex> lock(s_staticMutex);
        s_activeInstances.erase(this);
    }
    stopAudioSync();
    unloadVideo();
}

void OnBoardWidget::startLoading(const std::string& path)
{
    releaseVideo();
    forgetAudioSync();
    videoPath = path;
    openError.clear();
    if (videoPath.empty())
        return;
    opening = true;
    openEnded.store(false);
    playback.interruptOpen(false);
    openThread = std::thread([this, path, chosenFor = acquisition] {
        if (beforeOpen)
            beforeOpen(path);
        openSucceeded = playback.open(path, chosenFor);
        openEnded.store(true);
    });
}

bool OnBoardWidget::openVideo(const std::string& path)
{
    startLoading(path);
    if (opening)
        finishLoading();
    return videoLoaded;
}

bool OnBoardWidget::loadVideo() { return openVideo(std::string(videoPath)); }

void OnBoardWidget::finishLoading()
{
    if (openThread.joinable())
        openThread.join();
    opening = false;
    if (!openSucceeded) {
        // A refused file leaves nothing open (the playback closes its decoder).
        openError =
            "Cannot open " + std::filesystem::path(videoPath).filename().string() + ": " + playback.getOpenError();
        return;
    }
    deleteTexture();
    ensureTexture();
    registeredDuration = playback.getDuration();
    registerWidgetDuration(widgetID, registeredDuration);
    playback.startDecodingThread();
    playback.initAudio();
    videoLoaded = true;
    // Every panel pauses and seeks to the current time, which also shows this video's frame there.
    seek(s_graphTime.load());
}

void OnBoardWidget::releaseVideo()
{
    if (openThread.joinable()) {
        // The open gives up at its next wait on the file.
        playback.interruptOpen(true);
        openThread.join();
        playback.interruptOpen(false);
    }
    opening = false;
    playback.close();
    unregisterWidgetDuration(widgetID);
    deleteTexture();
    videoLoaded = false;
}

void OnBoardWidget::unloadVideo()
{
    releaseVideo();
    videoPath.clear();
    s_isPlaying.store(false);
}

void OnBoardWidget::ensureTexture()
{
    const int w = playback.getWidth(), h = playback.getHeight();
    if (texture != 0 || w <= 0 || h <= 0 || !glfwGetCurrentContext())
        return;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    texture = name;
}

void OnBoardWidget::deleteTexture()
{
    if (texture != 0 && glfwGetCurrentContext()) {
        const GLuint name = texture;
        glDeleteTextures(1, &name);
    }
    texture = 0;
}

void OnBoardWidget::updateTexture(const cv::Mat& frame)
{
    if (frame.empty() || texture == 0 || frame.cols != playback.getWidth() || frame.rows != playback.getHeight())
        return;
    cv::Mat rgba;
    cv::cvtColor(frame, rgba, cv::COLOR_BGR2RGBA);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rgba.step[0] / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, rgba.cols, rgba.rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void OnBoardWidget::render()
{
    // Before the window, also when it is hidden: the frame is taken under the playback's lock (a shared
    // reference, no copy), converted and uploaded here on the GUI thread, which owns the GL context.
    if (opening && openEnded.load())
        finishLoading();
    // The timeline follows a length that grows as a raw stream's pictures are counted.
    if (videoLoaded && playback.getDuration() != registeredDuration) {
        registeredDuration = playback.getDuration();
        registerWidgetDuration(widgetID, registeredDuration);
    }
    cv::Mat decoded;
    if (playback.takeFrame(decoded))
        uploadFrame(decoded);
    if (beginPanel(ImGuiWindowFlags_NoScrollbar)) {
        if (videoLoaded)
            renderVideo();
        else
            renderChooser();
    }
    endPanel();
}

void OnBoardWidget::renderChooser()
{
    std::set<std::string> recordings;
    if (controller)
        recordings = controller->getLoadedAcquisitions();
    if (recordings.empty()) {
        ImGui::TextUnformatted("No acquisitions loaded");
        return;
    }
    // The recording is the one the video was opened for: it is not chosen again meanwhile.
    if (opening) {
        ImGui::Text("Opening %s...", std::filesystem::path(videoPath).filename().c_str());
        return;
    }
    ImGui::TextUnformatted("Select an acquisition:");
    if (acquisition.empty())
        acquisition = *recordings.begin();
    const bool comboOpen = ImGui::BeginCombo("##SceltaMultipla", acquisition.c_str());
    MenuItemProbe::note("Acquisition");
    if (comboOpen) {
        for (const std::string& recording : recordings) {
            const bool selected = recording == acquisition;
            if (ImGui::Selectable(recording.c_str(), selected))
                acquisition = recording;
            MenuItemProbe::note("Acquisition/" + recording);
            if (selected)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    const bool setVideo = ImGui::Button("Set Video");
    MenuItemProbe::note("Set Video");
    if (setVideo) {
        std::string chosen;
        // The MPEG-TS files cameras write (.ts, .mts, .m2ts) play like the others.
        const nfdnfilteritem_t filter{"Video", "mp4;avi;mov;mkv;ts;mts;m2ts"};
        if (gui && gui->chooseFileDialog(filter, &chosen) && !chosen.empty())
            startLoading(chosen);
    }
    if (!openError.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.4f, 0.4f, 1.0f));
        ImGui::TextWrapped("%s", openError.c_str());
        ImGui::PopStyleColor();
    }
}

void OnBoardWidget::renderVideo()
{
    // Picture: as large as the window allows above the controls, keeping the video's aspect.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 picture(static_cast<float>(playback.getWidth()), static_cast<float>(playback.getHeight()));
    if (picture.x > 0 && picture.y > 0 && avail.x > 0 && avail.y - controlsHeight > 0) {
        const float aspect = picture.x / picture.y;
        const float roomY = avail.y - controlsHeight;
        if (aspect > avail.x / roomY)
            picture = ImVec2(avail.x, avail.x / aspect);
        else
            picture = ImVec2(roomY * aspect, roomY);
    }
    if (texture != 0) {
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail.x - picture.x) * 0.5f);
        const ImVec2 topLeft = ImGui::GetCursorScreenPos();
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), picture, ImVec2(0, 0), ImVec2(1, 1),
                     ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
        const ImVec2 after = ImGui::GetCursorScreenPos();
        // Also while the overlay's own box or bar is held, or its release (the click) would be lost.
        if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
            ImGui::IsMouseHoveringRect(topLeft, ImVec2(topLeft.x + picture.x, topLeft.y + picture.y))) {
            renderAudioOverlay(topLeft);
            ImGui::SetCursorScreenPos(after);
        }
    }

    const float controlsTop = ImGui::GetCursorPosY();
    const bool playing = s_isPlaying.load();
    const bool play = ImGui::Button(playing ? kIconPause : kIconPlay);
    MenuItemProbe::note("Play");
    if (play)
        togglePlayPause();
    else if (ImGui::IsWindowFocused() && ImGui::IsKeyPressed(ImGuiKey_Space, false))
        togglePlayPause();
    ImGui::SameLine();
    const bool step = ImGui::Button(kIconStep);
    MenuItemProbe::note("Step");
    if (step)
        requestFrameStep();
    else if (ImGui::IsWindowFocused() && ImGui::IsKeyPressed(ImGuiKey_E, true))
        requestFrameStep();
    ImGui::SameLine();
    const float total = static_cast<float>(s_syncedTimelineDuration);
    ImGui::Text("%.2f / %.2f s", static_cast<float>(s_graphTime.load()), total);
    ImGui::SameLine();
    // The slider takes the room the close button leaves.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(
        std::max(50.0f, ImGui::GetContentRegionAvail().x - buttonWidth(kIconClose) - style.ItemSpacing.x));
    float slider = static_cast<float>(s_graphTime.load());
    const bool slid = ImGui::SliderFloat("##TimeSlider", &slider, 0.0f, total, "%.2f s");
    MenuItemProbe::note("TimeSlider");
    if (slid)
        seek(slider);
    ImGui::SameLine();
    const bool closeVideo = ImGui::Button(kIconClose);
    MenuItemProbe::note("Close");
    if (closeVideo) {
        unloadVideo();
        return;
    }

    ImGui::Separator();
    // On the line of the field beside it, not above it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Time Offset");
    constexpr float kOffsetWidth = 120.0f;
    sameLineIfFits(kOffsetWidth);
    ImGui::SetNextItemWidth(kOffsetWidth);
    // The video threads read the table under its lock: the field edits a copy and writes it back.
    const float before = getAcquisitionOffset(acquisition);
    float offset = before;
    const bool offsetChanged = ImGui::DragFloat("##TimeOffset", &offset, 0.01f, 0.0f, 0.0f, "%.2f s");
    MenuItemProbe::note("TimeOffset");
    if (offsetChanged) {
        setAcquisitionOffset(acquisition, offset);
        // The recording moves with the video, so their alignment does not change.
        if (controller)
            controller->setOffset(acquisition, controller->getOffset(acquisition) + (offset - before));
        seek(slider);
    }
    sameLineIfFits(buttonWidth(kSyncAudioLabel));
    ImGui::BeginDisabled(syncState.load() == 1);
    if (ImGui::Button(kSyncAudioLabel))
        startAudioSync();
    MenuItemProbe::note("Sync Audio");
    ImGui::EndDisabled();
    const auto status = [](const char* text) {
        sameLineIfFits(ImGui::CalcTextSize(text).x);
        ImGui::TextUnformatted(text);
    };
    switch (syncState.load()) {
    case 1: status("Sync in progress..."); break;
    case 2: {
        char found[64];
        std::snprintf(found, sizeof found, "Found %zu matches.", peaks.size());
        status(found);
        if (!peaks.empty()) {
            sameLineIfFits(buttonWidth(kNextMatchLabel));
            if (ImGui::Button(kNextMatchLabel))
                applySyncOffset();
            MenuItemProbe::note("Next Match");
        }
        break;
    }
    case 3: status("Sync failed."); break;
    default: break;
    }
    // A sound track that could not be played (too long, undecodable, no output), or of which a part was left
    // out, says why, wrapped within the panel.
    const std::string silent = playback.getAudioMessage();
    if (!silent.empty()) {
        // Beside the controls while a column of a dozen letters is left there, not wrapped a word a line.
        sameLineIfFits(std::min(ImGui::CalcTextSize(silent.c_str()).x, 12.0f * ImGui::GetFontSize()));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", silent.c_str());
        ImGui::PopTextWrapPos();
    }
    // The room the next frame keeps below the picture: a narrow panel wraps the controls onto more rows.
    controlsHeight = ImGui::GetCursorPosY() - controlsTop;
}

void OnBoardWidget::renderAudioOverlay(ImVec2 topLeft)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Invisible buttons under the drawings take the clicks, so pressing on the overlay never moves the window.
    const ImVec2 boxMin(topLeft.x + 10, topLeft.y + 10);
    const ImVec2 boxMax(boxMin.x + 40, boxMin.y + 40);
    ImGui::SetCursorScreenPos(boxMin);
    const bool clicked = ImGui::InvisibleButton("##MuteBox", ImVec2(40, 40));
    const bool overBox = ImGui::IsItemHovered();
    if (clicked)
        playback.muted.store(!playback.muted.load());
    const bool muted = playback.muted.load();
    ImVec4 fill(0.2f, 0.2f, 0.2f, 0.9f);
    if (clicked)
        fill = ImVec4(0.4f, 0.4f, 0.4f, 1.0f);
    else if (overBox)
        fill = ImVec4(0.3f, 0.3f, 0.3f, 0.95f);
    draw->AddRectFilled(boxMin, boxMax, ImGui::GetColorU32(fill), 4.0f);
    const char* icon = muted ? kIconMuted : kIconSoundOn;
    const ImVec2 iconSize = ImGui::CalcTextSize(icon);
    draw->AddText(ImVec2(boxMin.x + (40 - iconSize.x) * 0.5f, boxMin.y + (40 - iconSize.y) * 0.5f), IM_COL32_WHITE,
                  icon);
    if (overBox)
        ImGui::SetTooltip(muted ? "Unmute Audio" : "Mute Audio");
    if (muted)
        return;

    const ImVec2 barMin(boxMin.x + 50, boxMin.y + 10);
    const ImVec2 barMax(barMin.x + 100, barMin.y + 20);
    ImGui::SetCursorScreenPos(barMin);
    ImGui::InvisibleButton("##VolumeBar", ImVec2(100, 20));
    const bool overBar = ImGui::IsItemHovered();
    if ((overBar || ImGui::IsItemActive()) && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        float v = std::clamp((ImGui::GetIO().MousePos.x - barMin.x) / 100.0f, 0.0f, 1.0f);
        if (v >= 0.97f)
            v = 1.0f;
        playback.volume.store(v);
    }
    const float volume = playback.volume.load();
    draw->AddRectFilled(barMin, barMax, ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, 0.7f)), 2.0f);
    ImVec4 button = ImGui::GetStyle().Colors[ImGuiCol_Button];
    button.w = 0.8f;
    const float fillEnd = barMin.x + 100.0f * volume;
    draw->AddRectFilled(barMin, ImVec2(fillEnd, barMax.y), ImGui::GetColorU32(button), 2.0f);
    draw->AddRectFilled(ImVec2(fillEnd - 3, barMin.y), ImVec2(fillEnd + 3, barMax.y), IM_COL32_WHITE, 1.0f);
    if (overBar)
        ImGui::SetTooltip("Volume: %d%%", static_cast<int>(volume * 100.0f));
}
