// The toolbar: the strip under the main menu with the live history slider, the "Live" and "Link Graphs"
// switches, the X-signal selector, "Erase Live Data" and the car's status lamps at the shared cursor.
#include "KelmController.h"
#include "KelmGUI.h"
#include "ToolbarLayout.h"
#include "Widget.h"

#include "DataSourceDnd.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "LineGraphWidget.h"

namespace {

// The shared X range of linked line graphs; without the line graph built there is none to move.
void moveLinkedRange(float width) { LineGraphWidget::onSliderMove(width); }

void resetLinkedRange(double width)
{
    const double max = LineGraphWidget::getGlobalXAxisLimit().second;
    LineGraphWidget::setGlobalXAxisLimit(std::make_pair(max - width, max));
}

// The window's horizontal content scale and the primary monitor's width (0 when it cannot be read).
void displayMetrics(GLFWwindow* window, float* scale, float* monitorWidth)
{
    *scale = 1.0f;
    *monitorWidth = 0.0f;
    if (!window)
        return;
    float sx = 0.0f, sy = 0.0f;
    glfwGetWindowContentScale(window, &sx, &sy);
    if (sx > 0.0f)
        *scale = sx;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor))
            *monitorWidth = static_cast<float>(mode->width);
}

// Keeps the window at least as large as the toolbar needs, so the lamps never have to share room with the
// controls. Asked of the window system only when the need changes (a font or a content scale change).
void keepWindowAtLeast(GLFWwindow* window, float width, float height, ImVec2* applied)
{
    const ImVec2 least(std::ceil(width), std::ceil(height));
    if (!window || (least.x == applied->x && least.y == applied->y))
        return;
    *applied = least;
    glfwSetWindowSizeLimits(window, static_cast<int>(least.x), static_cast<int>(least.y), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
}

// The X selector and "Erase Live Data" are framed wider than the style's buttons.
const ImVec2 wideButtonPadding(14.0f, 4.0f);

// The strip's own window, under the main menu across the whole viewport, in the menu bar's colour. Begun
// directly, not through the dock layer, so it never docks; ended by the caller.
void beginToolbarWindow(const ImGuiViewport* viewport, float top, float height)
{
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, top));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg]);
    ImGui::Begin("ToolbarWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
}

float selectorWidthOf(const std::string& label)
{
    return ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2.0f * wideButtonPadding.x;
}

// What each control needs in the current font and style: the controls are measured before anything is placed,
// since they and the lamps share the width and neither may cover the other.
ToolbarLayout::Widths measureControls(const std::string& selectorLabel, const std::string& xName, bool xShown)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    // Room for a value up to 99999.99 whatever the value now is, so the controls after the selector keep their
    // place as the cursor moves.
    const float reserveDigits = ImGui::CalcTextSize(": -00000.00").x + 2.0f * wideButtonPadding.x;
    auto checkboxWidth = [&](const char* text) {
        return frameHeight + style.ItemInnerSpacing.x + ImGui::CalcTextSize(text).x;
    };
    ToolbarLayout::Widths widths;
    widths.live = checkboxWidth("Live");
    widths.link = checkboxWidth("Link Graphs");
    widths.selector = std::max(selectorWidthOf(selectorLabel), ImGui::CalcTextSize(xName.c_str()).x + reserveDigits);
    widths.selectorAtMinimum = ImGui::CalcTextSize("Time").x + reserveDigits;
    widths.xButton = ImGui::CalcTextSize("X").x + 2.0f * style.FramePadding.x;
    widths.xShown = xShown;
    widths.erase = ImGui::CalcTextSize("Erase Live Data").x + 2.0f * wideButtonPadding.x;
    widths.sliderLeast = 6.0f * frameHeight;
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        widths.labels[i] = ImGui::CalcTextSize(ToolbarLamps::lamps[i].label).x;
    return widths;
}

// Grey sockets, the labels before them, then the lit lamps' colours over the sockets.
void drawLamps(const ToolbarLamps::Layout& layout, const std::array<bool, 6>& lit, float lampY, float labelBottom)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        draw->AddCircleFilled(ImVec2(layout.centreX[i], lampY), layout.radius,
                              ImGui::GetColorU32(ImVec4(0.45f, 0.45f, 0.45f, 1.0f)));
    for (int i = 0; i < ToolbarLamps::COUNT; ++i) {
        const char* text = ToolbarLamps::lamps[i].label;
        draw->AddText(ImVec2(layout.labelX[i], labelBottom - ImGui::CalcTextSize(text).y),
                      ImGui::GetColorU32(ImGuiCol_Text), text);
    }
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        if (lit[i])
            draw->AddCircleFilled(ImVec2(layout.centreX[i], lampY), layout.litRadius,
                                  ImGui::GetColorU32(ToolbarLamps::lamps[i].colour));
}

// The next control's left edge at screen x, on the one row of controls centred in the toolbar.
void placeOnRow(float screenX, float toolbarHeight)
{
    ImGui::SetCursorPos(ImVec2(screenX - ImGui::GetWindowPos().x, (toolbarHeight - ImGui::GetFrameHeight()) * 0.5f));
}

// The live history window in seconds; its context menu resets it to 10.
void historySlider(float* seconds, float width)
{
    ImGui::SetNextItemWidth(width);
    if (ImGui::SliderFloat("##", seconds, 1.0f, 3600.0f, "%.1f", ImGuiSliderFlags_Logarithmic))
        moveLinkedRange(*seconds);
    if (ImGui::BeginPopupContextItem("HistoryRMB")) {
        if (ImGui::MenuItem("Reset To 10")) {
            *seconds = 10.0f;
            resetLinkedRange(10.0);
        }
        ImGui::EndPopup();
    }
}

// Shows the X signal and the cursor; a plain signal dropped on it becomes the X signal.
void xSelector(const std::string& label, float width, std::string* xSignal, KelmController* controller)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, wideButtonPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonHovered]);
    const ImVec2 pos = ImGui::GetCursorPos();
    ImGui::Button(label.c_str(), ImVec2(width, 0.0f));
    const ImVec2 size = ImGui::GetItemRectSize();
    ImGui::SetCursorPos(pos);
    ImGui::InvisibleButton("##dropper", size);
    // A label clipped for want of room is read in full under the pointer.
    if (selectorWidthOf(label) > width && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", label.substr(0, label.find("###")).c_str());
    if (ImGui::BeginDragDropTarget()) {
        std::string signal, acquisition;
        // Only the name counts: the X axis is looked up by name in every acquisition.
        if (DataSourceDnd::acceptPayload(&signal, &acquisition) && controller &&
            controller->getSimpleDataSignals().count(signal))
            *xSignal = signal;
        ImGui::EndDragDropTarget();
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
}

// "Erase Live Data" and its question; true in the frame "Yes" is clicked.
bool eraseLiveDataConfirmed()
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, wideButtonPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
    if (ImGui::Button("Erase Live Data"))
        ImGui::OpenPopup("Erase Data");
    bool confirmed = false;
    if (ImGui::BeginPopupModal("Erase Data", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Are you sure?");
        if (ImGui::Button("Yes")) {
            confirmed = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("No") || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(3);
    return confirmed;
}

} // namespace

void KelmGUI::renderToolbar()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float top = viewport->Pos.y + ImGui::GetFrameHeight() + 8.0f;
    beginToolbarWindow(viewport, top, toolbarHeight);
    const float contentTop = ImGui::GetCursorScreenPos().y;
    readToolbarLamps();

    const std::string xName = signalIndex.empty() ? std::string("Time") : signalIndex;
    const std::string selectorLabel = fmt::format("{}: {:.2f}###XSelector", xName, getCurrentXValue());
    const ToolbarLayout::Widths widths = measureControls(selectorLabel, xName, !signalIndex.empty());
    float scale = 1.0f, monitorWidth = 0.0f;
    displayMetrics(window, &scale, &monitorWidth);
    toolbarLayout = ToolbarLayout::arrange(ImGui::GetWindowPos().x, ImGui::GetWindowWidth(), monitorWidth, scale,
                                           ImGui::GetStyle().ItemSpacing.x, widths);
    keepWindowAtLeast(window, toolbarLayout.minimumWidth, top + toolbarHeight - viewport->Pos.y, &windowLeast);
    drawLamps(toolbarLayout.lamps, toolbarLampsLit, top + toolbarHeight * 0.5f, contentTop + toolbarHeight * 0.5f);
    renderToolbarControls(selectorLabel, widths.xShown);
    ImGui::End();
}

void KelmGUI::readToolbarLamps()
{
    const float x = static_cast<float>(getCurrentXValue());
    auto value = [&](const char* signal) {
        return controller ? controller->getDataPointAt(signal, mainBuffer, x, signalIndex).value : 0.0f;
    };
    const auto now = std::chrono::steady_clock::now();
    int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - toolbarBlinkStart).count();
    if (static_cast<int64_t>(toolbarBlinkPeriodMs) < elapsed) {
        toolbarBlinkState = false;
        toolbarBlinkStart = now;
        elapsed = 0;
    }
    toolbarLampsLit[ToolbarLamps::PC] =
        ToolbarLamps::isPcLit(value(ToolbarLamps::signals[0]), elapsed, toolbarBlinkPeriodMs, &toolbarBlinkState);
    for (int i = ToolbarLamps::AMS; i <= ToolbarLamps::GO_UP; ++i)
        toolbarLampsLit[i] = ToolbarLamps::isLit(value(ToolbarLamps::signals[i]));
    bool inverter = false;
    for (const char* signal : ToolbarLamps::motorErrors)
        inverter = ToolbarLamps::isLit(value(signal)) || inverter;
    toolbarLampsLit[ToolbarLamps::INV] = inverter;
}

void KelmGUI::renderToolbarControls(const std::string& selectorLabel, bool xShown)
{
    const ToolbarLayout& at = toolbarLayout;
    placeOnRow(at.sliderX, toolbarHeight);
    historySlider(&graphHistoryDelta, at.sliderWidth);
    placeOnRow(at.liveX, toolbarHeight);
    ImGui::Checkbox("Live", &liveModeEnabled);
    placeOnRow(at.linkX, toolbarHeight);
    if (ImGui::Checkbox("Link Graphs", &graphsLinked))
        for (Widget* w : widgets)
            w->setLinked(graphsLinked);
    placeOnRow(at.selectorX, toolbarHeight);
    xSelector(selectorLabel, at.selectorWidth, &signalIndex, controller);
    // As measured, not as the selector may have just changed it: the layout has room for the "X" only then.
    if (xShown) {
        placeOnRow(at.xButtonX, toolbarHeight);
        if (ImGui::Button("X"))
            signalIndex.clear();
    }
    placeOnRow(at.eraseX, toolbarHeight);
    if (eraseLiveDataConfirmed())
        eraseLiveData();
}

void KelmGUI::eraseLiveData()
{
    if (!controller)
        return;
    controller->setTime(0);
    for (auto& [name, signal] : controller->getSimpleDataSignals())
        signal->eraseLiveBuffer();
}
