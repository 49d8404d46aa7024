#pragma once
// The steering wheel, as large as the window allows, turned by the steering angle at the shared cursor
// (counter-clockwise on screen for a positive angle). No text, no settings, no interaction.
#include "Widget.h"

#include <imgui.h>

#include <array>
#include <string>
#include <vector>

class SteeringAngleWidget : public Widget {
public:
    SteeringAngleWidget(KelmController* controller, KelmGUI* gui);
    ~SteeringAngleWidget() override;

    void render() override;

    // The two wheel pictures, loaded once per process by the first constructor that finds both files: [0] white
    // (dark layout), [1] black (light layout). Both have the same pixel size, kept in textureWidth/Height.
    static unsigned steeringWheelTextures[2];
    static bool steeringWheelTextureLoaded;
    static int textureWidth;
    static int textureHeight;
    // The steering angle in degrees, preferred name first.
    static const std::vector<std::string> steeringAngleSignals;

    // The wheel's size in the available region: 85 % of the width, or of the height when that is the tighter.
    static ImVec2 wheelSize(ImVec2 avail, int pictureWidth, int pictureHeight);
    // Top-left, top-right, bottom-right and bottom-left corners of a picture of `size` centred on `centre` and
    // turned by `degrees` (y grows downwards).
    static std::array<ImVec2, 4> wheelCorners(ImVec2 centre, ImVec2 size, float degrees);
};
