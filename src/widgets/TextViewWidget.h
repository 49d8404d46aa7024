#pragma once
// A table with one row per signal: name and unit, raw value (decimal or hexadecimal) and converted value, read
// at the shared cursor in the main acquisition. Signals come by drag and drop or Quick Add (Ctrl+A); "Hex"
// switches every row.
#include "QuickAddWidget.h"

#include <cstdint>
#include <string>

class TextViewWidget : public QuickAddWidget {
public:
    TextViewWidget(KelmController* controller, KelmGUI* gui);
    ~TextViewWidget() override;

    void render() override;
    // Base keys, "signals" (names in order) and "isHex".
    void toJson(void* json) override;
    void setIsHex(bool hex) override { isHex = hex; }
    void onDeleteSignal(std::string signal) override { removeSignal(std::move(signal)); }

    // The "RAW" cell: "0x%08X" in hexadecimal, else the value as a signed decimal.
    static std::string rawText(uint32_t raw, bool hex);
    // The "Name" cell: the name, and " [unit]" when the unit is not empty.
    static std::string nameText(const std::string& signal, const std::string& unit);

    bool getIsHex() const { return isHex; }
    std::string tableId() const { return "Current Value RAW##Table" + std::to_string(widgetID); }

private:
    // Draws one row; returns true when "Delete" was chosen in one of its menus.
    bool drawRow(const std::string& signal, const std::string& acquisition);
    bool cellMenu(const std::string& signal, int column);

    bool isHex = false;
};
