#pragma once
// The legend entry of one curve or bar (a signal in one acquisition), shared by the line and the bar graph:
// a drag source of "Data_Source_DND", and a right-click menu that edits the colour (the graph's own or the
// signal's), the signal's display scale and offset, the acquisition's time offset and the normalisation
// bounds, or asks for the signal's removal. Which fields the menu offers is the graph's choice.
#include <imgui.h>

#include <string>
#include <unordered_map>

class KelmController;

class LegendEntryMenu {
public:
    // Signal -> acquisition -> colour that a graph draws instead of the signal's own.
    using LocalColours = std::unordered_map<std::string, std::unordered_map<std::string, ImVec4>>;

    struct Entry {
        std::string signal;
        std::string acquisition;
        std::string itemId; // the plot item's label id
        std::string label;  // the text shown (the item id before "##")
        ImVec4 colour;      // the colour the entry is drawn with this frame
    };

    // The edit values of the fields offered; a null pointer leaves the field out. Each shown field is loaded
    // from the controller every frame and written back when the operator changes it.
    struct Fields {
        float* scale = nullptr;        // "Scale": the signal's display scale
        float* signalOffset = nullptr; // signalOffsetName: the signal's display offset
        const char* signalOffsetName = "Offset Y";
        float* acquisitionOffset = nullptr; // "Offset X": the acquisition's time offset
        float* minimum = nullptr;           // "Min Bound": the value the normalised view maps to 0
        float* maximum = nullptr;           // "Max Bound": the value the normalised view maps to 1
    };

    struct Result {
        bool open = false;   // the menu was shown this frame
        bool remove = false; // "Remove" was chosen
    };

    // After the entry's item was plotted: the drag source, then the menu. The menu's identifier is made of the
    // signal and the acquisition, not of the label: a label shows the scale and the offset, and a menu named
    // after it would vanish under the operator's hand as soon as the scale slider moved.
    static Result draw(const Entry& entry, const Fields& fields, KelmController* controller, bool inverted,
                       LocalColours& localColours);

    // The colour stored in the controller for a colour picked on screen: with inverted colours on screen
    // the inverse, alpha 1.
    static ImVec4 storedColour(const ImVec4& picked, bool inverted);
    // The smallest display scale the slider stores.
    static constexpr float MIN_SCALE = 0.01f;

private:
    static void dragSource(const Entry& entry);
    static void colourMenu(const Entry& entry, KelmController* controller, bool inverted, LocalColours& localColours);
};
