#pragma once
// "Fault Page": the operator picks fault signals from a searchable list of the one-bit DBC signals (or of
// every DBC signal) and watches them as a grid of named squares, red while a fault is active and green while
// it is not. Dragging one square onto another swaps the two; "Alert Mode" leaves only active faults visible.
// Only the chosen faults and their order are saved: every name the workspace held, shown or not.
#include "Widget.h"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace dbc {
class Signal;
}
struct ImGuiPayload;
namespace pages {
class CursorReader;
}

class FaultWidget : public Widget {
public:
    FaultWidget(KelmController* controller, KelmGUI* gui);
    ~FaultWidget() override;

    void render() override;
    // Base keys and "enabledFaults": the stored names in their order, those held back included ([] for none).
    void toJson(void* json) override;
    // Appends the name unless it is already there. Names that no signal of the store has are shown up to
    // kMaxUnknownFaults (a signal of a DBC file not loaded today keeps its place); past that they are held back:
    // not shown, but kept in their place in the stored list, so a save writes them back. A held name ticked in
    // the picker (its signal has come since) is shown from then on.
    void addEnabledFault(std::string fault) override;
    static constexpr size_t kMaxUnknownFaults = 64;
    // Names were held back: how many, from which on, and that the workspace keeps them.
    std::string loadNotice() const override;
    // Removes the first entry equal to the name.
    void onDeleteSignal(std::string signal) override;

    // A fault whose DBC comment holds "~", or whose DBC name holds "bError" or "bWarn", is active at any value
    // but 0 (a NaN included); any other fault is active at 0.
    static bool isInverted(const dbc::Signal* signal);
    static bool isActive(float value, bool inverted);
    // Grid columns: one per started 400 pixels of window width.
    static int columnCount(float windowWidth);
    // Swaps the first entries equal to `dropped` and `target`; nothing when either is missing or both are one.
    static void swapFaults(std::vector<std::string>& faults, const std::string& dropped, const std::string& target);
    // "Fault_Source_DND" and the page's id in decimal: only the page a square came from takes it back.
    std::string payloadType() const;
    // The fault name a payload carries: the bytes before its zero byte, which must lie within the payload.
    static bool payloadName(const ImGuiPayload* payload, std::string* name);

    // Whether the fault is active at the shared cursor.
    bool isFaultActive(const std::string& fault, const pages::CursorReader& cursor);
    // The picker's rows: signals with a DBC signal, one bit wide unless "ShowAll", whose name holds the search
    // text in any case; in the store's own order.
    std::vector<std::string> pickerNames();

    // The names shown, in display order.
    const std::vector<std::string>& getEnabledFaults() const { return enabledFaults; }
    // Every name of the page in the stored order: the shown ones and those held back.
    const std::vector<std::string>& getStoredFaults() const { return storedFaults; }
    bool getAlertMode() const { return alertMode; }
    void setAlertMode(bool on) { alertMode = on; }
    void setShowAll(bool on) { showAll = on; }
    void setFaultSearch(std::string text) { faultSearch = std::move(text); }
    std::string contextMenuId() const { return "Fault##" + std::to_string(widgetID); }

private:
    void drawPicker();
    void drawGrid(const pages::CursorReader& cursor);
    // Name, then the colour square at the right of the cell; the square is a drag source and a drop target
    // (true, and `dropped` the name it carried, when a square was dropped on it).
    bool drawCell(const std::string& fault, bool active, int column, std::string* dropped);
    void removeFault(const std::string& fault);

    bool isShown(const std::string& fault) const { return enabledSet.count(fault) && !heldBack.count(fault); }

    std::string faultSearch;
    bool showAll = false;
    std::vector<std::string> enabledFaults;
    // enabledFaults with the held-back names in their places: every change to one is made to the other.
    std::vector<std::string> storedFaults;
    // The names of storedFaults, for the look-ups of loading and of the picker's rows.
    std::unordered_set<std::string> enabledSet;
    std::unordered_set<std::string> heldBack;
    std::string firstHeldBack;
    size_t unknownFaults = 0; // names added that no signal had when they were added
    bool alertMode = false;
};
