#pragma once
// Base of the panels that show a chosen set of signals (line and bar graphs, text and focus views): the set
// itself, saved as "signals", and the Quick Add popup. Ctrl+A over such a panel opens a modal search at the
// mouse; a picked result, or Enter on a query ending in "*" (every result), is added to the panel.
#include "SignalSearch.h"
#include "Widget.h"

#include <set>
#include <string>

class QuickAddWidget : public Widget {
public:
    QuickAddWidget(KelmController* controller, KelmGUI* gui);
    ~QuickAddWidget() override;

    // Base keys and "signals" (names in order). The focus view is saved this way.
    void toJson(void* json) override;
    void addSignal(std::string signal) override;
    void setIsHex(bool) override {}
    void setSignalScaleFactor(float) override {}
    void setLocalXAxisLimit(std::pair<double, double>) override {}
    void addSignalAxisMappingLive(std::pair<std::string, int>) override {}
    void addSignalToShow(std::string signal) override;
    void clearSignalsToShow() override;
    std::set<std::string> getSignalToShow() override;
    virtual void removeSignal(std::string signal);

    bool isSignalPresent(const std::string& signal) const { return signals.count(signal) != 0; }
    const std::set<std::string>& getSignals() const { return signals; }
    bool isQuickAddShown() const { return showQuickAdd; }

    // Draws the popup of a panel, inside the panel's window, once per frame.
    static void renderQuickAdd(QuickAddWidget* panel);
    // The query of the one Quick Add box that all panels share (only one popup is open at a time).
    static const std::string& getQuickAddQuery();
    static void setQuickAddQuery(std::string query);
    static constexpr const char* HELP_TEXT =
        "![query]\tsearches by NODE\n_[query]\tsearches EXACT\n[query]*\tadds all filtered signals";

protected:
    std::set<std::string> signals;
    std::set<std::string> signalsToShow;
    bool showQuickAdd = false;
};
