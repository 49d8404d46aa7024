// One turn of the frame loop, the dock space and the list of panels.
#include "KelmGUI.h"

#include "FramePacer.h"
#include "KelmController.h"
#include "Widget.h"
#include "VideoTimeline.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <dock/Dock.h>
#include <imgui.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>

namespace {

int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool KelmGUI::loopTurn()
{
    const auto start = std::chrono::steady_clock::now();
    const bool polled =
        FramePacer::shouldPoll(framerateLimited, nowSeconds(), lastInputTime, controllerInputOpen(), isVideoPlaying());
    if (polled)
        glfwPollEvents();
    else
        glfwWaitEvents();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    drawFrame();
    ImGui::Render();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.3f, 0.3f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);

    if (!afterFrame())
        return false;
    FramePacer::sleepFor(
        FramePacer::sleepMilliseconds(polled, framerateLimited, std::chrono::steady_clock::now() - start));
    if (usbContext) {
        timeval zero{0, 0};
        libusb_handle_events_timeout_completed(usbContext, &zero, nullptr);
    }
    return true;
}

bool KelmGUI::headlessTurn()
{
    ImGui::NewFrame();
    drawFrame();
    ImGui::Render();
    return afterFrame();
}

void KelmGUI::drawFrame()
{
    // Derived signals deleted during the last frame can go now: no panel holds them any more.
    controllerReleaseRetiredSignals();
    if (!fontsLoaded)
        return;
    if (toReload) {
        toReload = false;
        workspaceLoad();
    }
    // After the first load, which starts the list afresh: what the DBC files of the start-up gave nothing for.
    if (!dbcNoticesShown && controller) {
        dbcNoticesShown = true;
        for (const LoadNotice& notice : controller->takeDbcNotices())
            showLoadFault(notice.text, notice.kind); // the store has printed it
    }
    if (!acquisitionToLoad.empty()) {
        const std::string path = acquisitionToLoad;
        acquisitionToLoad.clear();
        loadAcquisition(path);
    }
    renderDockspace();
    renderToolbar();
    renderItems();
    if (stop && renderCSVNameChoice())
        realStop = true;
}

bool KelmGUI::afterFrame()
{
    if (realStop)
        return false;
    if (!fontsLoaded)
        loadFonts();
    return true;
}

void KelmGUI::renderItems()
{
    updateGlobalXValue();
    updateVideoTime(this);
    removeClosedWidgets();
    manageShortcuts();
    renderMenu();
    renderWidgets();
    renderPopups();
    // The answer has closed the finished recording (renamed or kept): closing again here would cut a stub off
    // the new one.
    if (csvReset && renderCSVNameChoice())
        csvReset = false;
}

void KelmGUI::renderDockspace()
{
    const float h = ImGui::GetFrameHeight() + 8.0f;
    toolbarHeight = 1.75f * h;
    const float offset = h + toolbarHeight;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + offset));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, viewport->Size.y - offset));
    // Single viewport (no multi-viewport in this Dear ImGui): the host lives in the main viewport anyway.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    // Begun directly (not through Dock::Begin), so the host itself never docks.
    ImGui::Begin("DockSpaceHostWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoNavFocus);
    ImGui::PopStyleVar(3);
    Dock::DockSpace(ImGui::GetID("DockSpace"), ImVec2(0.0f, 0.0f), Dock::ImGuiDockNodeFlags_AutoHideTabBar);
    ImGui::End();
}

void KelmGUI::renderWidgets()
{
    // By index: a panel may add panels while it is drawn (the CAN monitor opens line graphs). Appended ones
    // are drawn in this same pass; front inserts wait until the pass is over so no index shifts under it.
    drawingWidgets = true;
    for (size_t i = 0; i < widgets.size(); ++i) {
        Widget* w = widgets[i];
        w->preRender();
        w->render();
        w->postRender();
    }
    drawingWidgets = false;
    for (Widget* w : pendingFront)
        widgets.insert(widgets.begin(), w);
    pendingFront.clear();
}

void KelmGUI::addWidget(Widget* widget, AddWidgetMode mode)
{
    if (!widget)
        return;
    if (mode == BACK)
        widgets.push_back(widget);
    else if (drawingWidgets)
        pendingFront.push_back(widget);
    else
        widgets.insert(widgets.begin(), widget);
    panelIds.advance(); // the new panel holds its id now
}

bool KelmGUI::openPanelHasId(int id) const
{
    auto hasIt = [id](const Widget* w) { return w->getWidgetID() == id; };
    return std::any_of(widgets.begin(), widgets.end(), hasIt) ||
           std::any_of(pendingFront.begin(), pendingFront.end(), hasIt);
}

void KelmGUI::removeClosedWidgets()
{
    for (size_t i = 0; i < widgets.size(); ++i)
        widgets[i]->removeClosedTabbedPages();
    size_t kept = 0;
    for (size_t i = 0; i < widgets.size(); ++i) {
        Widget* w = widgets[i];
        if (w->getIsOpen()) {
            widgets[kept++] = w;
        } else {
            w->cleanupBeforeClosing();
            delete w;
        }
    }
    widgets.resize(kept);
}

void KelmGUI::deleteSignalFromWidgets(std::string name)
{
    for (size_t i = 0; i < widgets.size(); ++i)
        widgets[i]->onDeleteSignal(name);
}

void KelmGUI::onUSBHotplug()
{
    // Once the program is closing the links stay disabled: a device coming or going must not reopen them.
    if (stop)
        return;
    controllerUpdateUSBDevices();
    controllerEnableInput();
}

void KelmGUI::updateUSBDevices() { controllerUpdateUSBDevices(); }
