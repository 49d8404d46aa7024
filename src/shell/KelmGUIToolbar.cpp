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

} // namespace

void KelmGUI::renderToolbar()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    const float top = viewport->Pos.y + frameHeight + 8.0f;
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, top));
    ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, toolbarHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_MenuBarBg]);
    // Begun directly, not through the dock layer, so it never docks.
    ImGui::Begin("ToolbarWindow", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();

    const float contentTop = ImGui::GetCursorScreenPos().y;
    const float windowX = ImGui::GetWindowPos().x;
    const float width = ImGui::GetWindowWidth();
    const float sp = style.ItemSpacing.x;

    // Lamps, read at the shared cursor.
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

    // The controls are measured first: they and the lamps share the width, and neither may cover the other.
    const ImVec2 selectorPadding(14.0f, 4.0f);
    const std::string xName = signalIndex.empty() ? std::string("Time") : signalIndex;
    const std::string label = fmt::format("{}: {:.2f}###XSelector", xName, getCurrentXValue());
    // Room for a value up to 99999.99 whatever the value now is, so the controls after it keep their place as
    // the cursor moves.
    auto selectorWidth = [&](const std::string& text) {
        return ImGui::CalcTextSize(text.c_str(), nullptr, true).x + 2.0f * selectorPadding.x;
    };
    const float reserveDigits = ImGui::CalcTextSize(": -00000.00").x + 2.0f * selectorPadding.x;
    auto checkboxWidth = [&](const char* text) {
        return frameHeight + style.ItemInnerSpacing.x + ImGui::CalcTextSize(text).x;
    };
    ToolbarLayout::Widths widths;
    widths.live = checkboxWidth("Live");
    widths.link = checkboxWidth("Link Graphs");
    widths.selector = std::max(selectorWidth(label), ImGui::CalcTextSize(xName.c_str()).x + reserveDigits);
    widths.selectorAtMinimum = ImGui::CalcTextSize("Time").x + reserveDigits;
    widths.xButton = ImGui::CalcTextSize("X").x + 2.0f * style.FramePadding.x;
    widths.xShown = !signalIndex.empty();
    widths.erase = ImGui::CalcTextSize("Erase Live Data").x + 2.0f * selectorPadding.x;
    widths.sliderLeast = 6.0f * frameHeight;
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        widths.labels[i] = ImGui::CalcTextSize(ToolbarLamps::lamps[i].label).x;

    float scale = 1.0f, monitorWidth = 0.0f;
    displayMetrics(window, &scale, &monitorWidth);
    toolbarLayout = ToolbarLayout::arrange(windowX, width, monitorWidth, scale, sp, widths);
    keepWindowAtLeast(window, toolbarLayout.minimumWidth, top + toolbarHeight - viewport->Pos.y, &windowLeast);
    const ToolbarLamps::Layout& layout = toolbarLayout.lamps;
    const float lampY = top + toolbarHeight * 0.5f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        draw->AddCircleFilled(ImVec2(layout.centreX[i], lampY), layout.radius,
                              ImGui::GetColorU32(ImVec4(0.45f, 0.45f, 0.45f, 1.0f)));
    for (int i = 0; i < ToolbarLamps::COUNT; ++i) {
        const char* text = ToolbarLamps::lamps[i].label;
        const ImVec2 size = ImGui::CalcTextSize(text);
        draw->AddText(ImVec2(layout.labelX[i], contentTop + toolbarHeight * 0.5f - size.y),
                      ImGui::GetColorU32(ImGuiCol_Text), text);
    }
    for (int i = 0; i < ToolbarLamps::COUNT; ++i)
        if (toolbarLampsLit[i])
            draw->AddCircleFilled(ImVec2(layout.centreX[i], lampY), layout.litRadius,
                                  ImGui::GetColorU32(ToolbarLamps::lamps[i].colour));

    // Every control is placed where the layout puts it, on one row.
    const float rowY = (toolbarHeight - frameHeight) * 0.5f;
    auto placeAt = [&](float screenX) { ImGui::SetCursorPos(ImVec2(screenX - windowX, rowY)); };

    // Live history window.
    placeAt(toolbarLayout.sliderX);
    ImGui::SetNextItemWidth(toolbarLayout.sliderWidth);
    if (ImGui::SliderFloat("##", &graphHistoryDelta, 1.0f, 3600.0f, "%.1f", ImGuiSliderFlags_Logarithmic))
        moveLinkedRange(graphHistoryDelta);
    if (ImGui::BeginPopupContextItem("HistoryRMB")) {
        if (ImGui::MenuItem("Reset To 10")) {
            graphHistoryDelta = 10.0f;
            resetLinkedRange(10.0);
        }
        ImGui::EndPopup();
    }

    placeAt(toolbarLayout.liveX);
    ImGui::Checkbox("Live", &liveModeEnabled);
    placeAt(toolbarLayout.linkX);
    if (ImGui::Checkbox("Link Graphs", &graphsLinked))
        for (Widget* w : widgets)
            w->setLinked(graphsLinked);

    // X-axis selector: shows the X signal and the cursor; a signal dropped on it becomes the X signal.
    placeAt(toolbarLayout.selectorX);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, selectorPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
    ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonHovered]);
    const ImVec2 selectorPos = ImGui::GetCursorPos();
    ImGui::Button(label.c_str(), ImVec2(toolbarLayout.selectorWidth, 0.0f));
    const ImVec2 selectorSize = ImGui::GetItemRectSize();
    ImGui::SetCursorPos(selectorPos);
    ImGui::InvisibleButton("##dropper", selectorSize);
    // A label clipped for want of room is read in full under the pointer.
    if (selectorWidth(label) > toolbarLayout.selectorWidth && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", label.substr(0, label.find("###")).c_str());
    if (ImGui::BeginDragDropTarget()) {
        std::string signal, acquisition;
        // Only the name counts: the X axis is looked up by name in every acquisition.
        if (DataSourceDnd::acceptPayload(&signal, &acquisition) && controller &&
            controller->getSimpleDataSignals().count(signal))
            signalIndex = signal;
        ImGui::EndDragDropTarget();
    }
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    if (widths.xShown) {
        placeAt(toolbarLayout.xButtonX);
        if (ImGui::Button("X"))
            signalIndex.clear();
    }

    placeAt(toolbarLayout.eraseX);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, selectorPadding);
    ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f, 10.0f));
    if (ImGui::Button("Erase Live Data"))
        ImGui::OpenPopup("Erase Data");
    if (ImGui::BeginPopupModal("Erase Data", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Are you sure?");
        if (ImGui::Button("Yes")) {
            eraseLiveData();
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("No") || ImGui::IsKeyPressed(ImGuiKey_Escape, false))
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar(3);
    ImGui::End();
}

void KelmGUI::eraseLiveData()
{
    if (!controller)
        return;
    controller->setTime(0);
    for (auto& [name, signal] : controller->getSimpleDataSignals())
        signal->eraseLiveBuffer();
}
