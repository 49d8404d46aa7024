#pragma once
// The vehicle overview: a top view of the car with live overlays on it (three pedal bars, the steering bar, one
// current bar per motor, the tractive-system box) and six small tables of temperatures, coolant and flow in the
// margins. Read anew each frame at the shared cursor; no settings, no interaction.
#include "Widget.h"

#include <imgui.h>

#include <string>
#include <vector>

class VehicleWidget : public Widget {
public:
    VehicleWidget(KelmController* controller, KelmGUI* gui);
    ~VehicleWidget() override;

    void render() override;

    // The two drawings, loaded once per process by the first constructor that finds both files: [0] white (dark
    // layout), [1] black (light layout); 0 while not loaded. Never released.
    static unsigned vehicleTexture[2];
    static bool vehicleTextureLoaded;

    // Names of the tractive-system states, by state number.
    static const std::vector<std::string> tsState;
    // The overlays' signals (positions 0..7 and 14 are drawn) and the margin tables' signals.
    static const std::vector<std::string> dbcSignalName_over;
    static const std::vector<std::string> dbcSignalNameTable_over;

    // The top view's width over its height; the overlays are placed at fractions of a picture of this shape.
    static constexpr float pictureAspect = 0.6021798f;

    // Where the picture goes in a window of this size whose content starts at `origin`.
    struct Layout {
        float aW = 0, aH = 0;         // usable size
        ImVec2 areaMin;               // the picture area's top-left corner
        float availW = 0, availH = 0; // the picture area's size
        float imgW = 0, imgH = 0;     // the picture's size, its aspect kept
        ImVec2 P;                     // the picture's top-left corner, centred in the area
    };
    static Layout layout(ImVec2 origin, ImVec2 windowSize);

    // The text in the tractive-system box: the state's name for a whole part 0..8, else the value with "%f".
    static std::string stateText(float state);
    // Green from state 1 up, red below (and for a value that is no number).
    static ImU32 stateBoxColor(float state);
    // A motor current bar: green above 0, red otherwise.
    static ImU32 motorColor(float current);
};
