// Headless Dear ImGui frames for plot tests: font atlas built, display size set, no renderer; mouse
// input goes through the same event queue a back end uses.
#pragma once

#include <gtest/gtest.h>
#include <implot_internal.h>

#include <functional>

class PlotTest : public ::testing::Test {
protected:
    ImGuiContext* ctx = nullptr;
    ImPlotContext* pctx = nullptr;
    ImRect plotRect; // plot area as of the last frame

    void SetUp() override
    {
        ctx = ImGui::CreateContext();
        pctx = ImPlot::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        io.Fonts->AddFontDefault();
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetStyle().WindowPadding = ImVec2(0, 0);
        MoveTo(-100, -100);
    }

    void TearDown() override
    {
        ImPlot::DestroyContext(pctx);
        ImGui::DestroyContext(ctx);
    }

    // One frame with a window that fills the display and a plot that fills the window; body runs
    // between BeginPlot and EndPlot (set-up calls first, then items and queries).
    void Frame(const std::function<void()>& body, ImPlotFlags flags = 0, const char* id = "##plot",
               const std::function<void()>& after = nullptr)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("win", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (ImPlot::BeginPlot(id, ImVec2(-1, -1), flags)) {
            body();
            plotRect = ImPlot::GetCurrentPlot()->PlotRect;
            ImPlot::EndPlot();
        }
        if (after)
            after();
        ImGui::End();
        ImGui::Render();
    }

    void MoveTo(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
    void MoveTo(ImVec2 p) { MoveTo(p.x, p.y); }
    void Button(int b, bool down) { ImGui::GetIO().AddMouseButtonEvent(b, down); }
    void Wheel(float w) { ImGui::GetIO().AddMouseWheelEvent(0, w); }
    ImVec2 Center() const { return plotRect.GetCenter(); }
};
