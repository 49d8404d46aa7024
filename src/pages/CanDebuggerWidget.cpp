/*
 * Merges the messages that have arrived into two maps, flattens the maps into a list of rows, and
 * draws the part of that list that is in view. The clipper needs the row count before anything is
 * drawn, so the layout step reads from ImGui's storage whether a message is expanded, instead of
 * learning it from the drawn tree node. Layout and drawing must therefore build the same ImGui ID
 * for a message, from its key scope and then its name. Both steps run inside the table, in the
 * order refresh, layout, draw.
 */
#include "CanDebuggerWidget.h"

#include "DataMessage.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "LineGraphWidget.h"
#include "SimpleDataSignal.h"

#include <dbc/Message.h>
#include <dbc/Signal.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <utility>

namespace {

// The scope of a message's row: its bus and identifier, so two messages of one name never share a tree node.
int keyScope(const PacketHeader& key) { return (static_cast<int>(key.bus) << 16) | key.id; }

bool nameMatches(const std::string& name, const std::string& text)
{
    return SimpleDataSignal::iCaseStringContains(name, text);
}

} // namespace

CanDebuggerWidget::CanDebuggerWidget(KelmController* controller, KelmGUI* gui) : Widget(controller, gui)
{
    name = "canDebugger";
    title = "CAN Debugger";
}

CanDebuggerWidget::~CanDebuggerWidget() = default;

// Byte 0 comes out first, whatever the host's byte order: raw 0x0201 with length 2 gives "01 02 ",
// with a trailing blank.
std::string CanDebuggerWidget::payloadText(uint64_t raw, int length)
{
    std::string text;
    // The upper bound keeps the shift below at 56 bits or less, as shifting a 64-bit value by 64
    // or more is undefined. A negative length gives an empty text.
    const int n = std::clamp(length, 0, 8);
    for (int i = 0; i < n; ++i)
        text += fmt::format("{:02X} ", static_cast<unsigned>((raw >> (8 * i)) & 0xFF));
    return text;
}

// The index of a cell is its column in the table set up by render(). Cell 3, the bit size, belongs
// to signal rows and stays empty here.
CanDebuggerWidget::Cells CanDebuggerWidget::messageCells(const PacketHeader& key, const DataMessage& message,
                                                         bool known)
{
    Cells c;
    const int length = known ? message.getMessageSize() : key.length;
    // Pads to three hex digits, so 0x7 shows as "0x007"; a longer identifier is printed in full.
    c[1] = fmt::format("0x{:03X}", key.id);
    c[2] = fmt::format("{}", length);
    c[4] = payloadText(message.getRawData(), length);
    c[6] = fmt::format("{}", key.bus);
    c[7] = fmt::format("{:.1f}", message.getFrequency());
    if (known)
        c[8] = fmt::format("{}", message.getDataCount());
    return c;
}

CanDebuggerWidget::Cells CanDebuggerWidget::signalCells(const DataMessage& message, const dbc::Signal& signal,
                                                        bool rawData)
{
    Cells c;
    c[0] = signal.name();
    c[1] = signal.unit();
    c[3] = fmt::format("{}", signal.bitSize());
    const size_t held = static_cast<size_t>(std::clamp(message.getMessageSize(), 0, 8));
    // The row still shows its name, unit and bit size; just the value is missing.
    if (!signal.fitsIn(held))
        return c;
    // Unpacks the payload with its lowest byte first, the same order as payloadText(). The whole
    // array is filled, while decode() is told how many of the bytes count.
    uint8_t bytes[8];
    const uint64_t payload = message.getRawData();
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(payload >> (8 * i));
    const uint64_t raw = signal.decode(bytes, held);
    // A 4-bit signal holding -2 is masked with 0xF and shows as "0x0E". A 64-bit signal skips the
    // mask, because a shift by 64 is undefined.
    if (rawData) {
        // The signal's own bits: a negative value shows as its bit pattern, not sign-extended to 64 bits.
        const uint64_t bits = signal.bitSize() >= 64 ? raw : raw & ((uint64_t{1} << signal.bitSize()) - 1);
        c[4] = fmt::format("0x{:02X}", bits);
    } else if (!signal.valueDescriptions().empty()) {
        // Descriptions that share the value are joined with line breaks, and a value without a
        // description leaves the cell empty. Both sides are compared as unsigned 64-bit patterns.
        for (const dbc::ValueDescription& d : signal.valueDescriptions())
            if (static_cast<uint64_t>(d.value) == raw)
                c[4] += c[4].empty() ? d.description : "\n" + d.description;
    } else {
        c[4] = fmt::format("{:f}", signal.rawToPhys(raw));
    }
    return c;
}

// Adds or updates entries but removes none, so a row stays until "Clear Frame Data" empties the
// maps. The maps hold plain pointers and do not own the messages.
void CanDebuggerWidget::refreshMaps()
{
    if (!controller)
        return;
    for (const auto& [key, message] : controller->getCanMessages())
        if (message && message->getArrivedAtLeastOnce())
            knownMessages[key] = message;
    for (const auto& [key, message] : controller->getUnknownMessages())
        if (message && message->getArrivedAtLeastOnce())
            unknownMessages[key] = message;
}

// Rebuilds the ID that TreeNodeEx() gets in drawRow() and looks it up in the current window's
// storage. It has to be called between BeginTable() and EndTable(), since the ID also depends on
// the enclosing ID stack. A node never touched has no entry and reads as closed.
bool CanDebuggerWidget::isNodeOpen(const Row& row)
{
    ImGui::PushID(keyScope(row.key));
    const ImGuiID id = ImGui::GetID(row.message->getMessageName().c_str());
    ImGui::PopID();
    return ImGui::GetStateStorage()->GetInt(id, 0) != 0;
}

void CanDebuggerWidget::layOutRows()
{
    rows.clear();
    for (const auto& [key, message] : knownMessages) {
        const dbc::Message* description = message->getMessage();
        // A match on the message name keeps all its signals; otherwise the signals must match
        // themselves. Searching "Temp" with a message "Motor" that has "MotorTemp" and "Rpm" keeps
        // the message row and, when it is open, just "MotorTemp".
        const bool wholeMessage = searchText.empty() || nameMatches(message->getMessageName(), searchText);
        std::vector<const dbc::Signal*> shown;
        if (description)
            for (const dbc::Signal& s : description->signals())
                if (wholeMessage || nameMatches(s.name(), searchText))
                    shown.push_back(&s);
        if (!wholeMessage && shown.empty())
            continue;
        // The message row goes in before its state is asked for, because isNodeOpen() is given
        // that very row.
        rows.push_back({key, message, nullptr, true});
        if (description && isNodeOpen(rows.back()))
            for (const dbc::Signal* s : shown)
                rows.push_back({key, message, s, true});
    }
    if (searchText.empty())
        for (const auto& [key, message] : unknownMessages)
            rows.push_back({key, message, nullptr, false});
}

void CanDebuggerWidget::drawRow(const Row& row, bool rawData)
{
    ImGui::PushID(keyScope(row.key));
    if (row.signal) {
        // In the scope the message's tree node pushes when open, whether or not that row was drawn this frame.
        ImGui::PushID(row.message->getMessageName().c_str());
        // ImGui fixes a row's indent when the row begins, so the indent is needed around
        // TableNextRow() alone and is taken back at once.
        ImGui::Indent();
        // This height must stay equal to the one passed to the clipper in render(), or the scroll
        // position and the rows drawn drift apart.
        ImGui::TableNextRow(ImGuiTableRowFlags_None, ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().CellPadding.y);
        ImGui::Unindent();
        const Cells c = signalCells(*row.message, *row.signal, rawData);
        for (int i = 0; i < 9; ++i) {
            ImGui::TableSetColumnIndex(i);
            if (i == 5) {
                if (controller && !controller->isComplexDataSignal(row.message->getMessageName()) &&
                    ImGui::Button(("Plot##" + row.signal->name()).c_str())) {
                    // The new graph is handed to the GUI; with no GUI to take it, it is deleted
                    // here.
                    auto* graph = new LineGraphWidget(controller, gui);
                    graph->addSignal(row.signal->name());
                    if (gui)
                        gui->addWidget(graph, BACK);
                    else
                        delete graph;
                }
            } else {
                ImGui::AlignTextToFramePadding(); // level with the row's "Plot" button
                ImGui::TextUnformatted(c[static_cast<size_t>(i)].c_str());
            }
        }
        ImGui::PopID();
    } else {
        ImGui::TableNextRow(ImGuiTableRowFlags_None, ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().CellPadding.y);
        const Cells c = messageCells(row.key, *row.message, row.known);
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        // The open state is read when the rows are laid out: no push here, the signal rows push the scope.
        if (row.known)
            ImGui::TreeNodeEx(row.message->getMessageName().c_str(), ImGuiTreeNodeFlags_NoTreePushOnOpen);
        for (int i = 1; i < 9; ++i) {
            ImGui::TableSetColumnIndex(i);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(c[static_cast<size_t>(i)].c_str());
        }
    }
    ImGui::PopID();
}

void CanDebuggerWidget::render()
{
    // endPanel() is called on this path too, so the two calls stay paired.
    if (!beginPanel()) {
        endPanel();
        return;
    }
    ImGui::InputTextWithHint(searchId().c_str(), "Signal Name", &searchText);
    const float buttonWidth = ImGui::CalcTextSize("Clear Frame Data").x + 2 * ImGui::GetStyle().FramePadding.x;
    // The width is measured at the start of the line after the search box, which puts the button
    // at the right edge: 800 wide with a 120 wide button starts it at 680.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - buttonWidth);
    if (ImGui::Button("Clear Frame Data")) {
        // The arrival flags must be reset before refreshMaps() runs below, or the cleared messages
        // would return in the same frame.
        if (controller)
            controller->flagAllMessagesAsNeverArrived();
        knownMessages.clear();
        unknownMessages.clear();
    }
    refreshMaps();

    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                      ImGuiTableFlags_Hideable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH |
                                      ImGuiTableFlags_BordersV | ImGuiTableFlags_NoBordersInBody |
                                      ImGuiTableFlags_SizingStretchProp;
    if (ImGui::BeginTable(tableId().c_str(), 9, flags)) {
        // Weighted by what each column holds (a message name, eight payload bytes, short numbers): equal weights
        // or the headers' lengths leave the identifiers and payloads a letter or two on a page of common width.
        static const std::pair<const char*, float> columns[] = {
            {"Name", 3.0f}, {"ID", 1.0f},  {"DLC", 0.7f},       {"Bit size", 1.1f},    {"Value", 3.0f},
            {"Plot", 0.8f}, {"CAN", 0.7f}, {"Frequency", 1.4f}, {"Occurrencies", 1.7f}};
        for (const auto& [column, weight] : columns)
            ImGui::TableSetupColumn(column, ImGuiTableColumnFlags_WidthStretch, weight);
        ImGui::TableHeadersRow();
        // Runs after BeginTable() so that isNodeOpen() sees the ID stack the tree nodes are drawn
        // in.
        layOutRows();
        const bool rawData = gui && gui->isRawDataEnabled();
        ImGuiListClipper clipper;
        // Giving the row height spares the clipper from measuring a first row; it relies on
        // message and signal rows being equally tall.
        clipper.Begin(static_cast<int>(rows.size()), ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().CellPadding.y);
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
                drawRow(rows[static_cast<size_t>(i)], rawData);
        clipper.End();
        ImGui::EndTable();
    }
    endPanel();
}
