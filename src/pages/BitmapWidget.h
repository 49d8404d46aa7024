#pragma once
// "Bitmap": one bitmap signal of the car (a status, fault or reason word whose bits the DBC file describes one
// by one) as a column of rows, one per described bit, green while the bit is in its good state and red when it
// is not. Rows without a label or labelled "none" are hidden unless Shift+B over the focused page turns the
// trim off; holding the left Ctrl key over the page shows each row's raw bit beside its name.
#include "Widget.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dbc {
class Signal;
}
namespace pages {
class CursorReader;
}

class BitmapWidget : public Widget {
public:
    BitmapWidget(KelmController* controller, KelmGUI* gui);
    ~BitmapWidget() override;

    void render() override;
    // Base keys, "trimBitmap" and "selectedBitmap".
    void toJson(void* json) override;
    void setTrimBitmap(bool trim) override { trimBitmap = trim; }
    void setSelectedBitmap(std::string signal) override { selectedBitmap = std::move(signal); }

    // One candidate row: bit i of the signal, from the top.
    struct Row {
        std::string label; // the description without a leading "!"; empty without a description
        bool described = false;
        bool activeLow = false;
        bool bit = false;  // bit i of the raw value (0 at i >= 32 and for a row without a description)
        bool good = false; // the state (bit, inverted when active-low), inverted once more for fault words
    };
    // Bit i's key value: i for "VCU_FaultWord", else 2 to the power (i mod 32), as an unsigned 64-bit number so
    // that bit 31 matches a description of 2147483648.
    static uint64_t keyValue(const std::string& dbcName, uint32_t i);
    static std::vector<Row> rows(const dbc::Signal& signal, uint32_t raw);
    // Rows that share the height left below the chooser while the trim is on: the descriptions whose text is
    // neither empty nor "none".
    static unsigned trimmedRowCount(const dbc::Signal& signal);
    static bool trimmed(const Row& row) { return row.label.empty() || row.label == "none"; }

    bool getTrimBitmap() const { return trimBitmap; }
    const std::string& getSelectedBitmap() const { return selectedBitmap; }
    const std::vector<std::string>& getBitmapSignals() const { return bitmapSignals; }
    bool getShowBitDetail() const { return showBitDetail; }

private:
    void handleKeys();
    void drawChooser();
    void drawRows(const pages::CursorReader& cursor);

    std::string selectedBitmap;
    std::vector<std::string> bitmapSignals;
    bool trimBitmap = true;
    bool showBitDetail = false;
};
