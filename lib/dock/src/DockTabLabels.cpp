// Tab labels that read on their tabs. Dear ImGui 1.90 draws a tab's shape in one of the five tab colours and
// then its label (and close cross) in the style's text colour, whatever the shape's colour. Right after a tab
// item its vertices are the last ones of the window's draw list: the shape's first vertex carries the colour
// the tab got (hovered, selected, in a focused bar or not, as Dear ImGui decided it), and the label's vertices
// the text colour, which is replaced when it reads poorly there.
#include "dock/DockInternal.h"

#include <algorithm>
#include <cmath>

namespace Dock {

namespace {

constexpr float kReadable = 4.5f; // the guidelines' least contrast for text of this size

float Luminance(const ImVec4& c)
{
    auto linear = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return 0.2126f * linear(c.x) + 0.7152f * linear(c.y) + 0.0722f * linear(c.z);
}

} // namespace

float ContrastRatio(const ImVec4& a, const ImVec4& b)
{
    const float la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

namespace detail {

void ReadableTabLabel(ImDrawList* list, int first)
{
    if (!list || first >= list->VtxBuffer.Size)
        return; // scrolled or clipped out: nothing was drawn
    const ImU32 shape = list->VtxBuffer[first].col;
    const ImGuiCol slots[] = {ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive, ImGuiCol_TabUnfocused,
                              ImGuiCol_TabUnfocusedActive};
    if (std::none_of(std::begin(slots), std::end(slots), [&](ImGuiCol c) { return ImGui::GetColorU32(c) == shape; }))
        return;
    const ImVec4 tab = ImGui::ColorConvertU32ToFloat4(shape);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    ImVec4 other = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    other.w = text.w;
    const float kept = ContrastRatio(text, tab);
    if (kept >= kReadable || ContrastRatio(other, tab) <= kept)
        return;
    const ImU32 from = ImGui::GetColorU32(ImGuiCol_Text), to = ImGui::GetColorU32(other);
    for (int i = first + 1; i < list->VtxBuffer.Size; ++i)
        if (list->VtxBuffer[i].col == from)
            list->VtxBuffer[i].col = to;
}

} // namespace detail

bool BeginTabItem(const char* label, bool* p_open, ImGuiTabItemFlags flags)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int first = list->VtxBuffer.Size;
    const bool selected = ImGui::BeginTabItem(label, p_open, flags);
    detail::ReadableTabLabel(list, first);
    return selected;
}

bool TabItemButton(const char* label, ImGuiTabItemFlags flags)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int first = list->VtxBuffer.Size;
    const bool pressed = ImGui::TabItemButton(label, flags);
    detail::ReadableTabLabel(list, first);
    return pressed;
}

} // namespace Dock
