#pragma once
// Four boxes laid out like the car's wheels, each showing at the shared cursor the torque-vectoring command of
// that wheel's motor as a bar up or down from the box's middle (±27 Nm reach the edges), a violet line for the
// maximum tractive and a yellow one for the maximum regenerative torque, and the command in Nm as text.
// No settings, no interaction.
#include "Widget.h"

#include <imgui.h>

#include <string>
#include <vector>

class TorqueWidget : public Widget {
public:
    TorqueWidget(KelmController* controller, KelmGUI* gui);
    ~TorqueWidget() override;

    void render() override;

    // Per wheel: the underscored name first.
    static const std::vector<std::string> cTVFLSignals, cTVFRSignals, cTVRLSignals, cTVRRSignals;
    static const std::vector<std::string> cMaxTractiveFLSignals, cMaxTractiveFRSignals, cMaxTractiveRLSignals,
        cMaxTractiveRRSignals;
    static const std::vector<std::string> cMaxRegenFLSignals, cMaxRegenFRSignals, cMaxRegenRLSignals,
        cMaxRegenRRSignals;

    // A torque as a fraction of half the box height above the middle line: value / 27 within -1..1 (a value that
    // is no number sits on the middle line).
    static float heightFraction(float torque);
    // The label: "%+.1f Nm" of the torque as read.
    static std::string label(float torque);
    // The height of each box in the available region: what two rows of boxes with their labels leave, at least 10.
    static float boxHeight(ImVec2 avail, ImVec2 itemSpacing, float textLineHeight);
};
