#pragma once
// The race dashboard: a driver-style display of the driving mode, the tractive-system, torque-vectoring,
// traction-control and acceleration-routine states, the targets of the current mode, charge or energy, the
// first open node of the shutdown circuit and eight readings under "TEMPERATURES". Drawn straight onto the
// window's draw list and read anew each frame at the shared cursor; no settings, no interaction.
#include "Widget.h"

#include <imgui.h>

#include <array>
#include <string>
#include <vector>

namespace pages {
class CursorReader;
}

class DashboardWidget : public Widget {
public:
    DashboardWidget();
    DashboardWidget(KelmController* controller, KelmGUI* gui);
    ~DashboardWidget() override;

    void render() override;

    // Fallback lists: the preferred name first.
    static const std::vector<std::string> tcTargetSignals;
    static const std::vector<std::string> tvTargetSignals;
    static const std::vector<std::string> yrdTargetSignals;
    static const std::vector<std::string> pwrTargetSignals;
    static const std::vector<std::string> trqTargetSignals;
    static const std::vector<std::string> tvFaultSignals;
    static const std::vector<std::string> tcFaultSignals;

    // State colours; the index is a state already mapped into its name table.
    static ImVec4 getColorByTSState(int state);
    static ImVec4 getColorByTVFault(int state);
    static ImVec4 getColorByTCFault(int state);
    // The colour of a "_BG" convention code (1 yellow, 2 red, else grey) and the matching text colours.
    static ImVec4 getColorByConventionValue(int code);
    static ImVec4 getTextColorByConventionValue(int code, bool tv);
    static ImVec4 getTextColorByTVConventionValue(int code);

    // One cell of the two target rows: its caption and its value as shown.
    struct Cell {
        std::string label;
        std::string value;
    };
    // Everything the page shows for one cursor position, before any geometry.
    struct View {
        std::string modeName;
        bool acceleration = false; // the mode named exactly "ACCELERATION"
        bool endurance = false;    // the mode named exactly "ENDURANCE"
        std::string tsText, tvText, tcText, routineText;
        ImVec4 tsColor, tvColor, tcColor;
        std::string sdcText; // "SDC" while the whole circuit is closed, else its first open node
        std::array<Cell, 3> targets;
        std::array<Cell, 3> secondTargets;
        std::string energyText, chargeText; // the two lines of the middle target cell in "ENDURANCE"
        std::array<std::string, 8> blockValues;
    };
    static View readView(const pages::CursorReader& reader, KelmController* controller);
    // The SDC text for a node name: the letters after "SDC_<letters>_", or the whole name.
    static std::string sdcNodeText(const std::string& nodeName);
    // The font scale from the column width and window height, measured with the widths of "_________" (tw)
    // and the height of "|" (th) in the current font; a candidate that is not positive counts as 1.
    static float fontScale(float columnWidth, float windowHeight, float tw, float th);
};
