#pragma once
// The 144 cells of the battery as a 12 by 12 grid of battery icons, one tab with the cell voltages and one with
// the cell temperatures, read at the shared cursor from the two multi-frame cell signals of the main acquisition.
// No settings: the workspace holds only the base keys.
#include "Widget.h"

#include <imgui.h>

#include <array>
#include <cstdint>

class ComplexDataSignal;

class BatteryPage : public Widget {
public:
    static constexpr int kCells = 144;

    BatteryPage(KelmController* controller, KelmGUI* gui);
    BatteryPage();
    ~BatteryPage() override;

    void render() override;

    // For each grid position in reading order (row by row from the top), the 1-based cell number drawn there:
    // a serpentine from the bottom right corner upwards.
    static const std::array<uint8_t, kCells> mapping;

    // How the entries of one frame land in the cell array: a voltage entry k is cell k, a temperature entry k the
    // three cells 3k, 3k + 1 and 3k + 2.
    enum class Spread { One = 1, Three = 3 };
    // Fills `cells` from one multi-frame sample of `pointSize` bytes (`payload` null: no sample at the cursor,
    // the entries the frames would carry become 0). Every frame of the block holds one 16-bit little-endian entry
    // per data signal of the DBC message, converted with that signal's factor and offset; a value that is no
    // finite number counts as 0. Nothing past the block is read, no cell past the last is written, and a signal
    // whose frames carry no data fills nothing.
    static void fill(std::array<float, kCells>& cells, const uint8_t* payload, int pointSize,
                     const ComplexDataSignal& signal, Spread spread);

    // Cell colours, alpha 255: green at 3.6 V through yellow to red 1.6 V away in either direction.
    static ImU32 voltageColor(float volts);
    struct TemperatureColors {
        ImU32 body, terminal;
    };
    // Green up to 30 °C (turning yellow), then towards red up to 60 °C; every channel stays within 0..255, so a
    // temperature below zero is plain green.
    static TemperatureColors temperatureColors(float celsius);
    // The value as the cells print it: fixed, three decimals.
    static std::string valueText(float value);

    const std::array<float, kCells>& getCellVoltages() const { return cellVoltages; }
    const std::array<float, kCells>& getCellTemperatures() const { return cellTemperatures; }

private:
    void drawGrid(ImVec2 origin, ImVec2 size, bool temperatureTab);

    std::array<float, kCells> cellVoltages{};
    std::array<float, kCells> cellTemperatures{};
};
