/*
 * Makes a plotted legend entry draggable and gives it a right-click menu whose edits go to the
 * controller or to the graph's own colour map. draw() sets up the drag source first and then, if
 * there is a controller, the popup. The number submenus load their value from the controller, run
 * one widget on it and write it back only after a change. colourMenu() decides which of the two
 * colour stores a pick goes to. Nothing is kept here between frames: edit values and local colours
 * belong to the caller, and Result tells it what happened.
 */
#include "LegendEntryMenu.h"

#include "DataSourceDnd.h"
#include "KelmController.h"
#include "MenuItemProbe.h"

#include <implot.h>

#include <cmath>

namespace {

Color4 toColor4(const ImVec4& c) { return Color4{c.x, c.y, c.z, c.w}; }

// Exact comparison with no tolerance, alpha included, so the smallest pick counts as a change.
bool sameColour(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The input field of the offset and bound submenus. A value that is not finite is not written: it would make
// every point of the signal (or of the acquisition) unplottable.
// A submenu of the entry's menu; reports its place to the probe.
bool submenu(const char* name)
{
    // The result is held back so that the probe is told of a closed submenu too, and before any of
    // the submenu's content is submitted.
    const bool open = ImGui::BeginMenu(name);
    MenuItemProbe::note(name);
    return open;
}

// Returns true only when the caller should pass the value on to the controller.
bool valueField(const char* menu, float* value)
{
    // InputFloat writes straight into *value, so this copy is the only way back from a rejected
    // number.
    const float before = *value;
    const bool changed = ImGui::InputFloat("##", value, 0.01f, 0.1f, "%.3f", 0);
    MenuItemProbe::note(std::string(menu) + "/field");
    if (!changed)
        return false;
    if (!std::isfinite(*value)) {
        *value = before;
        return false;
    }
    return true;
}

} // namespace

// Inverted, a pick of (0.2, 0.5, 1.0) with alpha 0.4 is stored as (0.8, 0.5, 0.0) with alpha 1;
// otherwise it passes through with its alpha.
ImVec4 LegendEntryMenu::storedColour(const ImVec4& picked, bool inverted)
{
    return inverted ? ImVec4(1.0f - picked.x, 1.0f - picked.y, 1.0f - picked.z, 1.0f) : picked;
}

LegendEntryMenu::Result LegendEntryMenu::draw(const Entry& entry, const Fields& fields, KelmController* controller,
                                              bool inverted, LocalColours& localColours)
{
    // Runs before the controller check, so an entry can be dragged even without a controller.
    dragSource(entry);
    Result result;
    const std::string menuId = "##legend:" + entry.signal + "##" + entry.acquisition;
    // The null test comes first, and everything below relies on it. EndPopup may only follow a
    // true BeginPopupContextItem, which is why this path returns directly.
    if (!controller || !ImGui::BeginPopupContextItem(menuId.c_str(), ImGuiPopupFlags_MouseButtonRight))
        return result;
    result.open = true;
    const std::string& s = entry.signal;

    const bool colourOpen = ImGui::BeginMenu("Color");
    MenuItemProbe::note("Color");
    if (colourOpen) {
        colourMenu(entry, controller, inverted, localColours);
        ImGui::EndMenu();
    }
    const bool scaleOpen = fields.scale && ImGui::BeginMenu("Scale");
    if (fields.scale)
        MenuItemProbe::note("Scale");
    if (scaleOpen) {
        float& scale = *fields.scale;
        // Loading before the slider shows this signal's factor, whichever signal the caller's
        // variable was last used for.
        scale = controller->getSignalScaleFactor(s);
        const bool slid = ImGui::SliderFloat("##", &scale, MIN_SCALE, 10.0f, "%.2f", ImGuiSliderFlags_Logarithmic);
        MenuItemProbe::note("Scale/slider");
        if (slid) {
            // Ctrl+click lets the operator type any number: below the minimum (NaN included) is the minimum,
            // and an infinite factor is not stored.
            if (!(scale >= MIN_SCALE))
                scale = MIN_SCALE;
            // Typing 0 stores 0.01, and typing 25 stores 25 although the slider itself ends at 10.
            // After an infinite entry the next frame loads the old factor again.
            if (std::isfinite(scale))
                controller->setSignalScaleFactor(s, scale);
        }
        ImGui::SameLine();
        const bool reset = ImGui::Button("Reset");
        MenuItemProbe::note("Scale/Reset");
        if (reset) {
            scale = 1.0f;
            controller->setSignalScaleFactor(s, scale);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndMenu();
    }
    if (fields.signalOffset && submenu(fields.signalOffsetName)) {
        *fields.signalOffset = controller->getSignalOffset(s);
        if (valueField(fields.signalOffsetName, fields.signalOffset))
            controller->setSignalOffset(s, *fields.signalOffset);
        ImGui::EndMenu();
    }
    // Loaded and stored by acquisition, where the other number fields go by signal, so an edit
    // here is not limited to this entry's signal.
    if (fields.acquisitionOffset && submenu("Offset X")) {
        *fields.acquisitionOffset = controller->getOffset(entry.acquisition);
        if (valueField("Offset X", fields.acquisitionOffset))
            controller->setOffset(entry.acquisition, *fields.acquisitionOffset);
        ImGui::EndMenu();
    }
    if (fields.minimum && submenu("Min Bound")) {
        *fields.minimum = controller->getMinimumValue(s);
        if (valueField("Min Bound", fields.minimum))
            controller->setMinimumValue(s, *fields.minimum);
        ImGui::EndMenu();
    }
    if (fields.maximum && submenu("Max Bound")) {
        *fields.maximum = controller->getMaximumValue(s);
        if (valueField("Max Bound", fields.maximum))
            controller->setMaximumValue(s, *fields.maximum);
        ImGui::EndMenu();
    }
    const bool remove = ImGui::MenuItem("Remove");
    MenuItemProbe::note("Remove");
    if (remove) {
        // Only a request: the caller removes the signal, and can wait until it no longer iterates
        // over its signals.
        result.remove = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return result;
}

void LegendEntryMenu::dragSource(const Entry& entry)
{
    // True only while this entry is being dragged. The id must be the one the item was plotted
    // with, and EndDragDropSource is due only after a true result.
    if (!ImPlot::BeginDragDropSourceItem(entry.itemId.c_str()))
        return;
    DataSourceDnd::setPayload(entry.signal, entry.acquisition);
    ImPlot::ItemIcon(entry.colour);
    ImGui::SameLine();
    ImGui::TextUnformatted(entry.label.c_str());
    ImPlot::EndDragDropSource();
}

void LegendEntryMenu::colourMenu(const Entry& entry, KelmController* controller, bool inverted,
                                 LocalColours& localColours)
{
    const std::string& s = entry.signal;
    const std::string& a = entry.acquisition;
    bool isDefault = controller->isDefaultColor(s);
    // The picker works on a copy of the colour as shown on screen, so with inverted colours it
    // starts from the inverted one.
    float picked[4] = {entry.colour.x, entry.colour.y, entry.colour.z, entry.colour.w};
    ImGui::ColorPicker4(entry.label.c_str(), picked, 0);
    const ImVec4 c(picked[0], picked[1], picked[2], picked[3]);
    ImGui::Checkbox("Default", &isDefault);
    MenuItemProbe::note("Color/Default");

    const auto signalColours = localColours.find(s);
    // Being present in the map is what makes a colour local; there is no separate flag.
    bool local = signalColours != localColours.end() && signalColours->second.count(a) != 0;
    const bool toggled = ImGui::Checkbox("Local", &local);
    MenuItemProbe::note("Color/Local");
    // Ticking stores the shown colour for this acquisition alone; unticking erases just that one,
    // and the signal's other local colours stay.
    if (toggled) {
        if (local)
            localColours[s][a] = c;
        else if (signalColours != localColours.end())
            signalColours->second.erase(a);
    } else if (local) {
        // Stored as picked, without storedColour(): local colours are kept as they appear on
        // screen.
        localColours[s][a] = c;
    } else if (!sameColour(c, entry.colour)) {
        // Only a picked change is stored: storing the shown colour back every frame would, with inverted
        // colours, invert it twice in floats, which is not always the identity, and the colour would creep.
        controller->setColor(s, a, toColor4(storedColour(c, inverted)));
    }
    // Runs every frame the submenu is open, whether or not the box changed, and after any colour
    // was stored.
    controller->setDefaultColorSet(s, isDefault);
}
