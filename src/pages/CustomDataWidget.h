#pragma once
// "Custom Data Manager": the editor of derived signals. "Custom Data" lists the plain expressions, "Custom
// Popup" the alarm expressions with their ranges, and "Popup Selection" switches the out-of-range popup of every
// signal that has a range. Every change goes through the controller; the panel keeps only its input fields and
// the two status lines, and saves nothing beyond the base keys.
#include "Widget.h"

#include <cstdint>
#include <map>
#include <string>

class SimpleDataSignal;
namespace pages {
class CursorReader;
}

class CustomDataWidget : public Widget {
public:
    CustomDataWidget(KelmController* controller, KelmGUI* gui);
    ~CustomDataWidget() override;

    void render() override;

    const std::string& getCustomStatus() const { return customStatus; }
    const std::string& getPopupStatus() const { return popupStatus; }
    bool isEnableAllPending() const { return enableAllPending; }

private:
    using SignalCopy = std::map<std::string, SimpleDataSignal*>;

    void renderCustomData(SignalCopy& signals, const pages::CursorReader& reader);
    void renderCustomPopup(SignalCopy& signals, const pages::CursorReader& reader);
    void renderPopupSelection(SignalCopy& signals);
    // The name and expression cells of one row; `renamed` and `updated` are the statuses of a success.
    void renderEditCells(const std::string& signalName, SimpleDataSignal* signal, std::string& status,
                         const char* renamed, const char* updated);
    // The delete button of a row. Returns true when the expression was deleted: the caller drops it from the
    // frame's copy, so no later table of this frame walks it.
    bool renderDeleteButton(const std::string& signalName, std::string& status);
    // The "Conferma" modal of "Enable All" and "Disable All": applies `enable` to every signal of the copy.
    void confirm(const char* text, bool& pending, bool enable, SignalCopy& signals);
    void rangeInputs(const char* label, const char* lowerBox, const char* lowerInput, bool& lowerEnabled, float& lower,
                     const char* upperBox, const char* upperInput, bool& upperEnabled, float& upper);

    std::string customStatus;
    std::string newName;
    std::string newExpression;
    std::string popupStatus;
    std::string newPopupExpression;
    std::string newPopupName;
    std::string searchText;
    bool enableAllPending = false;
    bool disableAllPending = false;
    float warningLower = 0.0f;
    float warningUpper = 0.0f;
    float criticalLower = 0.0f;
    float criticalUpper = 0.0f;
    bool warningLowerEnabled = false;
    bool warningUpperEnabled = false;
    bool criticalLowerEnabled = false;
    bool criticalUpperEnabled = false;

    // The name-ordered copy of the store's signals the tables walk, and the store table's change count it was
    // taken at.
    SignalCopy frameSignals;
    uint64_t signalsChanges = ~uint64_t{0};
};
