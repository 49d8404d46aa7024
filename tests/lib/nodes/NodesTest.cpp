// Headless frames for the node editor layer: nodes laid out from Dear ImGui items, sizes, positions, links,
// the mouse on the canvas and the context's lifetime.
#include <imnodes_internal.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

class NodesTest : public ::testing::Test {
protected:
    ImGuiContext* ctx = nullptr;
    ImNodesContext* nctx = nullptr;

    void SetUp() override
    {
        ctx = ImGui::CreateContext();
        nctx = ImNodes::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        mouseTo(ImVec2(-100, -100));
    }
    void TearDown() override
    {
        if (nctx)
            ImNodes::DestroyContext(nctx);
        if (ctx)
            ImGui::DestroyContext(ctx);
    }

    // One frame: a window at (0, 0) filling the display with the editor inside; `inside` runs between
    // BeginNodeEditor and EndNodeEditor.
    void frame(const std::function<void()>& inside)
    {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImNodes::BeginNodeEditor();
        inside();
        ImNodes::EndNodeEditor();
        ImGui::End();
        ImGui::Render();
    }
    static void mouseTo(ImVec2 p) { ImGui::GetIO().AddMousePosEvent(p.x, p.y); }
    static void button(ImGuiMouseButton b, bool down) { ImGui::GetIO().AddMouseButtonEvent(b, down); }

    // A node with a title, an input pin (not for the first) and an output pin, as a chain draws them.
    static void chainNode(int i, const char* title, const char* body)
    {
        ImNodes::BeginNode(i);
        ImNodes::BeginNodeTitleBar();
        ImGui::TextUnformatted(title);
        ImNodes::EndNodeTitleBar();
        if (i > 0) {
            ImNodes::BeginInputAttribute(2 * i, ImNodesPinShape_CircleFilled);
            ImNodes::EndInputAttribute();
        }
        ImGui::TextUnformatted(body);
        ImNodes::BeginOutputAttribute(2 * i + 1, ImNodesPinShape_CircleFilled);
        ImGui::TextUnformatted("out");
        ImNodes::EndOutputAttribute();
        ImNodes::EndNode();
    }
};

TEST_F(NodesTest, NodeSizeIsKnownRightAfterEndNodeAndPlacesTheNextNodeInTheSameFrame)
{
    ImVec2 sizes[2];
    float x = 10.0f;
    auto chain = [&] {
        x = 10.0f;
        for (int i = 0; i < 2; ++i) {
            chainNode(i, i == 0 ? "short" : "a much longer title than the first", "SHUT");
            sizes[i] = ImNodes::GetNodeDimensions(i);
            ImNodes::SetNodeEditorSpacePos(i, ImVec2(x, 10.0f));
            x += sizes[i].x + 30.0f;
        }
    };
    frame(chain);
    const ImVec2 pad = ImNodes::GetStyle().NodePadding;
    EXPECT_GT(sizes[0].x, ImGui::CalcTextSize("short").x + 2 * pad.x - 0.5f);
    EXPECT_GT(sizes[1].x, ImGui::CalcTextSize("a much longer title than the first").x);
    EXPECT_GT(sizes[1].x, sizes[0].x);
    EXPECT_GT(sizes[0].y, 3 * ImGui::GetTextLineHeight());
    frame(chain);
    // The second frame draws each node where the first placed it, the gap between them exactly 30.
    const ImRect a = nctx->nodes[0].rect, b = nctx->nodes[1].rect;
    EXPECT_FLOAT_EQ(b.Min.x - a.Max.x, 30.0f);
    EXPECT_FLOAT_EQ(a.Min.y, b.Min.y);
    EXPECT_FLOAT_EQ(a.GetWidth(), sizes[0].x);
}

TEST_F(NodesTest, LinksJoinTheOutputPinOnTheRightEdgeToTheInputPinOnTheLeftEdge)
{
    auto draw = [&] {
        for (int i = 0; i < 3; ++i) {
            chainNode(i, "n", "SHUT");
            ImNodes::SetNodeEditorSpacePos(i, ImVec2(10.0f + 150.0f * i, 10.0f));
        }
        for (int i = 1; i < 3; ++i) {
            ImNodes::PushColorStyle(ImNodesCol_Link, IM_COL32(i * 100, 0, 0, 255));
            ImNodes::Link(2 * i + 100, 2 * i - 1, 2 * i);
            ImNodes::PopColorStyle();
        }
        // A link to a pin that no node drew is not drawn.
        ImNodes::Link(999, 5, 77);
    };
    frame(draw);
    frame(draw);
    ASSERT_EQ(nctx->links.size(), 3u);
    for (int i = 1; i < 3; ++i) {
        const auto& link = nctx->links[i - 1];
        EXPECT_EQ(link.id, 2 * i + 100);
        EXPECT_TRUE(link.drawn);
        EXPECT_EQ(link.drawnColor, IM_COL32(i * 100, 0, 0, 255));
        EXPECT_FLOAT_EQ(link.start.x, nctx->nodes[i - 1].rect.Max.x);
        EXPECT_FLOAT_EQ(link.end.x, nctx->nodes[i].rect.Min.x);
    }
    EXPECT_FALSE(nctx->links[2].drawn);
    // The colour stack is back where it was.
    EXPECT_EQ(ImNodes::GetStyle().Colors[ImNodesCol_Link], nctx->links[2].color);

    // Hovering a link reports its id; the hovered colour is used while the mouse stays there.
    const auto& first = nctx->links[0];
    mouseTo(ImVec2((first.start.x + first.end.x) / 2, (first.start.y + first.end.y) / 2));
    frame(draw);
    int hovered = -1;
    ASSERT_TRUE(ImNodes::IsLinkHovered(&hovered));
    EXPECT_EQ(hovered, 102);
    EXPECT_EQ(nctx->links[0].drawnColor, nctx->links[0].hoveredColor);
}

// With positions set every frame the nodes stay in their row whatever the mouse does; without, a left drag
// that starts on a node moves it by the mouse's travel, and a drag on empty canvas moves nothing.
TEST_F(NodesTest, LeftDragMovesANodeOnlyWhenNothingPlacesItEveryFrame)
{
    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "free");
        ImNodes::SetNodeEditorSpacePos(0, ImVec2(10, 10));
        ImNodes::SetNodeEditorSpacePos(1, ImVec2(200, 10));
        auto draw = [&] {
            for (int i = 0; i < 2; ++i) {
                chainNode(i, "node", "SHUT");
                if (locked)
                    ImNodes::SetNodeEditorSpacePos(i, ImVec2(10.0f + 190.0f * i, 10.0f));
            }
        };
        frame(draw);
        const ImVec2 grab = nctx->nodes[0].rect.GetCenter();
        mouseTo(grab);
        frame(draw);
        button(ImGuiMouseButton_Left, true);
        frame(draw);
        for (int step = 1; step <= 4; ++step) {
            mouseTo(ImVec2(grab.x + 20.0f * step, grab.y + 10.0f * step));
            frame(draw);
        }
        button(ImGuiMouseButton_Left, false);
        frame(draw);
        frame(draw);
        const ImVec2 moved = ImNodes::GetNodeEditorSpacePos(0);
        if (locked) {
            EXPECT_FLOAT_EQ(moved.x, 10.0f);
            EXPECT_FLOAT_EQ(moved.y, 10.0f);
        } else {
            EXPECT_FLOAT_EQ(moved.x, 90.0f);
            EXPECT_FLOAT_EQ(moved.y, 50.0f);
        }
        EXPECT_FLOAT_EQ(ImNodes::GetNodeEditorSpacePos(1).x, 200.0f);
        EXPECT_EQ(ImGui::FindWindowByName("host")->Pos.x, 0.0f); // the window itself never moves
        mouseTo(ImVec2(-100, -100));
        frame(draw);
    }
    // On empty canvas.
    const ImVec2 before = ImNodes::GetNodeEditorSpacePos(1);
    auto draw = [] {
        for (int i = 0; i < 2; ++i)
            chainNode(i, "node", "SHUT");
    };
    mouseTo(ImVec2(600, 500));
    frame(draw);
    button(ImGuiMouseButton_Left, true);
    frame(draw);
    mouseTo(ImVec2(650, 550));
    frame(draw);
    button(ImGuiMouseButton_Left, false);
    frame(draw);
    EXPECT_FLOAT_EQ(ImNodes::GetNodeEditorSpacePos(1).x, before.x);
    EXPECT_FLOAT_EQ(ImNodes::GetNodeEditorSpacePos(0).x, 90.0f);
}

TEST_F(NodesTest, PanningMovesEveryNodeAndResettingItPutsThemBack)
{
    auto draw = [] { chainNode(0, "node", "SHUT"); };
    ImNodes::SetNodeEditorSpacePos(0, ImVec2(20, 30));
    ImNodes::EditorContextResetPanning(ImVec2(100, 50));
    frame(draw);
    EXPECT_FLOAT_EQ(nctx->nodes[0].rect.Min.x, nctx->canvasOrigin.x + 120.0f);
    EXPECT_FLOAT_EQ(ImNodes::GetNodeScreenSpacePos(0).y, nctx->canvasOrigin.y + 80.0f);
    ImNodes::EditorContextResetPanning(ImVec2(0, 0));
    frame(draw);
    EXPECT_FLOAT_EQ(nctx->nodes[0].rect.Min.x, nctx->canvasOrigin.x + 20.0f);
}

// The canvas is a child window: a right click on it opens a context menu begun inside the editor, and the
// host window behind it gets no right click of its own.
TEST_F(NodesTest, RightClickOnTheCanvasOpensTheEditorsContextMenu)
{
    bool menuShown = false;
    auto draw = [&] {
        menuShown = false;
        if (ImGui::BeginPopupContextWindow("context", ImGuiPopupFlags_MouseButtonRight)) {
            menuShown = true;
            ImGui::TextUnformatted("Edit");
            ImGui::EndPopup();
        }
        chainNode(0, "node", "SHUT");
    };
    frame(draw);
    mouseTo(ImVec2(500, 400));
    frame(draw);
    EXPECT_FALSE(menuShown);
    button(ImGuiMouseButton_Right, true);
    frame(draw);
    button(ImGuiMouseButton_Right, false);
    frame(draw);
    frame(draw);
    EXPECT_TRUE(menuShown);
    EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.Size == 1);
}

TEST_F(NodesTest, DestroyingAfterDearImGuiIsGoneTouchesNothingOfIt)
{
    frame([] { chainNode(0, "node", "SHUT"); });
    ImGui::DestroyContext(ctx);
    ctx = nullptr;
    ImNodes::DestroyContext(); // the current one
    nctx = nullptr;
    EXPECT_EQ(ImNodes::GetCurrentContext(), nullptr);
}

} // namespace
