// The popups drawn after the panels: alarm notices of signals out of range (with one "Tip"), the launcher
// update notice with its download progress and result, what a workspace or recording load refused or left out, and the
// question of the finished CSV recording's name.
#include "KelmController.h"
#include "KelmGUI.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace {

// The least distance from a centred popup to the window's edges.
constexpr float NOTICE_MARGIN = 20.0f;

constexpr ImGuiWindowFlags NOTICE_FLAGS =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// A notice: 300 pixels wide, as tall as its text, its top-right corner 10 pixels left of the work area's right
// edge at y, kept above the panels. End() must follow.
void beginNotice(const char* name, float y)
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - 10.0f, y), ImGuiCond_Always,
                            ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(300.0f, 0.0f));
    ImGui::Begin(name, nullptr, NOTICE_FLAGS);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

// Why `to` cannot become the recording's name, or "" when the rename may go ahead. Checked before the
// controller is asked, so a refused name leaves the recording untouched.
std::string csvTargetProblem(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    if (to.find_first_not_of(" \t") == std::string::npos)
        return "Enter a file name";
    std::error_code ec;
    const fs::path target(to);
    if (fs::exists(target, ec)) {
        if (fs::equivalent(fs::path(from), target, ec))
            return "";
        return to + " already exists";
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!fs::is_directory(folder, ec))
        return fs::exists(folder, ec) ? folder.string() + " is not a folder"
                                      : "Folder " + folder.string() + " does not exist";
    if (::access(folder.c_str(), W_OK) != 0)
        return "Folder " + folder.string() + " is not writable";
    return "";
}

// The Load Notice's pieces.

// Notices of one kind form one group, in the order their kinds first came: a workspace of many panels with the
// same fault gives one line and a count, not a screenful of near-copies. Each group lists its notices' indexes.
std::vector<std::vector<size_t>> groupsOfOneKind(const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& kinds)
{
    std::vector<std::vector<size_t>> groups;
    std::unordered_map<std::string, size_t> groupOf;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& kind = i < kinds.size() ? kinds[i] : texts[i];
        const auto [it, added] = groupOf.try_emplace(kind, groups.size());
        if (added)
            groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

// However many notices there are, the popup stays inside the window: at most this size, centred.
ImVec2 noticePopupMostSize()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return ImVec2(std::min(700.0f, viewport->WorkSize.x - 2.0f * NOTICE_MARGIN),
                  viewport->WorkSize.y - 2.0f * NOTICE_MARGIN);
}

// The list's width (its widest line, within the popup's) and its greatest height: what the popup leaves beside
// its padding and the "OK" row, so that "OK" stays in sight and the list scrolls.
ImVec2 noticeListMostSize(const std::vector<std::string>& texts, ImVec2 popupMost)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    float width = 120.0f;
    for (const std::string& text : texts)
        width = std::max(width, ImGui::CalcTextSize(text.c_str()).x + style.IndentSpacing);
    width = std::min(width + style.ScrollbarSize, popupMost.x - 2.0f * style.WindowPadding.x);
    const float okRow = style.ItemSpacing.y * 2.0f + ImGui::GetFrameHeight();
    const float height = popupMost.y - ImGui::GetFrameHeight() - 2.0f * style.WindowPadding.y - okRow;
    return ImVec2(width, std::max(height, 3.0f * ImGui::GetTextLineHeight()));
}

// A group's first notice; the others stay at hand, folded: their names and counts differ, and they are on
// standard error too.
void renderNoticeGroup(const std::vector<std::string>& texts, const std::vector<size_t>& members)
{
    ImGui::TextUnformatted(texts[members.front()].c_str());
    if (members.size() > 1 && ImGui::TreeNode("more", "%zu more like it", members.size() - 1)) {
        for (size_t m = 1; m < members.size(); ++m)
            ImGui::TextUnformatted(texts[members[m]].c_str());
        ImGui::TreePop();
    }
}

// The groups in a list that wraps its lines and scrolls past the height the popup leaves it.
void renderNoticeList(const std::vector<std::string>& texts, const std::vector<std::vector<size_t>>& groups,
                      ImVec2 popupMost)
{
    const ImVec2 listMost = noticeListMostSize(texts, popupMost);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, listMost.y));
    // The scroll bar drawn in colours the scheme gives other parts of a scroll bar: in the dark scheme its grab
    // and track are the popup's own background, which would leave a long list with no sign that it scrolls.
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, style.Colors[ImGuiCol_WindowBg]);
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, style.Colors[ImGuiCol_ScrollbarGrabHovered]);
    ImGui::BeginChild("##notices", ImVec2(listMost.x, 0.0f), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor(2);
    ImGui::PushTextWrapPos(0.0f);
    for (size_t g = 0; g < groups.size(); ++g) {
        ImGui::PushID(static_cast<int>(g));
        renderNoticeGroup(texts, groups[g]);
        ImGui::PopID();
    }
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
}

// "OK" clicked, or Enter or Escape pressed while the popup has the focus.
bool noticeDismissed()
{
    const bool key = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                     (ImGui::IsKeyPressed(ImGuiKey_Enter, false) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false) ||
                      ImGui::IsKeyPressed(ImGuiKey_Escape, false));
    return ImGui::Button("OK", ImVec2(120.0f, 0.0f)) || key;
}

} // namespace

void KelmGUI::renderPopups()
{
    if (popupsEnabled)
        renderAlarmNotices();
    renderLauncherUpdate();
    renderLoadNotice();
}

void KelmGUI::renderLoadNotice()
{
    if (loadNotices.empty())
        return;
    if (loadNoticeToOpen) {
        ImGui::OpenPopup("Load Notice");
        loadNoticeToOpen = false;
    }
    const ImVec2 most = noticePopupMostSize();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), most);
    if (!ImGui::BeginPopupModal("Load Notice", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        clearLoadNotices(); // closed some other way
        return;
    }
    renderNoticeList(loadNotices, groupsOfOneKind(loadNotices, loadNoticeKinds), most);
    ImGui::Spacing();
    if (noticeDismissed()) {
        ImGui::CloseCurrentPopup();
        clearLoadNotices();
    }
    ImGui::EndPopup();
}

void KelmGUI::clearLoadNotices()
{
    loadNotices.clear();
    loadNoticeKinds.clear();
}

void KelmGUI::renderAlarmNotices()
{
    if (!controller)
        return;
    float y = ImGui::GetMainViewport()->WorkPos.y;
    bool shown = false;
    for (auto& [name, signal] : controller->getSimpleDataSignals()) {
        const int level = signal->isPopupTriggered();
        if (level == 0 || !signal->isPopupEnabled())
            continue;
        const auto range = level == 2 ? signal->getCriticalRange() : signal->getWarningRange();
        const std::string text = fmt::format("{} Range  {} : {}\nLast Data : {}\n", name, range.first, range.second,
                                             signal->getLastLiveData(nullptr).value);
        ImGui::PushStyleColor(ImGuiCol_WindowBg,
                              level == 2 ? ImVec4(0.7f, 0.0f, 0.0f, 1.0f) : ImVec4(0.7f, 0.7f, 0.0f, 1.0f));
        beginNotice(name.c_str(), y + 10.0f);
        ImGui::TextUnformatted(text.c_str());
        ImGui::SameLine(ImGui::GetWindowWidth() - 30.0f);
        // A plain click leaves the notice: disabling a signal's alarms is meant to take a deliberate Shift.
        if (ImGui::Button("X") && ImGui::IsKeyDown(ImGuiKey_LeftShift))
            signal->disablePopup();
        y += ImGui::GetWindowHeight() + 5.0f;
        ImGui::End();
        ImGui::PopStyleColor();
        shown = true;
    }
    if (shown) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.3f, 0.4f, 0.5f, 1.0f));
        beginNotice("Tip", y + 10.0f);
        ImGui::TextUnformatted("Close popup pressing Left Shift to Disable");
        ImGui::End();
        ImGui::PopStyleColor();
    }
}

void KelmGUI::renderLauncherUpdate()
{
    const bool available = controller && controller->isLauncherUpdateAvailable();
    if (available && !launcherUpdateDismissed && !launcherUpdateDownloading) {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const ImVec2 anchor(viewport->WorkPos.x + viewport->WorkSize.x - 10.0f, viewport->WorkPos.y + 10.0f);
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        const bool near = mouse.x >= anchor.x - 300.0f && mouse.x <= anchor.x && mouse.y >= anchor.y &&
                          mouse.y <= anchor.y + 100.0f;
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGui::PushStyleColor(ImGuiCol_Border, style.Colors[near ? ImGuiCol_ButtonHovered : ImGuiCol_Button]);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2.0f);
        beginNotice("Launcher Update", anchor.y);
        ImGui::TextUnformatted("Launcher Update Available");
        ImGui::Text("Version: %s", controller->getLauncherUpdateInfo().version.c_str());
        ImGui::Spacing();
        if (ImGui::Button("Update", ImVec2(120.0f, 0.0f))) {
            KelmController* c = controller;
            startLauncherDownload(
                [c](std::function<void(int)> progress) { return c->downloadLauncherUpdate(std::move(progress)); });
        }
        ImGui::SameLine();
        if (ImGui::Button("X", ImVec2(30.0f, 0.0f))) {
            controller->dismissLauncherUpdate();
            launcherUpdateDismissed = true;
        }
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::PopStyleColor();
    }

    if (launcherUpdateDownloading) {
        // Opened once and kept: opening an open popup again would reset it every other frame.
        if (!ImGui::IsPopupOpen("Downloading Update"))
            ImGui::OpenPopup("Downloading Update");
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Downloading Update", nullptr,
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
            ImGui::TextUnformatted("Downloading launcher update...");
            ImGui::Spacing();
            const int percent = launcherDownload.getProgress();
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, ImGui::GetStyle().Colors[ImGuiCol_Button]);
            ImGui::ProgressBar(static_cast<float>(percent) / 100.0f, ImVec2(300.0f, 0.0f),
                               fmt::format("{}%", percent).c_str());
            ImGui::PopStyleColor();
            if (launcherDownload.isDone()) {
                ImGui::CloseCurrentPopup();
                launcherUpdateResult = launcherDownload.hasSucceeded() ? 1 : 2;
                launcherUpdateResultToOpen = true;
                launcherUpdateDownloading = false;
                launcherDownload.clearDone();
            }
            ImGui::EndPopup();
        }
    }

    // The result stays on screen until the operator closes it.
    if (launcherUpdateResult != 0) {
        const char* name = launcherUpdateResult == 1 ? "Update Complete" : "Update Error";
        if (launcherUpdateResultToOpen) {
            ImGui::OpenPopup(name);
            launcherUpdateResultToOpen = false;
        }
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(launcherUpdateResult == 1
                                       ? "The launcher was updated; it starts in its new version next time."
                                       : "The launcher could not be updated; the previous one is unchanged.");
            ImGui::Spacing();
            if (ImGui::Button("OK", ImVec2(120.0f, 0.0f))) {
                ImGui::CloseCurrentPopup();
                launcherUpdateResult = 0;
            }
            ImGui::EndPopup();
        } else if (!launcherUpdateResultToOpen) {
            launcherUpdateResult = 0; // closed some other way
        }
    }
}

void KelmGUI::startLauncherDownload(LauncherDownloadTask::Download download)
{
    if (launcherUpdateDownloading || !launcherDownload.start(std::move(download)))
        return;
    launcherUpdateDownloading = true;
}

bool KelmGUI::renderCSVNameChoice()
{
    if (!controller)
        return true;
    // Asked only about a recording that holds something. Once asked, the question stays until answered,
    // even when a failed attempt has already closed the file.
    if (!csvNameInitialised && controller->getCSVLoggedSize() == 0)
        return true;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(0.2f * viewport->WorkSize.x, 0.0f));
    if (!ImGui::IsPopupOpen("Edit CSV name"))
        ImGui::OpenPopup("Edit CSV name");
    if (!ImGui::BeginPopupModal("Edit CSV name", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
        return false;

    if (!csvNameInitialised) {
        csvName = controller->getCSVName();
        std::memset(csvNameBuffer, 0, sizeof csvNameBuffer);
        std::strncpy(csvNameBuffer, csvName.c_str(), sizeof csvNameBuffer - 1);
        csvNameInitialised = true;
        csvNameError.clear();
        ImGui::SetKeyboardFocusHere();
    }
    // After a refused name the field takes the keys again, so the operator can correct it at once.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID refocus = ImGui::GetID("##refocus");
    if (storage->GetBool(refocus)) {
        storage->SetBool(refocus, false);
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool entered =
        ImGui::InputText("##CSVName", csvNameBuffer, sizeof csvNameBuffer, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemEdited())
        csvNameError.clear();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f);
    if (!csvNameError.empty()) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(ImVec4(1.0f, 0.35f, 0.35f, 1.0f), "%s", csvNameError.c_str());
        ImGui::PopTextWrapPos();
    }
    const bool save = ImGui::Button("Save") || entered || ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                      ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false);
    ImGui::SameLine();
    const bool skip = ImGui::Button("Skip") || ImGui::IsKeyPressed(ImGuiKey_Escape, false);

    bool settled = false;
    if (save) {
        settled = saveCSVName();
        storage->SetBool(refocus, !settled);
    } else if (skip) {
        skipCSVName();
        settled = true;
    }
    if (settled) {
        ImGui::CloseCurrentPopup();
        csvNameInitialised = false;
        csvNameError.clear();
    }
    ImGui::EndPopup();
    return settled;
}

// Renames the recording (the controller closes it first when it is still open). A refused or failed rename
// keeps the question open with the reason; the recording keeps its name.
bool KelmGUI::saveCSVName()
{
    const std::string target(csvNameBuffer);
    std::string problem = csvTargetProblem(csvName, target);
    if (problem.empty()) {
        std::string error;
        if (controller->renameCSVFile(csvName, target, &error))
            return true;
        problem = error;
        while (!problem.empty() && problem.back() == '\n')
            problem.pop_back();
        if (problem.empty())
            problem = "Cannot rename " + csvName + " to " + target;
    }
    csvNameError = problem;
    return false;
}

// The recording keeps its name. While recording goes on (a new recording was asked for) the finished file is
// closed here, once; at the program's end the recorder has closed it already.
void KelmGUI::skipCSVName()
{
    if (controller->isCSVOpen() && controller->getCSVName() == csvName)
        controller->closeCSV();
}
