// Tab labels that read on their tabs, in a scheme of white text with tabs both dark and light (the tabs of a
// bar that is not focused are nearly white): the dock node tab bars and the plain ones of Dock::BeginTabItem.
#include "DockHarness.h"

#include <set>

class DockTabLabels : public DockHarness {
protected:
    void SetUp() override
    {
        DockHarness::SetUp();
        ImVec4* c = ImGui::GetStyle().Colors;
        c[ImGuiCol_Text] = ImVec4(1.00f, 1.00f, 1.00f, 1.00f);
        c[ImGuiCol_WindowBg] = ImVec4(0.14f, 0.13f, 0.13f, 1.00f);
        c[ImGuiCol_Tab] = ImVec4(0.49f, 0.10f, 0.10f, 1.00f);
        c[ImGuiCol_TabHovered] = ImVec4(0.64f, 0.33f, 0.33f, 1.00f);
        c[ImGuiCol_TabActive] = ImVec4(0.98f, 0.57f, 0.57f, 1.00f);
        c[ImGuiCol_TabUnfocused] = ImVec4(0.92f, 0.93f, 0.94f, 0.99f);
        c[ImGuiCol_TabUnfocusedActive] = ImVec4(0.74f, 0.82f, 0.91f, 1.00f);
    }

    // The colours each tab of the bar was drawn in, and the least contrast of its label with it. A tab's shape
    // is the vertex inside it in one of the tab colours; its label the opaque vertices of another colour.
    std::set<ImGuiCol> checkTabs(ImGuiWindow* window, ImGuiTabBar* bar)
    {
        std::set<ImGuiCol> seen;
        for (const ImGuiTabItem& tab : bar->Tabs) {
            const ImRect outline(bar->BarRect.Min.x + tab.Offset, bar->BarRect.Min.y,
                                 bar->BarRect.Min.x + tab.Offset + tab.Width + 1, bar->BarRect.Max.y + 1);
            ImRect r = outline;
            r.Expand(-2);
            int shape = -1;
            for (const ImDrawVert& v : window->DrawList->VtxBuffer)
                for (ImGuiCol c : {ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive, ImGuiCol_TabUnfocused,
                                   ImGuiCol_TabUnfocusedActive})
                    if (outline.Contains(v.pos) && v.col == ImGui::GetColorU32(c))
                        shape = c;
            EXPECT_GE(shape, 0) << "a tab shape drawn";
            if (shape < 0)
                continue;
            seen.insert(shape);
            const ImVec4 tabColour = ImGui::GetStyleColorVec4(shape);
            int label = 0;
            for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
                if (!r.Contains(v.pos) || v.col == ImGui::GetColorU32(shape) || (v.col >> IM_COL32_A_SHIFT) != 0xFF)
                    continue;
                ++label;
                EXPECT_GE(Dock::ContrastRatio(ImGui::ColorConvertU32ToFloat4(v.col), tabColour), 4.5f)
                    << "label of a tab drawn in colour slot " << shape;
            }
            EXPECT_GT(label, 0) << "a label drawn";
        }
        return seen;
    }
    ImGuiWindow* dockTabWindow()
    {
        for (ImGuiWindow* w : ctx->Windows)
            if (std::string(w->Name).rfind("##DockTabs_", 0) == 0)
                return w;
        return nullptr;
    }
};

TEST_F(DockTabLabels, ContrastRatioFollowsTheGuidelines)
{
    const ImVec4 white(1, 1, 1, 1), black(0, 0, 0, 1), grey(0.5f, 0.5f, 0.5f, 1);
    EXPECT_NEAR(Dock::ContrastRatio(white, black), 21.0f, 0.01f);
    EXPECT_NEAR(Dock::ContrastRatio(black, white), 21.0f, 0.01f);
    EXPECT_NEAR(Dock::ContrastRatio(grey, grey), 1.0f, 0.001f);
    EXPECT_NEAR(Dock::ContrastRatio(white, grey), 3.98f, 0.01f);
}

TEST_F(DockTabLabels, DockNodeTabsOfAFocusedAndAnUnfocusedBarRead)
{
    add("A");
    add("B");
    add("C");
    frames(3);
    dropOn("A", root(), ImGuiDir_None);
    dropOn("B", root(), ImGuiDir_None);
    ImGuiWindow* tabs = dockTabWindow();
    ASSERT_NE(tabs, nullptr);
    ImGuiTabBar* bar = ctx->TabBars.GetByKey(tabs->GetID("##tabs"));
    ASSERT_NE(bar, nullptr);
    ImGui::FocusWindow(window("B"));
    frames(2);
    std::set<ImGuiCol> seen = checkTabs(tabs, bar);
    // The floating window takes the focus: the bar's tabs turn light.
    ImGui::FocusWindow(window("C"));
    frames(2);
    for (ImGuiCol c : checkTabs(tabs, bar))
        seen.insert(c);
    EXPECT_EQ(seen, (std::set<ImGuiCol>{ImGuiCol_Tab, ImGuiCol_TabActive, ImGuiCol_TabUnfocused,
                                        ImGuiCol_TabUnfocusedActive}));
}

TEST_F(DockTabLabels, PlainTabBarsAndTheirButtonsRead)
{
    submitDockSpace = false;
    extra = [] {
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(500, 300));
        ImGui::Begin("Pages");
        if (ImGui::BeginTabBar("bar")) {
            for (const char* name : {"One", "Two", "Three"})
                if (Dock::BeginTabItem(name))
                    ImGui::EndTabItem();
            Dock::TabItemButton("+");
            ImGui::EndTabBar();
        }
        ImGui::End();
    };
    frames(3);
    ImGuiWindow* pages = window("Pages");
    ImGuiTabBar* bar = ctx->TabBars.GetByKey(pages->GetID("bar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->Tabs.Size, 4);
    std::set<ImGuiCol> seen = checkTabs(pages, bar);
    // The mouse over the second tab.
    const ImGuiTabItem& two = bar->Tabs[1];
    moveTo(ImVec2(bar->BarRect.Min.x + two.Offset + two.Width / 2, bar->BarRect.GetCenter().y));
    frames(1);
    for (ImGuiCol c : checkTabs(pages, bar))
        seen.insert(c);
    EXPECT_TRUE(seen.count(ImGuiCol_TabHovered));
    EXPECT_GE(seen.size(), 3u);
}
