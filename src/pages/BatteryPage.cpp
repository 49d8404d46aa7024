/*
 * Shows 144 battery cells as a 12 by 12 grid of icons coloured by voltage or temperature. On each
 * call, render asks the controller for both signals' data points at the current time, and fill
 * decodes their payloads into cellVoltages and cellTemperatures. drawGrid then places the cells
 * through mapping and colours them from the array that belongs to the open tab. The arrays are
 * members, so a cell that fill does not reach keeps its earlier value.
 */
#include "BatteryPage.h"

#include "ComplexDataSignal.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "PageHelpers.h"

#include <dbc/Message.h>
#include <dock/Dock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kColumns = 12;
constexpr int kRows = 12;
const char* const kVoltageSignal = "AMS_CELL_VOLTAGE_ID";
const char* const kTemperatureSignal = "AMS_CELL_TEMP_ID";

// Maps grid positions, row by row from the top left, to cell numbers. At r = 11, c = 11 both
// fromBottom and along are 0, giving 1; at r = 10, c = 0 they are 1 and 0, giving 13.
std::array<uint8_t, BatteryPage::kCells> makeMapping()
{
    // Cell 1 sits bottom right; each pair of rows climbs right to left, then left to right.
    std::array<uint8_t, BatteryPage::kCells> m{};
    for (int r = 0; r < kRows; ++r) {
        const int fromBottom = kRows - 1 - r;
        for (int c = 0; c < kColumns; ++c) {
            const int along = fromBottom % 2 == 0 ? kColumns - 1 - c : c;
            m[static_cast<std::size_t>(kColumns * r + c)] = static_cast<uint8_t>(fromBottom * kColumns + along + 1);
        }
    }
    return m;
}

// Clamps before the cast, since converting a double outside the range of uint8_t is undefined.
uint8_t channel(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

} // namespace

const std::array<uint8_t, BatteryPage::kCells> BatteryPage::mapping = makeMapping();

BatteryPage::BatteryPage(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "batteryPage";
    title = "Battery Page";
}

BatteryPage::BatteryPage() : BatteryPage(nullptr, nullptr) {}

BatteryPage::~BatteryPage() = default;

// Reads the payload as blocks of step bytes holding consecutive 16-bit little-endian values, and
// copies each value to spreadCount neighbouring cells. With step 8 and spreadCount 3, the value at
// off = 8, i = 1 comes from bytes 10 and 11, is entry 5 and fills cells 15 to 17.
void BatteryPage::fill(std::array<float, kCells>& cells, const uint8_t* payload, int pointSize,
                       const ComplexDataSignal& signal, Spread spread)
{
    const uint64_t step = signal.getTotalPayloadSize();
    const dbc::Message* message = signal.getDataMessage();
    // With a step of zero the loop over off would never advance.
    if (step == 0 || !message || pointSize <= 0)
        return;
    const auto& sigs = message->signals();
    const uint64_t size = static_cast<uint64_t>(pointSize);
    const std::size_t spreadCount = static_cast<std::size_t>(spread);
    for (uint64_t off = 0; off < size; off += step) {
        // The message's first signal is skipped: position i in a block takes the scaling of signal
        // i + 1.
        for (std::size_t i = 0; i + 1 < sigs.size(); ++i) {
            const uint64_t entry = off / 2 + i;
            const uint64_t first = entry * spreadCount;
            if (first >= static_cast<uint64_t>(kCells))
                return; // later entries only lie further on
            float value = 0.0f;
            // Without a payload, the entries that pointSize covers become 0.
            if (payload) {
                const uint64_t at = off + 2 * i;
                if (at + 2 > size)
                    break; // the entry would run past the block
                const unsigned raw = payload[at] | (static_cast<unsigned>(payload[at + 1]) << 8);
                const dbc::Signal& s = sigs[i + 1];
                const float v = static_cast<float>(raw * s.factor() + s.offset());
                value = std::isfinite(v) ? v : 0.0f;
            }
            for (std::size_t k = 0; k < spreadCount && first + k < static_cast<uint64_t>(kCells); ++k)
                cells[static_cast<std::size_t>(first + k)] = value;
        }
    }
}

// Runs from green at 3.6 through yellow to red at a distance of 1.6 or more on either side. For
// 3.2, d is 0.4, giving red 127 and green 255; for 2.4, d is 1.2, giving red 255 and green 127. A
// non-finite reading counts as 0 and comes out red.
ImU32 BatteryPage::voltageColor(float volts)
{
    const float v = std::isfinite(volts) ? volts : 0.0f;
    float d = std::fabs(3.6f - v);
    if (d > 1.6f)
        d = 1.6f;
    if (d < 0.8f)
        return IM_COL32(channel(std::trunc(d * 318.0f)), 255, 0, 255);
    return IM_COL32(255, channel(std::trunc(255.0f - (d - 0.8f) * 318.0f)), 0, 255);
}

// Up to 30 red rises, above it green falls: 20 gives red 160 and 100, 45 gives green 180 and 135.
// Negative values clamp to pure green, and the colours stop changing at 60.
BatteryPage::TemperatureColors BatteryPage::temperatureColors(float celsius)
{
    const int t = pages::checkedInt(celsius).value_or(0);
    if (t <= 30)
        return {IM_COL32(channel(8.0 * t), 255, 0, 255), IM_COL32(channel(5.0 * t), 255, 0, 255)};
    const int c = std::min(t, 60);
    return {IM_COL32(255, channel(405.0 - 5.0 * c), 0, 255), IM_COL32(255, channel(495.0 - 8.0 * c), 0, 255)};
}

std::string BatteryPage::valueText(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

void BatteryPage::render()
{
    const std::string acquisition = gui ? gui->getMainBuffer() : std::string();
    if (!beginPanel()) {
        endPanel();
        return;
    }
    // Taken before the tab bar moves the cursor; drawGrid keeps the top 35 pixels free instead.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::GetWindowSize();

    bool temperatureTab = false;
    if (ImGui::BeginTabBar("BatteryMenu")) {
        if (Dock::BeginTabItem("Voltage"))
            ImGui::EndTabItem();
        if (Dock::BeginTabItem("Temperature")) {
            temperatureTab = true;
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }

    ComplexDataSignal* voltage = controller ? controller->getComplexDataSignal(kVoltageSignal) : nullptr;
    ComplexDataSignal* temperature = controller ? controller->getComplexDataSignal(kTemperatureSignal) : nullptr;
    // Both signals are needed whichever tab is open. Their being non-null also implies a
    // controller, so it is used unchecked below.
    if (voltage && temperature) {
        const float t = static_cast<float>(gui ? gui->getCurrentTime() : -1.0);
        const ComplexDataPoint vp = controller->getComplexDataPointAt(kVoltageSignal, acquisition, t);
        const int vSize = controller->getComplexPointSize(kVoltageSignal);
        const ComplexDataPoint tp = controller->getComplexDataPointAt(kTemperatureSignal, acquisition, t);
        const int tSize = controller->getComplexPointSize(kTemperatureSignal);
        fill(cellVoltages, vp.payload, vSize, *voltage, Spread::One);
        fill(cellTemperatures, tp.payload, tSize, *temperature, Spread::Three);
        drawGrid(origin, size, temperatureTab);
    }
    endPanel();
}

void BatteryPage::drawGrid(ImVec2 origin, ImVec2 size, bool temperatureTab)
{
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Dividing by 12.5 leaves half a cell spare: a width of 1250 puts cells 100 apart with bodies
    // 85 wide.
    const float cw = size.x / 12.5f;
    const float ch = (size.y - 35.0f) / 12.5f;
    const float top = origin.y + 35.0f;
    const ImVec2 body(0.85f * cw, 0.85f * ch);
    const bool allDetails = ImGui::IsKeyDown(ImGuiKey_LeftShift) && ImGui::IsKeyDown(ImGuiKey_B);
    const float lineHeight = ImGui::CalcTextSize("0").y;
    const ImU32 black = IM_COL32(0, 0, 0, 255);

    for (int c = 0; c < kColumns; ++c)
        for (int r = 0; r < kRows; ++r) {
            const int cell = mapping[static_cast<std::size_t>(kColumns * r + c)] - 1;
            const pages::BatteryIcon icon = pages::batteryIcon(ImVec2(origin.x + c * cw, top + r * ch), body);
            std::string text;
            if (temperatureTab) {
                const float value = cellTemperatures[static_cast<std::size_t>(cell)];
                const TemperatureColors colors = temperatureColors(value);
                pages::drawBatteryIcon(dl, icon, colors.body, colors.terminal);
                // Neighbouring cells share a temperature reading, so only the first of each three
                // shows the text.
                if (cell % 3 == 0)
                    text = valueText(value);
            } else {
                const float value = cellVoltages[static_cast<std::size_t>(cell)];
                const ImU32 color = voltageColor(value);
                pages::drawBatteryIcon(dl, icon, color, color);
                text = valueText(value);
            }
            const ImVec2 textSize = ImGui::CalcTextSize(text.c_str());
            const float midX = icon.bodyMin.x + body.x / 2.0f;
            if (allDetails || ImGui::IsMouseHoveringRect(icon.bodyMin, icon.bodyMax)) {
                // Sits above the middle to leave room for the cell index one line below.
                const float y = icon.bodyMin.y + body.y / 3.2f - textSize.y / 2.0f;
                dl->AddText(ImVec2(midX - textSize.x / 2.0f, y), black, text.c_str());
                const std::string label = std::to_string(cell);
                const float labelWidth = ImGui::CalcTextSize(label.c_str()).x;
                dl->AddText(ImVec2(midX - labelWidth / 2.0f, y + lineHeight), black, label.c_str());
            } else {
                dl->AddText(ImVec2(midX - textSize.x / 2.0f, icon.bodyMin.y + body.y / 2.0f - textSize.y / 2.0f), black,
                            text.c_str());
            }
        }
}
