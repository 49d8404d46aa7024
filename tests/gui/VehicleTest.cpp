// The vehicle overview: where the picture goes, the tractive-system text and colours, the picture by colour
// layout, the margin tables, and a window too small for its margins.
#include "CarPagesFixture.h"

#include "PageHelpers.h"
#include "VehicleWidget.h"

#include <cmath>
#include <limits>

namespace {

// Vertices of the draw commands that use a texture.
std::vector<ImDrawVert> verticesOf(ImGuiWindow* w, ImTextureID texture)
{
    std::vector<ImDrawVert> out;
    const ImDrawList& dl = *w->DrawList;
    for (const ImDrawCmd& cmd : dl.CmdBuffer)
        if (cmd.TextureId == texture)
            for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i)
                out.push_back(dl.VtxBuffer[static_cast<int>(cmd.VtxOffset + dl.IdxBuffer[static_cast<int>(i)])]);
    return out;
}

ImTextureID id(unsigned texture) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)); }

} // namespace

class Vehicle : public CarPages {
protected:
    // The pictures are process-wide: each test starts and ends with none loaded.
    void forgetPictures() override
    {
        VehicleWidget::vehicleTexture[0] = VehicleWidget::vehicleTexture[1] = 0;
        VehicleWidget::vehicleTextureLoaded = false;
    }
};

TEST_F(Vehicle, PictureKeepsItsShapeCentredInItsArea)
{
    const ImVec2 origin(100, 50);
    // Wide and short: the height decides, the picture is centred across.
    const VehicleWidget::Layout wide = VehicleWidget::layout(origin, ImVec2(1215.7f, 735));
    EXPECT_EQ(wide.aW, 1200.0f) << "the width is truncated before the margin comes off";
    EXPECT_EQ(wide.aH, 700.0f);
    EXPECT_FLOAT_EQ(wide.availW, 720.0f);
    EXPECT_FLOAT_EQ(wide.availH, 600.0f);
    EXPECT_FLOAT_EQ(wide.imgH, 600.0f);
    EXPECT_FLOAT_EQ(wide.imgW, 0.6021798f * 600.0f);
    EXPECT_FLOAT_EQ(wide.P.x, 100 + 240 + (720 - wide.imgW) / 2);
    EXPECT_FLOAT_EQ(wide.P.y, 50 + 75);
    // Tall and narrow: the width decides, the picture is centred down.
    const VehicleWidget::Layout tall = VehicleWidget::layout(origin, ImVec2(515, 2035));
    EXPECT_FLOAT_EQ(tall.imgW, 300.0f);
    EXPECT_FLOAT_EQ(tall.imgH, 300.0f / 0.6021798f);
    EXPECT_FLOAT_EQ(tall.P.x, 100 + 100);
    EXPECT_FLOAT_EQ(tall.P.y, 50 + 1.5f * 2000 / 14 + (tall.availH - tall.imgH) / 2);
}

TEST_F(Vehicle, TractiveSystemStateTextAndBox)
{
    const ImU32 green = IM_COL32(0, 255, 0, 255), red = IM_COL32(255, 0, 0, 255);
    struct Row {
        float state;
        const char* text;
        ImU32 box;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {0.0f, "TS_UNDEFINED", red}, {0.9f, "TS_UNDEFINED", red},       {1.0f, "TS_OFF", green},
        {6.0f, "TS_RTD", green},     {8.7f, "TS_BATTERY_FAULT", green}, {9.0f, "9.000000", green},
        {-1.0f, "-1.000000", red},   {-0.5f, "TS_UNDEFINED", red},      {3e9f, "3000000000.000000", green},
        {nan, "nan", red},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(VehicleWidget::stateText(r.state), r.text) << r.state;
        EXPECT_EQ(VehicleWidget::stateBoxColor(r.state), r.box) << r.state;
    }
    EXPECT_EQ(VehicleWidget::motorColor(0.0f), red) << "no current is red";
    EXPECT_EQ(VehicleWidget::motorColor(-15.0f), red);
    EXPECT_EQ(VehicleWidget::motorColor(45.0f), green);
}

TEST_F(Vehicle, PictureFollowsTheColourLayoutAndOverlaysSitOnIt)
{
    VehicleWidget::vehicleTexture[0] = 7001; // white
    VehicleWidget::vehicleTexture[1] = 7002; // black
    auto* page = addPanel<VehicleWidget>();
    place(page, ImVec2(0, 0), ImVec2(900, 700));
    start();
    set({{"VCU_TS_State", 4}, {"M1_cMotorFL", 30}, {"aSteering", -60}});
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(verticesOf(w, id(7001)).empty()) << "the dark layout shows the white drawing";
    EXPECT_TRUE(verticesOf(w, id(7002)).empty());

    // The picture's rectangle is the layout's, whatever the picture's own pixel size.
    const VehicleWidget::Layout l = VehicleWidget::layout(w->DC.CursorStartPos, w->Size);
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const ImDrawVert& v : verticesOf(w, id(7001))) {
        minX = std::min(minX, v.pos.x), minY = std::min(minY, v.pos.y);
        maxX = std::max(maxX, v.pos.x), maxY = std::max(maxY, v.pos.y);
    }
    EXPECT_FLOAT_EQ(minX, l.P.x);
    EXPECT_FLOAT_EQ(minY, l.P.y);
    EXPECT_FLOAT_EQ(maxX, l.P.x + l.imgW);
    EXPECT_FLOAT_EQ(maxY, l.P.y + l.imgH);

    // The steering bar at -60 fills the left half of its frame halfway; the front-left motor bar at +30 fills its
    // frame; both are drawn over the picture.
    const ImU32 blue = IM_COL32(0, 5, 255, 255), green = IM_COL32(0, 255, 0, 255);
    float steerLeft = 1e9f, steerRight = -1e9f, motorTop = 1e9f;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        if (v.col == blue)
            steerLeft = std::min(steerLeft, v.pos.x), steerRight = std::max(steerRight, v.pos.x);
        if (v.col == green && v.pos.x < l.P.x + 0.07f * l.imgW + 1)
            motorTop = std::min(motorTop, v.pos.y);
    }
    EXPECT_NEAR(steerRight, l.P.x + 0.508f * l.imgW, 0.01f);
    EXPECT_NEAR(steerLeft, l.P.x + 0.508f * l.imgW - 0.0625f * l.imgW, 0.01f);
    EXPECT_NEAR(motorTop, l.P.y + 0.26f * l.imgH, 0.01f);

    gui->setColorLayout(LIGHT);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(verticesOf(w, id(7001)).empty());
    EXPECT_FALSE(verticesOf(w, id(7002)).empty()) << "the light layout shows the black drawing, on the next frame";

    VehicleWidget::vehicleTexture[1] = 0;
    ASSERT_TRUE(turn());
    EXPECT_TRUE(verticesOf(w, id(7001)).empty() && verticesOf(w, id(7002)).empty())
        << "a picture that did not load: no picture, the rest as usual";
}

TEST_F(Vehicle, MarginTablesShowTheirOwnSlices)
{
    auto* page = addPanel<VehicleWidget>();
    place(page, ImVec2(0, 0), ImVec2(1000, 700));
    start();
    ASSERT_TRUE(turn());
    // Each child table holds 2, 4 or 2 rows of its own slice, whatever else is drawn.
    for (auto [child, rows] :
         {std::pair<std::string, int>{"0", 2}, {"1", 2}, {"10", 4}, {"11", 4}, {"20", 2}, {"21", 2}}) {
        ImGuiWindow* c = childOf(page, ("/" + child + "_").c_str());
        ASSERT_NE(c, nullptr) << child;
        EXPECT_TRUE(c->Flags & ImGuiWindowFlags_NoMouseInputs) << child;
        ImGuiTable* table = ImGui::TableFindByID(ImHashStr(child.c_str(), 0, c->ID));
        ASSERT_NE(table, nullptr) << child;
        EXPECT_EQ(table->ColumnsCount, 2) << child;
        EXPECT_EQ(table->CurrentRow + 1, rows) << child;
    }
}

TEST_F(Vehicle, ShrunkToItsMinimumHeightItStillDrawsWithoutAFont)
{
    const bool fonts = loadFonts();
    auto* page = addPanel<VehicleWidget>();
    place(page, ImVec2(0, 0), ImVec2(400, 32));
    start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(turn()) << "a picture of negative size asks for a negative font scale: nothing is pushed";
    EXPECT_EQ(GImGui->FontStack.Size, 0);
    (void)fonts;
}

TEST_F(Vehicle, MarginTablesShowWholeNamesAndRowsOnAPageOfACommonSize)
{
    if (!loadFonts())
        GTEST_SKIP() << "the program's fonts are missing";
    auto* page = addPanel<VehicleWidget>();
    // A page docked in a wide row of a laptop's screen: the picture, limited by the height, leaves room beside
    // it, and a fraction of the height is less than four rows.
    place(page, ImVec2(0, 0), ImVec2(660, 390));
    start();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(turn()); // the value column takes its numbers' width after they are drawn once
    const char* const children[3][2] = {{"0", "1"}, {"10", "11"}, {"20", "21"}};
    const int firsts[3][2] = {{0, 2}, {4, 8}, {12, 14}}, counts[3] = {2, 4, 2};
    for (int k = 0; k < 3; ++k)
        for (int side = 0; side < 2; ++side) {
            const std::string child = children[k][side];
            ImGuiWindow* c = childOf(page, ("/" + child + "_").c_str());
            ASSERT_NE(c, nullptr) << child;
            ImGuiTable* table = ImGui::TableFindByID(ImHashStr(child.c_str(), 0, c->ID));
            ASSERT_NE(table, nullptr) << child;
            for (int i = firsts[k][side]; i < firsts[k][side] + counts[k]; ++i) {
                const std::string& name = VehicleWidget::dbcSignalNameTable_over[static_cast<size_t>(i)];
                EXPECT_GE(table->Columns[0].WidthGiven, ImGui::CalcTextSize(name.c_str()).x) << name << " is cut";
            }
            EXPECT_GE(table->Columns[1].WidthGiven, ImGui::CalcTextSize("0.00").x) << child;
            EXPECT_GE(c->Size.y, static_cast<float>(counts[k]) * ImGui::GetTextLineHeight()) << child << " cuts rows";
            // The table stays beside the picture.
            EXPECT_LE(c->Size.x, 660.0f / 2.0f) << child;
        }
}
