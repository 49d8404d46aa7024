/*
 * Draws a steering wheel picture turned by the angle read at the shared cursor. The textures and
 * their size are static: a constructor that has a GUI loads them unless an earlier one succeeded.
 * While they are loaded, render fits the picture into the panel with wheelSize, turns it with
 * wheelCorners and adds it to the window's draw list as a quad.
 */
#include "SteeringAngleWidget.h"

#include "KelmGUI.h"
#include "PageHelpers.h"

#include <cmath>

unsigned SteeringAngleWidget::steeringWheelTextures[2] = {0, 0};
bool SteeringAngleWidget::steeringWheelTextureLoaded = false;
int SteeringAngleWidget::textureWidth = 0;
int SteeringAngleWidget::textureHeight = 0;
const std::vector<std::string> SteeringAngleWidget::steeringAngleSignals = {"aSteering", "aSteeringWheel"};

SteeringAngleWidget::SteeringAngleWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "steeringAngle";
    title = "Steering Angle";
    if (!steeringWheelTextureLoaded && gui) {
        // Both loads are tried even if the first fails, and a later widget tries again unless both
        // succeeded. They share one pair of size fields, so one size serves both pictures.
        const bool black = gui->loadImage("resources/media/volante_black.png", &steeringWheelTextures[1], &textureWidth,
                                          &textureHeight);
        const bool white = gui->loadImage("resources/media/volante_white.png", &steeringWheelTextures[0], &textureWidth,
                                          &textureHeight);
        steeringWheelTextureLoaded = black && white;
    }
}

SteeringAngleWidget::~SteeringAngleWidget() = default;

// Keeps the picture's proportions within 85 % of the region. A square picture in 400 x 200 starts
// at 340 x 340, is too high and becomes 170 x 170. The picture height must not be 0.
ImVec2 SteeringAngleWidget::wheelSize(ImVec2 avail, int pictureWidth, int pictureHeight)
{
    const float r = static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight);
    float w = 0.85f * avail.x;
    float h = w / r;
    if (h > 0.85f * avail.y) {
        h = 0.85f * avail.y;
        w = r * h;
    }
    return ImVec2(w, h);
}

// Corners run from top left clockwise, matching the texture coordinates in render. Screen y grows
// downwards, so positive angles turn anticlockwise: at 90 degrees the top left corner of a square
// lands at the bottom left.
std::array<ImVec2, 4> SteeringAngleWidget::wheelCorners(ImVec2 C, ImVec2 size, float degrees)
{
    const float a = degrees * 3.1415927f / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    const float hw = size.x / 2.0f, hh = size.y / 2.0f;
    return {ImVec2(C.x - hw * c - hh * s, C.y + hw * s - hh * c), ImVec2(C.x + hw * c - hh * s, C.y - hw * s - hh * c),
            ImVec2(C.x + hw * c + hh * s, C.y - hw * s + hh * c), ImVec2(C.x - hw * c + hh * s, C.y + hw * s + hh * c)};
}

void SteeringAngleWidget::render()
{
    if (!beginPanel()) {
        endPanel();
        return;
    }
    const pages::CursorReader reader(controller, gui);
    const float angle = reader.fallbackValue(steeringAngleSignals);
    if (steeringWheelTextureLoaded) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        const ImVec2 centre(cursor.x + avail.x / 2.0f, cursor.y + avail.y / 2.0f);
        const std::array<ImVec2, 4> q = wheelCorners(centre, wheelSize(avail, textureWidth, textureHeight), angle);
        const unsigned texture = pages::pictureByLayout(steeringWheelTextures, pages::colorLayoutOf(gui));
        ImGui::GetWindowDrawList()->AddImageQuad(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), q[0],
                                                 q[1], q[2], q[3], ImVec2(0, 0), ImVec2(1, 0), ImVec2(1, 1),
                                                 ImVec2(0, 1), IM_COL32(255, 255, 255, 255));
    }
    endPanel();
}
