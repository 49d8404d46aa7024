// The steering wheel: its size in the window, its corners turned by the angle, the angle's fallback name and the
// picture by colour layout.
#include "CarPagesFixture.h"

#include "SteeringAngleWidget.h"

class SteeringAngle : public CarPages {
protected:
    // The pictures are process-wide: each test starts and ends with none loaded.
    void forgetPictures() override
    {
        SteeringAngleWidget::steeringWheelTextures[0] = SteeringAngleWidget::steeringWheelTextures[1] = 0;
        SteeringAngleWidget::steeringWheelTextureLoaded = false;
        SteeringAngleWidget::textureWidth = SteeringAngleWidget::textureHeight = 0;
    }
    // The four corners of the wheel as drawn in the last frame (the quad's vertices with the texture).
    static std::vector<ImVec2> drawnCorners(ImGuiWindow* w, unsigned texture)
    {
        std::vector<ImVec2> out;
        const ImDrawList& dl = *w->DrawList;
        for (const ImDrawCmd& cmd : dl.CmdBuffer)
            if (cmd.TextureId == reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)))
                for (unsigned i = 0; i < 4; ++i)
                    out.push_back(dl.VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                                                dl.IdxBuffer[static_cast<int>(cmd.IdxOffset)] + i)]
                                      .pos);
        return out;
    }
};

TEST_F(SteeringAngle, CornersTurnCounterClockwiseForPositiveAngles)
{
    const ImVec2 C(100, 100), size(40, 20); // half sizes 20 and 10
    struct Row {
        float degrees;
        ImVec2 topLeft, topRight, bottomRight, bottomLeft;
    };
    const Row rows[] = {
        {0, {80, 90}, {120, 90}, {120, 110}, {80, 110}},
        // A quarter turn counter-clockwise: the top edge now runs down the left side.
        {90, {90, 120}, {90, 80}, {110, 80}, {110, 120}},
        {-90, {110, 80}, {110, 120}, {90, 120}, {90, 80}},
        {360, {80, 90}, {120, 90}, {120, 110}, {80, 110}},
    };
    for (const Row& r : rows) {
        const auto q = SteeringAngleWidget::wheelCorners(C, size, r.degrees);
        const ImVec2 expected[4] = {r.topLeft, r.topRight, r.bottomRight, r.bottomLeft};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(q[i].x, expected[i].x, 1e-3) << r.degrees << " corner " << i;
            EXPECT_NEAR(q[i].y, expected[i].y, 1e-3) << r.degrees << " corner " << i;
        }
    }
}

TEST_F(SteeringAngle, WheelFillsEightyFivePercentOfTheTighterSide)
{
    // A 640 x 440 picture.
    const ImVec2 wide = SteeringAngleWidget::wheelSize(ImVec2(1000, 200), 640, 440);
    EXPECT_FLOAT_EQ(wide.y, 170.0f);
    EXPECT_FLOAT_EQ(wide.x, 170.0f * 640 / 440);
    const ImVec2 tall = SteeringAngleWidget::wheelSize(ImVec2(200, 1000), 640, 440);
    EXPECT_FLOAT_EQ(tall.x, 170.0f);
    EXPECT_FLOAT_EQ(tall.y, 170.0f * 440 / 640);
}

TEST_F(SteeringAngle, TurnsByTheFallbackAngleWithThePictureOfTheLayout)
{
    SteeringAngleWidget::steeringWheelTextures[0] = 8001; // white
    SteeringAngleWidget::steeringWheelTextures[1] = 8002; // black
    SteeringAngleWidget::textureWidth = 640;
    SteeringAngleWidget::textureHeight = 440;
    auto* page = addPanel<SteeringAngleWidget>();
    place(page, ImVec2(0, 0), ImVec2(600, 400));
    start();
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(drawnCorners(w, 8001).empty()) << "both pictures must have loaded";

    SteeringAngleWidget::steeringWheelTextureLoaded = true;
    set({{"aSteeringWheel", 90}}); // only the older name has samples
    ASSERT_TRUE(turn());
    std::vector<ImVec2> q = drawnCorners(w, 8001);
    ASSERT_EQ(q.size(), 4u) << "the dark layout draws the white wheel";
    EXPECT_LT(q[0].x, q[2].x) << "a quarter turn: the top-left corner went to the bottom left";
    EXPECT_GT(q[0].y, q[2].y);

    set({{"aSteering", 0}});
    gui->setColorLayout(LIGHT);
    ASSERT_TRUE(turn());
    EXPECT_TRUE(drawnCorners(w, 8001).empty());
    q = drawnCorners(w, 8002);
    ASSERT_EQ(q.size(), 4u) << "the light layout draws the black wheel";
    EXPECT_NEAR(q[0].y, q[1].y, 1e-3) << "aSteering has samples now: upright";
    const ImVec2 avail = w->ContentRegionRect.GetSize();
    EXPECT_NEAR(q[2].y - q[1].y, 0.85f * avail.y, 0.5f) << "a window wider than the picture: 85 % of the height";
}
