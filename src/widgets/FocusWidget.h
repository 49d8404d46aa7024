#pragma once
// A few signals large enough to read from a distance: one row per signal with its name and its value at the
// shared cursor in the main acquisition, both centred and drawn in a font scaled to fill the window. Signals
// come by drag and drop or Quick Add (Ctrl+A); the workspace keeps them as "signals".
#include "QuickAddWidget.h"

#include <set>
#include <string>

class FocusWidget : public QuickAddWidget {
public:
    FocusWidget(KelmController* controller, KelmGUI* gui);
    ~FocusWidget() override;

    void render() override;
    void onDeleteSignal(std::string signal) override { removeSignal(std::move(signal)); }

    // L: the longest name's length plus 2, at least 10.
    static int nameColumnChars(const std::set<std::string>& names);
    struct Scale {
        float rowHeight = 0.0f;   // h
        float widthScale = 0.0f;  // s_w
        float heightScale = 0.0f; // s_h
        float scale = 0.0f;       // the smaller of the two
    };
    // windowHeight H, cursorOffset d (cursor below the window's top), width W, em width w of "M", L and the
    // number of rows n (at least 1).
    static Scale fontScale(float windowHeight, float cursorOffset, float width, float emWidth, int chars, int rows);
    // The value cell: the raw value as an unsigned number in raw mode, else the converted text.
    static std::string valueText(uint32_t raw, bool rawMode, const std::string& converted);

    std::string tableId() const { return "Focus##Table" + std::to_string(widgetID); }

private:
    bool drawRow(const std::string& signal, const std::string& acquisition, const Scale& scale);
    bool cell(const std::string& text, float rowHeight, float textHeight, float scale, const std::string& menuId);
};
