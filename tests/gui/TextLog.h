#pragma once
// A panel of type Page whose render also captures the text it drew, through Dear ImGui's text log: every text
// item that was not clipped, table cells separated by "|", a new line where the drawing moved down; the blanks around each "|" are dropped. The log ends
// with the first top-level window that ends (the panel's own, or a popup it opens); it passes through Dear
// ImGui's clipboard, which the capture leaves empty. Tree nodes and headers are not opened by the capture.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

template <typename Page>
class TextLogged : public Page {
public:
    using Page::Page;
    void render() override
    {
        ImGui::LogToClipboard(0);
        Page::render();
        if (GImGui->LogEnabled)
            ImGui::LogFinish();
        const char* captured = ImGui::GetClipboardText();
        text.clear();
        // Table cells come as "| a | b |": kept as "|a|b|".
        for (const char* c = captured ? captured : ""; *c; ++c) {
            if (*c == '|')
                while (!text.empty() && text.back() == ' ')
                    text.pop_back();
            if (!(*c == ' ' && !text.empty() && text.back() == '|'))
                text += *c;
        }
        ImGui::SetClipboardText("");
    }
    // Whether the last capture contains `part`.
    bool shows(const std::string& part) const { return text.find(part) != std::string::npos; }
    std::string text;
};
